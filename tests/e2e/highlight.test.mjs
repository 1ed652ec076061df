// The keyword marks of the log table (web/highlight.js) outside the browser:
// found as the appliance matches, whatever the case.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { highlightPieces, matchRanges } from '../../web/highlight.js';

describe('matchRanges', () => {
  const cases = [
    ['Snapshot of LUN [lun-db01] created.', 'LUN-DB01', [[17, 25]]],
    ['lun lun LUN', 'lun', [[0, 3], [4, 7], [8, 11]]],
    ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['Jürgen and JÜRGEN', 'jürgen', [[0, 6], [11, 17]]],
    ['ſtop', 'STOP', [[0, 4]], 'ſ upper-cases to S'],
    ['straße', 'STRASSE', [], 'ß has no one-character upper case'],
    ['Ⱡ', 'ɐ', []],
    ['nothing here', 'absent', []],
    ['', 'x', []],
    ['text', '', []],
    ['😀 smile 😀', 'SMILE', [[3, 8]]],
  ];
  for (const [text, keyword, ranges, why] of cases) {
    it(`finds ${JSON.stringify(keyword)} in ${JSON.stringify(text)}`, () => {
      assert.deepEqual(matchRanges(text, keyword), ranges, why);
    });
  }
});

describe('highlightPieces', () => {
  it('cuts a text into its matches and the rest, keeping every character', () => {
    const text = 'Replication task [weekly-archive] finished; archive ok';
    const pieces = highlightPieces(text, 'ARCHIVE');
    assert.deepEqual(pieces.map((p) => [p.text, p.match]), [
      ['Replication task [weekly-', false], ['archive', true], ['] finished; ', false], ['archive', true], [' ok', false],
    ]);
    assert.equal(pieces.map((p) => p.text).join(''), text);
  });

  it('gives one plain piece without a match, an empty text included', () => {
    assert.deepEqual(highlightPieces('abc', 'x'), [{ text: 'abc', match: false }]);
    assert.deepEqual(highlightPieces('', 'x'), [{ text: '', match: false }]);
  });
});

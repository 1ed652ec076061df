// The export's saving (web/downloads.js) outside the browser: the file name
// the server gives, and the progress words.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { announcedSize, fileNameOf, progressText } from '../../web/downloads.js';

describe('fileNameOf', () => {
  const cases = [
    ['attachment; filename="drlog-2026-01-02-03-04-05.csv"', 'drlog-2026-01-02-03-04-05.csv'],
    ['attachment;filename="drlog.html"', 'drlog.html'],
    ['Content-Disposition:attachment; filename="r%C3%A9sum%C3%A9.csv"', 'résumé.csv', 'the appliance percent-encodes'],
    ["attachment; filename=\"plain.csv\"; filename*=UTF-8''%E2%82%AC.csv", '€.csv', 'filename* wins'],
    ['attachment; filename=bare.csv', 'bare.csv'],
    ['attachment; filename="../../etc/passwd"', 'passwd', 'no directory part'],
    ['attachment; filename="a%2Fb%5Cc.csv"', 'c.csv', 'no encoded directory part either'],
    ['attachment; filename="bad%E0%A4%A.csv"', 'bad%E0%A4%A.csv', 'a broken escape is kept as it is'],
    ['attachment; filename=".."', 'fallback.csv'],
    ['attachment', 'fallback.csv'],
    ['', 'fallback.csv'],
    [null, 'fallback.csv'],
  ];
  for (const [header, name, why] of cases) {
    it(`names the file of ${JSON.stringify(header)} ${JSON.stringify(name)}`, () => {
      assert.equal(fileNameOf(header, 'fallback.csv'), name, why);
    });
  }
});

describe('progress', () => {
  it('says bytes and percent when the size is known, bytes alone otherwise', () => {
    assert.equal(progressText(0, 2000), '0 bytes of 2.0 kB (0%)');
    assert.equal(progressText(49500000, 99000000), '50 MB of 99 MB (50%)');
    assert.equal(progressText(214e6, 214e6), '214 MB of 214 MB (100%)');
    assert.equal(progressText(1234567, 0), '1.2 MB received');
  });

  it('reads the announced size, none for a missing or broken Content-Length', () => {
    const response = (length) => ({ headers: new Headers(length === undefined ? {} : { 'Content-Length': length }) });
    assert.deepEqual(['1234', '0', 'abc', '-5', undefined].map((l) => announcedSize(response(l))), [1234, 0, 0, 0, 0]);
  });
});

// The console's words (web/messages.js) outside the browser: a sentence for
// each layer that can fail, the platform's detail kept out of it, and the
// sizes and counts it writes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { errorSentence, formatBytes, formatCount, HOST_ERRORS } from '../../web/messages.js';
import { ApiError, FormatError, HttpError, LOG_API, UnreachableError } from '../../web/transport.js';

describe('errorSentence', () => {
  const PLACE = '[0x00FF snapshot_store.cpp:257]';
  const cases = [
    { e: new UnreachableError('the web API'), text: /^The console's server cannot be reached\./, retry: true },
    { e: new HttpError(400, 'the web API'), text: /malformed \(HTTP 400\)/, retry: false },
    { e: new HttpError(401, 'the web API'), text: /not signed in.*Reload the page and sign in.*\(HTTP 401\)/, retry: false },
    { e: new HttpError(403, 'the web API'), text: /refused the request \(HTTP 403\)/, retry: false },
    { e: new HttpError(405, 'the web API'), text: /does not take this kind of request here \(HTTP 405\)/, retry: false },
    { e: new HttpError(413, 'the web API'), text: /too large for the web server \(HTTP 413\); shorten the keyword/, retry: false },
    { e: new HttpError(431, 'the web API'), text: /too large for the web server \(HTTP 431\); shorten the keyword/, retry: false },
    { e: new HttpError(500, 'the target list', 'cannot read the targets ' + PLACE), text: /failed while answering \(HTTP 500\)/,
      retry: true, detail: PLACE },
    { e: new HttpError(502, 'the web API'), text: /\(HTTP 502\)/, retry: true },
    { e: new HttpError(503, 'the web API'), text: /overloaded.*\(HTTP 503\)/, retry: true },
    { e: new HttpError(504, 'the web API'), text: /took too long.*\(HTTP 504\)/, retry: true },
    { e: new HttpError(507, 'the web API'), text: /^The server failed while answering \(HTTP 507\)\.$/, retry: true },
    { e: new HttpError(418, 'the web API'), text: /^The web server refused the request \(HTTP 418\)\.$/, retry: false },
    { e: new FormatError('the web API', '<html>'), text: /form the console does not know/, retry: false, detail: '<html>' },
    { e: new ApiError(110, 'list', LOG_API), text: /busy with other log requests; try again in a moment \(error 110\)/, retry: true },
    { e: new ApiError(111, 'clear', LOG_API, 405), text: /only by POST.*\(error 111\)/, retry: false, detail: 'HTTP 405' },
    { e: new ApiError(112, 'set', LOG_API, 403), text: /only from its own console.*\(error 112\)/, retry: false },
    { e: new ApiError(113, 'export', LOG_API), text: /more memory than the appliance allows.*narrow the filter \(error 113\)/,
      retry: false },
    { e: new ApiError(199, 'list', LOG_API), text: /the appliance's web API failed \(error 199\)/, retry: false },
    { e: new ApiError(1002, 'list', LOG_API), text: /cannot read its log store.*\(error 1002\)/, retry: false, detail: '1002' },
    { e: new ApiError(1003, 'clear', LOG_API), text: /could not clear its log store; every record is still there/ },
    { e: new ApiError(1001, 'set'), text: /a value is missing or is not of the right type \(error 1001\)/ },
    { e: new ApiError(1003, 'set'), context: { kind: 'Lun', sum: 300, limit: 256 },
      text: /add up to 300, more than the snapshot limit of 256 for this iSCSI LUN \(error 1003\)/ },
    { e: new ApiError(1003, 'set'), context: { kind: 'Volume', sum: 3, limit: 256 }, text: /exceeds the snapshot limit of this volume/ },
    { e: new ApiError(1002, 'get'), context: { kind: 'Share' }, text: /policy of this shared folder cannot be read/ },
    { e: new ApiError(1099, 'get'), text: /an error the console does not know \(error 1099\)/ },
  ];
  for (const c of cases) {
    it(`tells ${c.e.constructor.name} ${c.e.status ?? ''}${c.e.code ?? ''} in its own sentence`, () => {
      const info = errorSentence(c.e, c.context);
      assert.match(info.text, c.text);
      if (c.retry !== undefined) assert.equal(info.retry, c.retry, 'Retry offered');
      assert.doesNotMatch(info.text, /0x|\.cpp|\[/, 'no platform detail in the sentence');
      if (c.detail) assert.ok(info.detail.includes(c.detail), `the detail holds ${c.detail}: ${info.detail}`);
    });
  }

  it('has a sentence for every host code, each its own', () => {
    const texts = Object.keys(HOST_ERRORS).map((code) => errorSentence(new ApiError(Number(code), 'list')).text);
    assert.equal(new Set(texts).size, texts.length);
    assert.deepEqual(Object.keys(HOST_ERRORS).map(Number), Array.from({ length: 13 }, (_, i) => 101 + i));
  });

  it('gives every HTTP refusal its own sentence', () => {
    const statuses = [400, 401, 403, 405, 413, 431, 500, 502, 503, 504];
    const texts = statuses.map((s) => errorSentence(new HttpError(s, 'x')).text);
    assert.equal(new Set(texts).size, statuses.length);
  });
});

describe('numbers', () => {
  it('writes counts with thousands separators', () => {
    assert.deepEqual([0, 999, 1000, 1000360].map(formatCount), ['0', '999', '1,000', '1,000,360']);
  });

  it('writes sizes in bytes, kB, MB and GB', () => {
    assert.deepEqual([1, 999, 1000, 1234, 99500000, 214e6, 2.5e9].map(formatBytes),
      ['1 byte', '999 bytes', '1.0 kB', '1.2 kB', '100 MB', '214 MB', '2.5 GB']);
  });
});

// The console's transport (web/transport.js) outside the browser: how a call
// is sent, and which error each kind of answer becomes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { REPO } from './lib/server.mjs';

import {
  answerData, ApiError, entryRequest, failureOf, FormatError, HttpError, INTENT_HEADER, LOG_API, RETENTION_API,
} from '../../web/transport.js';

// The plug-in's description, which the console reads beside itself.
const description = JSON.parse(readFileSync(join(REPO, 'module', 'QUMO.DisasterRecovery.json'), 'utf8'));

describe('sending', () => {
  it('sends every call as a form POST, the changes its description names with the intent header', () => {
    for (const [api, method, change] of [[LOG_API, 'list', false], [LOG_API, 'export', false], [LOG_API, 'clear', true],
      [RETENTION_API, 'get', false], [RETENTION_API, 'set', true], [RETENTION_API, 'set_timezone', true],
      [RETENTION_API, 'clear', false], [LOG_API, 'set', false], [LOG_API, 'toString', false]]) {
      const { url, init } = entryRequest(api, method, {}, undefined, description);
      assert.equal(url, 'webapi/entry.cgi');
      assert.equal(init.method, 'POST', method);
      assert.equal(init.headers['Content-Type'], 'application/x-www-form-urlencoded');
      assert.equal(init.headers[INTENT_HEADER], change ? 'change' : undefined, method);
    }
  });

  it('types each value: texts as JSON strings, whole numbers as JSON integers', () => {
    const { init } = entryRequest(RETENTION_API, 'set', { name: '2024', hourly: 5, keyword: 'a&b=c' }, undefined,
      description);
    const body = new URLSearchParams(init.body);
    assert.deepEqual([...body], [['api', RETENTION_API], ['version', '1'], ['method', 'set'], ['name', '"2024"'],
      ['hourly', '5'], ['keyword', '"a&b=c"']]);
    assert.throws(() => entryRequest(LOG_API, 'list', { limit: 1.5 }, undefined, description), TypeError);
  });

  it('sends a keyword of a megabyte in the body, not in the address', () => {
    const { url, init } = entryRequest(LOG_API, 'list', { keyword: 'x'.repeat(1 << 20) }, undefined, description);
    assert.equal(url, 'webapi/entry.cgi');
    assert.ok(init.body.length > 1 << 20);
  });
});

describe('answers', () => {
  it('answers the data of a success, and throws the code of a failure', () => {
    assert.deepEqual(answerData('{"success":true,"data":{"total":3}}', LOG_API, 'list'), { total: 3 });
    assert.equal(answerData('{"success":true}', LOG_API, 'clear'), undefined);
    assert.throws(() => answerData('{"success":false,"error":{"code":1002}}', LOG_API, 'list'), ApiError);
    assert.throws(() => answerData('{"success":false,"error":{"code":110}}', LOG_API, 'export'), (error) => {
      assert.deepEqual([error.code, error.method, error.api, error.status], [110, 'export', LOG_API, 200]);
      return true;
    });
  });

  const formats = ['', 'not json', '[1,2]', '{"data":1}', '{"success":"yes"}'];
  for (const text of formats) {
    it(`calls ${JSON.stringify(text)} an answer of an unknown form`, () => {
      assert.throws(() => answerData(text, LOG_API, 'list'), FormatError);
    });
  }

  const failures = [
    { status: 405, text: '{"success":false,"error":{"code":111}}', kind: ApiError, code: 111 },
    { status: 403, text: '{"success":false,"error":{"code":112}}', kind: ApiError, code: 112 },
    { status: 403, text: '<html>403 Forbidden</html>', kind: HttpError, detail: '<html>403 Forbidden</html>' },
    { status: 431, text: '', kind: HttpError, detail: '' },
    { status: 500, text: '{"error":"cannot read the targets [0x00FF snapshot_store.cpp:257]"}', kind: HttpError,
      detail: 'cannot read the targets [0x00FF snapshot_store.cpp:257]' },
  ];
  for (const f of failures) {
    it(`takes HTTP ${f.status} with ${JSON.stringify(f.text.slice(0, 30))} as ${f.kind.name}`, () => {
      const e = failureOf(f.status, f.text, 'the web API', LOG_API, 'clear');
      assert.ok(e instanceof f.kind);
      assert.equal(e.status, f.status);
      if (f.code) assert.equal(e.code, f.code);
      if (f.detail !== undefined) assert.equal(e.detail, f.detail);
    });
  }
});

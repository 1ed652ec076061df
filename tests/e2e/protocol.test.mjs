// What lighttpd itself keeps to: HTTP/1.1 only, neither an h2c upgrade nor
// HTTP/2's preface served as HTTP/2; and a login it has cached outlives a
// change of the user file by no more than its cache's minute.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { renameSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { curl, curlLogin, form, LOG } from './lib/http.mjs';
import { startServer } from './lib/server.mjs';

const run = promisify(execFile);

const LIST_ONE = 'webapi/entry.cgi?' + form({ api: LOG, version: 1, method: 'list', limit: 1 });

// curl's HTTP version and status for |url| asked with |options| (such as
// --http2), logged in as |login|.
async function versionAndStatus(url, options, login) {
  const child = run('curl', ['-sS', '--max-time', '60', '--noproxy', '*', '--config', '-',
    '-o', '/dev/null', '-w', '%{http_version} %{http_code}', ...options, url]);
  child.child.stdin.end(curlLogin(login));
  const { stdout } = await child;
  return stdout;
}

// What the server answers to HTTP/2's connection preface and an empty
// SETTINGS frame, read until it closes the connection.
function answerToPreface(port) {
  return new Promise((resolveAnswer, reject) => {
    const chunks = [];
    const socket = connect(port, '127.0.0.1', () => {
      socket.end(Buffer.concat([
        Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n', 'latin1'),
        Buffer.from([0, 0, 0, 4, 0, 0, 0, 0, 0]),
      ]));
    });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (e) => (e.code === 'ECONNRESET' ? resolveAnswer(Buffer.concat(chunks)) : reject(e)));
    socket.on('close', () => resolveAnswer(Buffer.concat(chunks)));
  });
}

describe('the server speaks HTTP/1.1 only', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => server && server.stop());

  it('an h2c upgrade is answered in HTTP/1.1, without switching protocols', async () => {
    assert.equal(await versionAndStatus(server.url + LIST_ONE, ['--http2'], server.login), '1.1 200');
    const response = await curl(server.url + LIST_ONE, undefined, ['Connection: Upgrade, HTTP2-Settings',
      'Upgrade: h2c', 'HTTP2-Settings: AAMAAABkAAQAoAAAAAIAAAAA']);
    assert.equal(response.status, 200);
    assert.match(response.raw[0], /^HTTP\/1\.1 200/);
    assert.equal(response.headers.upgrade, undefined);
  });

  it('a request with HTTP/2 prior knowledge gets no HTTP/2 answer', async () => {
    const port = Number(new URL(server.url).port);
    const answer = await answerToPreface(port);
    // An HTTP/2 server's first frame is its SETTINGS frame (type 4).
    assert.ok(answer.length === 0 || answer.subarray(0, 7).toString('latin1') === 'HTTP/1.',
      'answered: ' + answer.subarray(0, 32).toString('hex'));
    await assert.rejects(versionAndStatus(server.url + LIST_ONE, ['--http2-prior-knowledge'], server.login));
  });
});

describe('a changed password', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => server && server.stop());

  it('takes effect within the login cache\'s minute: the old one refused, the new one taken', async () => {
    const old = server.login;
    assert.equal((await curl(server.url + LIST_ONE, undefined, [], { login: old })).status, 200);
    // The test's user file, which startServer writes beside the state root.
    const users = join(dirname(server.root), 'users');
    const changed = { username: old.username, password: randomBytes(18).toString('base64url') };
    const hash = execFileSync('openssl', ['passwd', '-6', '-stdin'], { input: changed.password }).toString().trim();
    writeFileSync(users + '.new', changed.username + ':' + hash + '\n', { mode: 0o600 });
    renameSync(users + '.new', users);
    const start = Date.now();
    // Only a hang reaches this bound: the cache keeps a login a minute.
    const giveUp = start + 120000;
    for (;;) {
      const status = (await curl(server.url + LIST_ONE, undefined, [], { login: old })).status;
      if (status === 401) break;
      assert.equal(status, 200);
      assert.ok(Date.now() < giveUp, 'the old password was still taken after 120 s');
      await new Promise((resolveWait) => setTimeout(resolveWait, 250));
    }
    console.log(`the old password was refused ${((Date.now() - start) / 1000).toFixed(1)} s after the change`);
    const taken = await curl(server.url + LIST_ONE, undefined, [], { login: changed });
    assert.equal(taken.status, 200, `the new password: ${taken.status}; the server's CGI log:\n${server.cgiLog()}`);
  });
});

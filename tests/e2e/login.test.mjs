// The login that every page and request of the served tree needs: the
// account qumo-serve makes for a state root at its first start, kept where
// only the serving account reads it; 401 without it for every URL, in curl
// and in Chromium; the name of the account in the record of a clear; and an
// operator's own user file, refused when other accounts may change it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { contextOptions, launch } from './lib/browser.mjs';
import { call, curl, form, INTENT, LOG, RETENTION, str } from './lib/http.mjs';
import { isRoot, REPO, serve, startServer, tool } from './lib/server.mjs';

const run = promisify(execFile);

// Every URL of the served tree: the console's files, the web API and the
// read-only views.
const CONSOLE_FILES = readdirSync(join(REPO, 'web')).filter((f) => /\.(html|js|css)$/.test(f));
const TREE = [
  '',
  ...CONSOLE_FILES,
  'webapi/entry.cgi?' + form({ api: LOG, version: 1, method: 'list', limit: 1 }),
  'webapi/entry.cgi?' + form({ api: LOG, version: 1, method: 'export', exporttype: 'csv' }),
  'webapi/entry.cgi?' + form({ api: RETENTION, version: 1, method: 'get', type: str('Share'), name: str('projects') }),
  'appliance/registry.cgi',
  'appliance/zones.cgi',
  'appliance/preview.cgi?' + form({ type: str('Share'), name: str('projects'), recently: 1, hourly: 0, daily: 0, weekly: 0, monthly: 0, yearly: 0 }),
];

describe('login with the account qumo-serve makes', () => {
  let server;
  before(async () => {
    server = await startServer({
      ownAccount: true,
      prepare: async (root) => {
        await tool(root, ['target', 'add', 'Share', 'projects']);
        await tool(root, ['log', 'add', 'info', 'alice', 'Before the clear']);
      },
    });
  });
  after(async () => server && server.stop());

  const records = async () => (await call(server, 'GET', LOG, 'list', {})).answer.data.log_list;

  it('without credentials every URL of the served tree answers 401 and asks for a Basic login', async () => {
    for (const path of TREE) {
      const response = await curl(server.url + path, undefined, [], { login: null });
      assert.equal(response.status, 401, path);
      assert.match(response.headers['www-authenticate'] || '', /^Basic realm="QUMO disaster recovery"/, path);
    }
  });

  it('a wrong password or an unknown account answers 401 too', async () => {
    const logins = [
      { username: server.login.username, password: server.login.password + 'x' },
      { username: 'root', password: server.login.password },
      { username: server.login.username, password: '' },
    ];
    for (const login of logins) {
      for (const path of ['', TREE[CONSOLE_FILES.length + 1]]) {
        const response = await curl(server.url + path, undefined, [], { login });
        assert.equal(response.status, 401, `${login.username}: ${path}`);
      }
    }
  });

  it('with the account every URL of the served tree answers', async () => {
    for (const path of TREE) {
      const response = await curl(server.url + path);
      assert.equal(response.status, 200, path);
    }
  });

  it('a change without the login changes nothing', async () => {
    const before = await records();
    const response = await curl(server.entry, form({ api: LOG, version: 1, method: 'clear' }), [INTENT], { login: null });
    assert.equal(response.status, 401);
    assert.deepEqual(await records(), before);
  });

  it('the password is kept for the serving account alone, the user file holds only its hash', async () => {
    const dir = join(server.root, 'serve', 'login');
    const uid = process.getuid();
    assert.deepEqual([statSync(dir).mode & 0o7777, statSync(dir).uid], [0o700, uid], dir);
    for (const name of ['password', 'users']) {
      const file = join(dir, name);
      assert.deepEqual([statSync(file).mode & 0o7777, statSync(file).uid], [0o600, uid], file);
    }
    const line = readFileSync(join(dir, 'users'), 'utf8');
    assert.match(line, /^admin:\$y\$[./0-9A-Za-z]+\$[./0-9A-Za-z]+\$[./0-9A-Za-z]{43}\n$/, 'a yescrypt hash');
    assert.ok(!line.includes(server.login.password), 'not the password itself');
    assert.ok(server.login.password.length >= 24, 'a long random password');
  });

  it('another local account cannot read the password', { skip: !isRoot && 'needs root to act as nobody' }, async () => {
    const file = join(server.root, 'serve', 'login', 'password');
    await assert.rejects(run('runuser', ['-u', 'nobody', '--', 'cat', file]), /Permission denied/);
  });

  it('the record of a clear names the account that cleared', async () => {
    const { answer } = await call(server, 'POST', LOG, 'clear', {});
    assert.deepEqual(answer, { success: true, data: null });
    assert.deepEqual((await records()).map((r) => [r.level, r.user, r.event]),
      [['warn', 'admin', 'The disaster-recovery log was cleared.']]);
  });

  it('the console asks the browser for the login and works with it', async () => {
    const browser = await launch();
    try {
      // Without a login to give, the browser's prompt is cancelled: the
      // 401 page, or (headless) the navigation fails.
      const anonymous = await browser.newContext(contextOptions({ httpCredentials: undefined }));
      const refused = await (await anonymous.newPage()).goto(server.url).then((r) => String(r.status()), (e) => e.message);
      assert.match(refused, /^401$|ERR_INVALID_AUTH_CREDENTIALS/, 'no page without a login');
      await anonymous.close();

      const context = await browser.newContext(contextOptions({ httpCredentials: server.login }));
      const page = await context.newPage();
      page.setDefaultTimeout(10000);
      assert.equal((await page.goto(server.url)).status(), 200);
      await page.waitForFunction(() => /of [\d,]+$/.test(document.getElementById('page-range').textContent));
      assert.equal(await page.textContent('#page-range'), 'records 1–1 of 1');
      assert.match(await page.innerText('#log-rows'), /admin\s+The disaster-recovery log was cleared\./);
      await context.close();
    } finally {
      await browser.close();
    }
  });
});

describe('an operator\'s own user file', () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'qumo-e2e-users-'));
    chmodSync(dir, 0o755);
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it('is refused when other accounts may change or replace it, or write where it would be made', async () => {
    const file = join(dir, 'users');
    writeFileSync(file, 'someone:$6$salt$hash\n');
    const open = join(dir, 'open');
    mkdirSync(open);
    chmodSync(open, 0o777);
    writeFileSync(join(open, 'users'), 'someone:$6$salt$hash\n', { mode: 0o600 });
    const sticky = join(dir, 'sticky');
    mkdirSync(sticky);
    chmodSync(sticky, 0o1777);
    const cases = [
      { file, mode: 0o664, message: /other accounts may change the user file/ },
      { file, mode: 0o646, message: /other accounts may change the user file/ },
      { file: join(open, 'users'), message: /other accounts may replace the user file .*: its directory is open to them/ },
      { file: join(open, 'new'), message: /other accounts may write .*open, where the user file .* would be made/ },
      { file: join(sticky, 'new'), message: /other accounts may write .*sticky, where the user file .* would be made/ },
      { file: join(dir, 'none', 'users'), message: /the directory of the user file .* does not exist/ },
    ];
    for (const c of cases) {
      if (c.mode !== undefined) chmodSync(c.file, c.mode);
      await assert.rejects(
        serve(['--root', join(dir, 'root'), '--port', '1', '--user-file', c.file, '--background']),
        (e) => c.message.test(e.stderr), JSON.stringify(c));
    }
    assert.deepEqual(readdirSync(dir).sort(), ['open', 'sticky', 'users'], 'refused before anything was made');
    assert.deepEqual(readdirSync(open).sort(), ['users']);
    assert.deepEqual(readdirSync(sticky), []);
  });

  it('is made with the account admin when it does not exist, its password beside it', async () => {
    const made = join(dir, 'made');
    mkdirSync(made, { mode: 0o700 });
    const file = join(made, 'users');
    const server = await startServer({ prepare: async () => {}, userFile: file });
    try {
      assert.deepEqual(readdirSync(made).sort(), ['users', 'users.password']);
      for (const name of ['users', 'users.password']) {
        assert.equal(statSync(join(made, name)).mode & 0o777, 0o600, name);
      }
      assert.match(readFileSync(file, 'utf8'), /^admin:\$y\$/);
      assert.equal(server.login.username, 'admin');
      assert.equal((await curl(server.url, undefined, [], { login: null })).status, 401);
      assert.equal((await curl(server.url)).status, 200, 'the made account logs in');
    } finally {
      await server.stop();
    }
  });
});

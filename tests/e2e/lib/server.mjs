// A server of the console for one group of tests: a throwaway state root,
// a free loopback port, scripts/serve in the background, and everything
// removed again by stop(). Every request needs a login: the servers of one
// test process share the account TEST_LOGIN, given to qumo-serve as its
// user file, unless a test asks for the account qumo-serve makes itself.
import { execFile, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = resolve(process.env.QUMO_BUILD_DIR || join(REPO, 'build'));
// The server: scripts/serve on the build directory, or an installed
// qumo-serve that QUMO_SERVE_COMMAND names, with its tool beside it.
const INSTALLED = process.env.QUMO_SERVE_COMMAND ? resolve(process.env.QUMO_SERVE_COMMAND) : '';
export const TOOL = join(INSTALLED ? dirname(INSTALLED) : join(BUILD, 'bin'), 'qumo-appliance');
const SERVE = INSTALLED || join(REPO, 'scripts', 'serve');
const SERVE_OPTIONS = INSTALLED ? [] : ['--no-build', '--build-dir', BUILD];

export const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// The tests' account, in the form Playwright's httpCredentials takes.
export const TEST_LOGIN = { username: 'e2e', password: randomBytes(18).toString('base64url') };
const TEST_USER_LINE = TEST_LOGIN.username + ':' +
  execFileSync('openssl', ['passwd', '-6', '-stdin'], { input: TEST_LOGIN.password }).toString().trim() + '\n';

// The login of each running server, by its origin.
const logins = new Map();

// The login that requests to |url| carry: that of the server there, else
// the tests' account.
export function loginFor(url) {
  return logins.get(new URL(url).origin) || TEST_LOGIN;
}

// A port on 127.0.0.1 that nobody listens on right now.
function freePort() {
  return new Promise((resolvePort, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

// Waits until |ready()| (which may be async) gives a value, asking every
// 20 ms, and returns it: for what another process does, such as a detached
// retention run. The bound is one only a hang reaches; past it, throws
// naming |what| was waited for.
export async function until(what, ready, limitMs = 60000) {
  const giveUp = Date.now() + limitMs;
  for (;;) {
    const value = await ready();
    if (value) return value;
    if (Date.now() >= giveUp) throw new Error('waited in vain for ' + what);
    await new Promise((resolveWait) => setTimeout(resolveWait, 20));
  }
}

// Runs the appliance's management tool on |root|; |input| goes to its stdin.
export async function tool(root, args, input) {
  const child = run(TOOL, args, { env: { ...process.env, QUMO_ROOT: root, QUMO_FAIL: '' } });
  if (input !== undefined) {
    child.child.stdin.end(input);
  }
  const { stdout } = await child;
  return stdout;
}

// Runs the server command (scripts/serve, or the installed qumo-serve)
// with |args|; answers its standard output and error.
export function serve(args, env = {}) {
  return run(SERVE, [...SERVE_OPTIONS, ...args], { env: { ...process.env, TZ: 'UTC', QUMO_FAIL: '', ...env } });
}

// Starts a server. |prepare(root)|, when given, fills a new state root
// before the start (serve then leaves it as it is); without it serve
// creates its demo state root. |env| is added to serve's environment (for
// instance QUMO_FAIL, which serve passes on to the web API). With
// |ownAccount| serve makes the state root's account itself, and the server
// carries that login; with |userFile| (a file that need not exist yet) it
// serves the accounts of that file, the server carrying the login of the
// account it makes there; otherwise the login is TEST_LOGIN. Times are UTC.
export async function startServer({ prepare, env, ownAccount = false, userFile } = {}) {
  const base = mkdtempSync(join(tmpdir(), 'qumo-e2e-'));
  // The host program serves as an unprivileged account when run as root.
  chmodSync(base, 0o755);
  const root = join(base, 'root');
  const testUsers = join(base, 'users');
  writeFileSync(testUsers, TEST_USER_LINE, { mode: 0o600 });
  const loginOptions = ownAccount ? [] : ['--user-file', userFile || testUsers];
  try {
    if (prepare) {
      mkdirSync(root, { mode: 0o755 });
      chmodSync(root, 0o755);
      await prepare(root);
    }
    let lastError;
    for (let attempt = 0; attempt < 3; attempt++) {
      const port = await freePort();
      try {
        await run(SERVE, [...SERVE_OPTIONS, '--root', root, '--port', String(port),
          ...loginOptions, '--background'], { env: { ...process.env, TZ: 'UTC', QUMO_FAIL: '', ...env } });
      } catch (e) {
        lastError = e;
        // Someone took the port between the probe and the start: try another.
        if (/in use/.test(String(e.stderr))) continue;
        throw new Error('scripts/serve failed: ' + e.stderr);
      }
      return makeServer(base, root, port, ownAccount ? join(root, 'serve', 'login', 'password') : userFile && userFile + '.password');
    }
    throw lastError;
  } catch (e) {
    rmSync(base, { recursive: true, force: true });
    throw e;
  }
}

// |passwordFile|: the file of the password of the account admin that serve
// made, or none for TEST_LOGIN.
function makeServer(base, root, port, passwordFile) {
  const runDir = join(root, 'serve');
  const origin = `http://127.0.0.1:${port}`;
  const login = passwordFile
    ? { username: 'admin', password: readFileSync(passwordFile, 'utf8').trim() }
    : TEST_LOGIN;
  logins.set(origin, login);
  return {
    root,
    url: origin + '/',
    entry: origin + '/webapi/entry.cgi',
    login,
    // What the CGI programs wrote to standard error.
    cgiLog: () => readFileSync(join(runDir, 'cgi-error.log'), 'utf8'),
    // The process id of the server's lighttpd.
    pid: () => Number(readFileSync(join(runDir, 'lighttpd.pid'), 'utf8')),
    tool: (args, input) => tool(root, args, input),
    async stop() {
      logins.delete(origin);
      try {
        await run(SERVE, ['--root', root, '--stop']);
      } finally {
        rmSync(base, { recursive: true, force: true });
      }
    },
  };
}

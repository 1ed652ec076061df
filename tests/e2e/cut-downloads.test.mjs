// A download cut off never reaches a client as complete. The export of a
// log of some 50 MB is sent with the length of the whole document, by the
// host once its worker has written it whole; the host is killed once 20 MB
// have left it, or the host or its worker while the document is still being
// written, and curl (HTTP/1.1 and HTTP/1.0) and Chromium each report a
// failed download. The clients read slowly, so that the server, which sends
// only as fast as its client reads, is still sending when the kill comes;
// each kill waits for the bytes received. A whole download leaves nothing
// in the CGI programs' log; one whose client went away leaves a line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { contextOptions, launch } from './lib/browser.mjs';
import { curlLogin, form, LOG } from './lib/http.mjs';
import { startServer, tool, until } from './lib/server.mjs';

const RECORDS = 500000;
const CUT_AT = 20 * 1024 * 1024;
const RATE = 8 * 1024 * 1024; // bytes per second a client reads
const WAIT_MS = 120000; // only a hang waits this long

function logLines() {
  const lines = [];
  for (let i = 0; i < RECORDS; i++) {
    lines.push(`${(i % 3) + 1}\t${1700000000 + i}\tuser${i % 50}\tEvent ${i} of the long log, with a comma, and some more words`);
  }
  return lines.join('\n') + '\n';
}

// The children of process |pid| named |name|.
function childrenOf(pid, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (ppid === pid && comm === name) found.push(Number(entry));
  }
  return found;
}

function isExport(host) {
  try {
    return /(^|\0)QUERY_STRING=[^\0]*method=export/.test(readFileSync(`/proc/${host}/environ`, 'latin1'));
  } catch {
    return false; // gone meanwhile
  }
}

// The export's host, the CGI program lighttpd started, or null.
function exportHost(server) {
  return childrenOf(server.pid(), 'qumo-webapi').find(isExport) ?? null;
}

// The export's host and its worker (the child of the host's guard process)
// while the worker writes the document.
function exportProcesses(server) {
  for (const host of childrenOf(server.pid(), 'qumo-webapi')) {
    for (const guard of childrenOf(host, 'qumo-webapi')) {
      const [worker] = childrenOf(guard, 'qumo-webapi');
      if (worker && isExport(host)) return { host, worker };
    }
  }
  return null;
}

function kill(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch (e) {
    if (e.code !== 'ESRCH') throw e;
  }
}

const sizeOf = (file) => {
  try {
    return statSync(file).size;
  } catch {
    return 0;
  }
};

describe('downloads whole or visibly broken', () => {
  let server;
  let dir;
  let url;
  before(async () => {
    server = await startServer({ prepare: (root) => tool(root, ['log', 'import', '-'], logLines()) });
    dir = mkdtempSync(join(tmpdir(), 'qumo-e2e-download-'));
    url = server.entry + '?' + form({ api: LOG, version: 1, method: 'export', exporttype: 'csv' });
  });
  after(async () => {
    if (dir) rmSync(dir, { recursive: true, force: true });
    if (server) await server.stop();
  });

  // curl reading at RATE into |file|; |cut(file)| runs alongside. Answers
  // curl's exit code, the Content-Length it was told and the bytes it got.
  async function curlDownload(name, options, cut) {
    const file = join(dir, name);
    const headers = join(dir, name + '.headers');
    const child = spawn('curl', ['-sS', '--fail', '--noproxy', '*', '--limit-rate', String(RATE), '--config', '-',
      ...options, '-D', headers, '-o', file, url], { stdio: ['pipe', 'ignore', 'pipe'] });
    child.stdin.end(curlLogin(server.login));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    await cut(file);
    const code = await exited;
    const length = /^content-length: *(\d+)/im.exec(sizeOf(headers) ? readFileSync(headers, 'latin1') : '');
    return { code, length: length ? Number(length[1]) : null, got: sizeOf(file) };
  }

  let whole = 0;
  for (const http10 of [false, true]) {
    const options = http10 ? ['-0'] : [];
    const protocol = http10 ? 'HTTP/1.0' : 'HTTP/1.1';
    const tag = http10 ? 'http10' : 'http11';

    it(`curl over ${protocol}: a download that is not cut off is whole, its length told first, nothing logged`, async () => {
      const logged = server.cgiLog().length;
      const result = await curlDownload(`whole-${tag}`, options, async () => {});
      assert.equal(result.code, 0);
      assert.ok(result.length > 2 * CUT_AT, `a document of ${result.length} bytes`);
      assert.equal(result.got, result.length);
      whole = result.length;
      // lighttpd ends the host once the length is through: a success.
      await until('the export\'s host to end', () => exportHost(server) === null, WAIT_MS);
      assert.doesNotMatch(server.cgiLog().slice(logged), /method export/);
    });

    it(`curl over ${protocol}: the host killed after 20 MB have left it, a failed download`, async () => {
      const result = await curlDownload(`host-${tag}`, options, async (file) => {
        await until('20 MB received', () => sizeOf(file) >= CUT_AT, WAIT_MS);
        const host = exportHost(server);
        assert.ok(host, 'the export is still being sent');
        kill(host);
      });
      assert.equal(result.code, 18, 'curl: the transfer ended before the length it was told');
      assert.equal(result.length, whole);
      assert.ok(result.got < whole, `${result.got} of ${whole} bytes`);
    });

    it(`curl over ${protocol}: a client that leaves after 20 MB, a line saying the download was not sent whole`, async () => {
      const logged = server.cgiLog().length;
      const file = join(dir, `left-${tag}`);
      const child = spawn('curl', ['-sS', '--noproxy', '*', '--limit-rate', String(RATE), '--config', '-',
        ...options, '-o', file, url], { stdio: ['pipe', 'ignore', 'ignore'] });
      child.stdin.end(curlLogin(server.login));
      const exited = new Promise((resolve) => child.on('exit', resolve));
      await until('20 MB received', () => sizeOf(file) >= CUT_AT, WAIT_MS);
      child.kill('SIGKILL');
      await exited;
      await until('the export\'s host to end', () => exportHost(server) === null, WAIT_MS);
      assert.match(server.cgiLog().slice(logged), /method export was not sent whole, \d+ of \d+ bytes: /);
    });

    for (const victim of ['host', 'worker']) {
      it(`curl over ${protocol}: the ${victim} killed while the worker writes the document, a failed download`, async () => {
        const result = await curlDownload(`spooling-${victim}-${tag}`, options, async () => {
          const processes = await until('the export\'s worker', () => exportProcesses(server), WAIT_MS);
          kill(processes[victim]);
        });
        // Nothing was sent (the server answers 500), or what was is short.
        assert.ok([18, 22].includes(result.code), `curl exit code ${result.code}`);
        assert.ok(result.got < whole, `${result.got} of ${whole} bytes`);
      });
    }
  }

  // Chromium reading at RATE; the host, when |victim|, is killed once 20 MB
  // have arrived. Answers Playwright's failure (null for none) and the bytes
  // Chromium kept.
  async function chromiumDownload(victim) {
    const downloads = mkdtempSync(join(dir, 'chromium-'));
    const browser = await launch({ downloadsPath: downloads });
    try {
      const context = await browser.newContext(contextOptions({ acceptDownloads: true, httpCredentials: server.login }));
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions',
        { offline: false, latency: 0, downloadThroughput: RATE, uploadThroughput: -1 });
      // A page of the server without scripts of its own, to click from.
      await page.goto(server.url + 'style.css');
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate((href) => {
          const link = document.createElement('a');
          link.href = href;
          document.body.append(link);
          link.click();
        }, url),
      ]);
      const received = () => readdirSync(downloads).reduce((sum, f) => sum + sizeOf(join(downloads, f)), 0);
      let ended = false;
      const failure = download.failure().finally(() => {
        ended = true;
      });
      if (victim) {
        await until('20 MB received', () => received() >= CUT_AT, WAIT_MS);
        const host = exportHost(server);
        assert.ok(host, 'the export is still being sent');
        kill(host);
        // Chromium starts a cut download again by itself; each attempt
        // meets the same end, once it is being sent.
        await until('the download to end', () => {
          const again = exportHost(server);
          if (again && !exportProcesses(server)) kill(again);
          return ended;
        }, WAIT_MS);
      }
      return { failure: await failure, kept: received() };
    } finally {
      await browser.close();
    }
  }

  it('Chromium: a download that is not cut off is whole', async () => {
    assert.deepEqual(await chromiumDownload(null), { failure: null, kept: whole });
  });

  // Chromium may start the download again by itself and, should an attempt
  // get through before it is killed, end whole: either way it never keeps
  // part of the document as a finished download.
  it('Chromium: the host killed after 20 MB have left it, a failed download or a whole one', async () => {
    const { failure, kept } = await chromiumDownload(true);
    if (failure) {
      assert.equal(kept, 0, `Chromium reports the download failed (${failure}) and keeps no file of it`);
    } else {
      assert.equal(kept, whole, 'a download Chromium reports finished is whole');
    }
  });
});

// The console in headless Chromium against a stub server (lib/stub-server.mjs)
// that gives the answers the real one gives only on a bad day: each HTTP
// refusal of the web server and each host code in a sentence of its own,
// the platform's detail behind "Details", Retry where it may help, a
// retention tab whose targets could not be read, and downloads followed
// byte by byte: progress, Cancel, a transfer that breaks off, and a large
// one written to a file as it comes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, afterEach, before, describe, it } from 'node:test';

import { launch, openPage, visibleRows } from './lib/browser.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { json, listAnswer, startStub } from './lib/stub-server.mjs';

const RECORD = { time: '2026/01/02 03:04:05', user: 'admin', event: 'Snapshot of LUN [lun-db01] created.', level: 'info' };
const PLACE = '[0x00FF snapshot_store.cpp:257]';

describe('the console against answers of a bad day', () => {
  let stub;
  let browser;
  let page;
  let context;
  let problems;

  before(async () => {
    stub = await startStub();
    browser = await launch();
  });

  after(async () => {
    if (browser) await browser.close();
    if (stub) await stub.stop();
  });

  // A fresh page for each test, so that no state is carried over.
  const fresh = async (options) => {
    if (context) await context.close();
    ({ context, page, problems } = await openPage(browser, options));
  };

  // Waits until the table shows the stub's one record.
  const oneRecordShown = () => page.waitForFunction(() =>
    document.getElementById('page-range').textContent === 'records 1–1 of 1');

  // Opens the console on the stub's one record.
  const openOnOneRecord = async () => {
    await page.goto(stub.url);
    await oneRecordShown();
  };

  afterEach(async () => {
    stub.reset();
    // The stub's answers are not the web API's; only script errors count here.
    assert.deepEqual(problems.filter((p) => p.startsWith('script error')), []);
  });

  // The list answers |status| with |body| (an object is sent as JSON).
  function listFails(status, body, headers = {}) {
    stub.handlers.entry = (req, res, fields) => {
      if (fields.get('method') !== 'list') return json(res, { success: true, data: null });
      if (typeof body === 'object') return json(res, body, status);
      res.writeHead(status, { 'Content-Type': 'text/html', ...headers });
      return res.end(body);
    };
  }

  const refusals = [
    { status: 400, body: '<h1>400 Bad Request</h1>', text: /malformed \(HTTP 400\)/ },
    // The browser hands a 401 to the page once the user cancelled its sign-in
    // prompt; without a challenge the headless browser asks nothing.
    { status: 401, body: '<h1>401 Unauthorized</h1>',
      text: /not signed in to the appliance.*Reload the page and sign in.*\(HTTP 401\)/ },
    { status: 403, body: '<h1>403 Forbidden</h1>', text: /refused the request \(HTTP 403\)/ },
    { status: 405, body: '<h1>405 Method Not Allowed</h1>', text: /does not take this kind of request here \(HTTP 405\)/ },
    { status: 413, body: '<h1>413 Payload Too Large</h1>', text: /too large for the web server \(HTTP 413\); shorten the keyword/ },
    { status: 431, body: '<h1>431 Request Header Fields Too Large</h1>', text: /\(HTTP 431\); shorten the keyword/ },
    { status: 500, body: '{"error":"cannot dump the log ' + PLACE + '"}', text: /failed while answering \(HTTP 500\)/, retry: true },
    { status: 502, body: '', text: /could not reach the appliance's program \(HTTP 502\)/, retry: true },
    { status: 503, body: '', text: /overloaded or not ready \(HTTP 503\)/, retry: true },
    { status: 504, body: '', text: /took too long .*\(HTTP 504\)/, retry: true },
    { status: 405, body: { success: false, error: { code: 111 } }, text: /takes changes only by POST.*\(error 111\)/ },
    { status: 403, body: { success: false, error: { code: 112 } }, text: /only from its own console.*\(error 112\)/ },
  ];
  const hostCodes = [
    [101, /did not say which API, version and method/], [102, /does not offer this API/], [103, /has no such method/],
    [104, /does not offer this version/], [105, /failed while handling the request/], [106, /gave no answer/],
    [107, /module of the appliance could not be loaded/], [108, /could not read the request/],
    [109, /larger than the appliance accepts/], [110, /busy with other log requests; try again in a moment/],
    [113, /more memory than the appliance allows for one request; narrow the filter/],
  ].map(([code, text]) => ({ status: 200, body: { success: false, error: { code } }, text, code, retry: code === 110 }));

  it('tells each HTTP refusal and each host code in a sentence of its own, the detail behind Details', async () => {
    const seen = new Map();
    for (const c of [...refusals, ...hostCodes]) {
      const name = c.code ? `host code ${c.code}` : `HTTP ${c.status}${typeof c.body === 'object' ? ' with a code' : ''}`;
      listFails(c.status, c.body, c.headers);
      await fresh();
      await page.goto(stub.url);
      await page.waitForSelector('#log-rows td.error').catch(async (e) => {
        throw new Error(`${name}: ${e.message}; the table shows ${JSON.stringify(await page.textContent('#log-rows'))}, ` +
          `the banner ${JSON.stringify(await page.textContent('#banner'))}`);
      });
      const [[text]] = await visibleRows(page);
      assert.match(text, /^The log cannot be shown\. /, name);
      assert.match(text, c.text, name);
      assert.doesNotMatch(text, /0x00FF|\.cpp|<h1>/, `${name}: no platform detail in the sentence`);
      assert.ok(!seen.has(text), `${name}: a sentence of its own, not that of ${seen.get(text)}`);
      seen.set(text, name);
      assert.equal(await page.isVisible('#log-retry'), Boolean(c.retry), `${name}: Retry ${c.retry ? '' : 'not '}offered`);
      await page.click('#log-more summary');
      const detail = await page.innerText('#log-more details p');
      assert.match(detail, c.code ? new RegExp(`"code":${c.code}`) : new RegExp(`HTTP ${c.status}`), `${name}: the detail`);
      if (c.status === 500) assert.ok(detail.includes(PLACE), 'the platform place is in the detail');
      assert.equal(await page.isHidden('#banner'), true, `${name}: the server was reached; no banner`);
    }
  });

  it('fits failures at 420 and 1280 px: the sentence, its Details opened, Retry and the banner', async () => {
    for (const width of [420, 1280]) {
      await fresh({ viewport: { width, height: 800 } });
      listFails(500, { error: 'cannot dump the log store of the appliance, a long and unbroken reason ' + PLACE });
      stub.handlers.registry = (req, res) => json(res, { error: 'cannot read the targets ' + PLACE }, 500);
      await page.goto(stub.url);
      await page.waitForSelector('#log-retry');
      await page.click('#log-more summary');
      assert.deepEqual(await layoutProblems(page), [], `the log's failure at ${width} px`);

      await page.click('#tab-retention');
      await page.waitForSelector('#r-targets-note-more summary');
      await page.click('#r-targets-note-more summary');
      assert.deepEqual(await layoutProblems(page), [], `the retention tab's failure at ${width} px`);

      stub.handlers.entry = (req) => req.socket.destroy();
      await page.goto(stub.url);
      await page.waitForSelector('#banner:not([hidden])');
      assert.deepEqual(await layoutProblems(page), [], `the banner at ${width} px`);
    }
  });

  it('retries a busy appliance, and shows the records once it answers', async () => {
    listFails(200, { success: false, error: { code: 110 } });
    await fresh();
    await page.goto(stub.url);
    await page.waitForSelector('#log-retry');
    stub.handlers.entry = (req, res) => json(res, listAnswer([RECORD]));
    await page.click('#log-retry');
    await oneRecordShown();
    assert.deepEqual(await visibleRows(page), [[RECORD.time, 'Information', RECORD.user, RECORD.event]]);
    assert.equal(await page.isHidden('#log-more'), true);
  });

  it('says that the targets could not be loaded, instead of none registered or a call for whole numbers', async () => {
    stub.handlers.registry = (req, res) => json(res, { error: 'cannot read the targets ' + PLACE }, 500);
    await fresh();
    await page.goto(stub.url + '?tab=retention');
    await page.waitForFunction(() => /cannot be loaded/.test(document.getElementById('r-targets-note').textContent));
    const note = await page.textContent('#r-targets-note');
    assert.equal(note, 'The targets cannot be loaded, so no policy can be shown. ' +
      'The server failed while answering (HTTP 500).');
    await page.click('#r-targets-note-more summary');
    assert.ok((await page.innerText('#r-targets-note-more details p')).includes(PLACE), 'the place behind Details');
    for (const control of ['#p-save', '#p-hourly', '#t-posixTz']) {
      assert.equal(await page.isDisabled(control), true, `${control} cannot be used`);
    }
    const summary = await page.textContent('#s-summary');
    assert.doesNotMatch(summary, /whole numbers/);
    assert.match(summary, /No target can be shown/);

    stub.reset();
    await page.click('#r-targets-note-retry');
    await page.waitForFunction(() => document.getElementById('p-hourly').value === '1');
    assert.equal(await page.isHidden('#r-targets-note'), true);
    assert.equal(await page.isDisabled('#p-save'), false);
  });

  // An export answer of |size| bytes whose first |first| bytes go at once;
  // the rest waits for the test: release() sends it, breakOff() cuts the
  // connection. |requests| counts the exports asked for; |firstClosed|
  // resolves when the client closes one before its end.
  function slowExport(size, first, name = 'drlog-stub.csv') {
    let closed;
    const state = { requests: 0, body: Buffer.alloc(size, 'a'), waiting: [] };
    state.firstClosed = new Promise((resolve) => {
      closed = resolve;
    });
    stub.handlers.entry = (req, res, fields) => {
      if (fields.get('method') === 'list') return json(res, listAnswer([RECORD]));
      state.requests += 1;
      res.writeHead(200, { 'Content-Type': 'text/csv', 'Content-Length': String(size),
        'Content-Disposition': `attachment; filename="${name}"` });
      res.write(state.body.subarray(0, first));
      res.on('close', () => {
        if (!res.writableFinished) closed();
      });
      state.waiting.push(res);
      return undefined;
    };
    state.release = () => {
      for (const res of state.waiting.splice(0)) {
        if (!res.destroyed) res.end(state.body.subarray(first));
      }
    };
    state.breakOff = () => {
      for (const res of state.waiting.splice(0)) res.socket.destroy();
    };
    return state;
  }

  // A fresh page whose downloads gather in the array answered.
  const freshSaving = async () => {
    await fresh({ acceptDownloads: true });
    const saved = [];
    page.on('download', (d) => saved.push(d));
    return saved;
  };

  const statusIs = (pattern) => page.waitForFunction((p) => new RegExp(p).test(document.getElementById('export-status').textContent),
    pattern.source);

  it('shows the bytes and the percent of a download, cancels it, and saves a whole one under the server\'s name', async () => {
    const saved = await freshSaving();
    const exp = slowExport(1000000, 500000);
    await openOnOneRecord();

    await page.click('#export-csv');
    await statusIs(/\(50%\)$/);
    assert.equal(await page.textContent('#export-status'), 'Downloading drlog-stub.csv: 500 kB of 1.0 MB (50%)');
    assert.equal(await page.textContent('#export-csv'), 'Cancel');
    assert.equal(await page.isDisabled('#export-html'), true, 'one export at a time');
    await page.click('#export-csv');
    await statusIs(/cancelled/);
    assert.equal(await page.textContent('#export-status'), 'The CSV download was cancelled; nothing was saved.');
    await exp.firstClosed;
    assert.equal(exp.requests, 1);

    const download = page.waitForEvent('download');
    await page.click('#export-csv');
    await statusIs(/\(50%\)$/);
    exp.release();
    await download;
    await statusIs(/^Downloaded /);
    assert.equal(await page.textContent('#export-status'), 'Downloaded drlog-stub.csv (1.0 MB).');
    assert.equal(saved.length, 1, 'the cancelled download saved nothing');
    assert.equal(saved[0].suggestedFilename(), 'drlog-stub.csv');
    const file = await saved[0].path();
    assert.ok(readFileSync(file).equals(exp.body), 'the whole document');
  });

  it('saves nothing of a download that breaks off, and says so', async () => {
    const saved = await freshSaving();
    const exp = slowExport(1000000, 300000);
    await openOnOneRecord();
    await page.click('#export-html');
    await statusIs(/\(30%\)$/);
    exp.breakOff();
    await statusIs(/failed/);
    assert.equal(await page.textContent('#export-status'), 'The HTML download failed: the download broke off after ' +
      '300 kB of 1.0 MB; nothing was saved. Try again.');
    assert.deepEqual(saved, []);
    assert.equal(await page.textContent('#export-html'), 'Download HTML');
  });

  it('writes a large download to the file the user picks as it comes, where the browser lets it', async () => {
    const saved = await freshSaving();
    // The browser's file picker, answered as a user would: a file of the
    // page's private storage stands for the one chosen.
    await page.addInitScript(() => {
      window.showSaveFilePicker = async ({ suggestedName }) => {
        window.__picked = suggestedName;
        const dir = await navigator.storage.getDirectory();
        return dir.getFileHandle(suggestedName, { create: true });
      };
    });
    const size = 64e6;
    const exp = slowExport(size, 1 << 20, 'drlog-large.csv');
    await openOnOneRecord();
    await page.click('#export-csv');
    await statusIs(/drlog-large\.csv: 1\.0 MB of 64 MB \(1%\)$/);
    exp.release();
    await statusIs(/^Saved /);
    assert.equal(await page.textContent('#export-status'), 'Saved drlog-large.csv (64 MB).');
    const written = await page.evaluate(async () => {
      const dir = await navigator.storage.getDirectory();
      const file = await (await dir.getFileHandle(window.__picked)).getFile();
      return { name: window.__picked, size: file.size };
    });
    assert.deepEqual(written, { name: 'drlog-large.csv', size });
    assert.deepEqual(saved, [], 'not handed to the browser\'s downloads as well');
  });
});

// The web console in headless Chromium against a server with the demo
// state root that scripts/serve creates: the log tab pages, sorts, filters
// and downloads; the retention tab shows, edits and saves policies and time
// zones and explains refusals; a lost web API and clearing the log; and a
// screenshot that must show a real page.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { call, LOG, RETENTION, str } from './lib/http.mjs';
import { decodePng, pixelStats } from './lib/png.mjs';
import { isRoot, startServer } from './lib/server.mjs';

const CHROMIUM = process.env.QUMO_CHROMIUM || '/usr/bin/chromium';
const VIEW = { width: 1200, height: 640 };
const INJECTED_USER = '<img src=x onerror="window.__injected=1">';
const INJECTED_EVENT = 'Probe <script>window.__injected=2</script> & <b>bold</b>';

describe('web console in Chromium', () => {
  let server;
  let browser;
  let context;
  let page;
  let downloads;
  let total;
  const pageErrors = [];

  // What the web API itself answers, to compare the page with.
  const list = async (params) => (await call(server, 'GET', LOG, 'list', params)).answer.data;

  before(async () => {
    server = await startServer();
    // One record with markup in it, older than the demo records.
    const oldest = (await list({ sort_dir: str('ASC'), limit: 1 })).log_list[0];
    const epoch = Math.floor(Date.parse(oldest.time.replace(/\//g, '-').replace(' ', 'T') + 'Z') / 1000) - 60;
    await server.tool(['log', 'add', 'err', INJECTED_USER, INJECTED_EVENT, '--time', String(epoch)]);
    total = (await list({ limit: 0 })).total;

    downloads = mkdtempSync(join(tmpdir(), 'qumo-e2e-downloads-'));
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      // Playwright adds --headless, a fresh --user-data-dir and, without the
      // sandbox, --no-sandbox; the sandbox is given up only as root.
      chromiumSandbox: !isRoot,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    context = await browser.newContext({
      viewport: VIEW,
      timezoneId: 'UTC',
      acceptDownloads: true,
    });
    page = await context.newPage();
    page.setDefaultTimeout(10000);
    page.on('pageerror', (e) => pageErrors.push(e.message));
  });

  afterEach(() => {
    const errors = pageErrors.splice(0);
    assert.deepEqual(errors, [], 'no script errors on the page');
  });

  after(async () => {
    if (browser) await browser.close();
    if (downloads) rmSync(downloads, { recursive: true, force: true });
    if (server) await server.stop();
  });

  const rows = () => page.$$eval('#log-rows tr', (trs) => trs.map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent)));
  const range = () => page.textContent('#page-range');
  const levelWord = { err: 'Error', warn: 'Warning', info: 'Information' };
  const asRow = (r) => [r.time, levelWord[r.level], r.user, r.event];

  async function open() {
    await page.goto(server.url);
    await page.waitForFunction(() => /of \d+/.test(document.getElementById('page-range').textContent));
  }

  // Waits until the range text is |text| (the table is drawn with it).
  async function rangeIs(text) {
    await page.waitForFunction((t) => document.getElementById('page-range').textContent === t, text);
  }

  it('shows the newest page of the demo log with its level counts, and a real screenshot', async () => {
    await open();
    await rangeIs(`1–25 of ${total}`);
    const api = await list({ limit: 25 });
    assert.deepEqual(await rows(), api.log_list.map(asRow), 'the rows are the newest page');
    const shown = {
      info_count: Number(await page.textContent('#count-info')),
      warn_count: Number(await page.textContent('#count-warn')),
      error_count: Number(await page.textContent('#count-error')),
    };
    assert.deepEqual(shown, { info_count: api.info_count, warn_count: api.warn_count, error_count: api.error_count });
    assert.ok(shown.info_count > 0 && shown.warn_count > 0 && shown.error_count > 0, 'all three levels in the demo');
    assert.ok(total >= 300, `a few hundred demo records, not ${total}`);

    // Ten rows, so that the pager shows too.
    await page.selectOption('#page-size', '10');
    await rangeIs(`1–10 of ${total}`);
    const png = await page.screenshot();
    const target = process.env.QUMO_E2E_SCREENSHOT || join(downloads, 'console.png');
    writeFileSync(target, png);
    const image = decodePng(png);
    assert.deepEqual([image.width, image.height], [VIEW.width, VIEW.height], 'the screenshot has the viewport size');
    const stats = pixelStats(image);
    assert.ok(stats.colours > 50, `a page with text and colour, not ${stats.colours} colours`);
    assert.ok(stats.deviation > 10, `brightness varies across the page (deviation ${stats.deviation.toFixed(1)})`);
  });

  it('pages forward and back and changes the page size', async () => {
    await open();
    await page.click('#page-next');
    await rangeIs(`26–50 of ${total}`);
    assert.deepEqual(await rows(), (await list({ offset: 25, limit: 25 })).log_list.map(asRow), 'page 2');
    await page.click('#page-prev');
    await rangeIs(`1–25 of ${total}`);
    assert.equal(await page.isDisabled('#page-prev'), true, 'no page before the first');

    await page.selectOption('#page-size', '100');
    await rangeIs(`1–100 of ${total}`);
    for (let i = 0; i < 20 && !(await page.isDisabled('#page-next')); i++) {
      const before = await range();
      await page.click('#page-next');
      await page.waitForFunction((t) => document.getElementById('page-range').textContent !== t, before);
    }
    const lastStart = Math.floor((total - 1) / 100) * 100 + 1;
    await rangeIs(`${lastStart}–${total} of ${total}`);
    assert.equal((await rows()).length, total - lastStart + 1, 'the last page holds the rest');
  });

  it('sorts by clicking a column heading, ascending and descending', async () => {
    await open();
    const heading = (key) => `#log-table th[data-key="${key}"]`;
    await page.click(`${heading('time')} button`);
    await page.waitForSelector(`${heading('time')}[aria-sort="ascending"]`);
    assert.deepEqual(await rows(), (await list({ sort_dir: str('ASC'), limit: 25 })).log_list.map(asRow), 'oldest first');
    await page.click(`${heading('time')} button`);
    await page.waitForSelector(`${heading('time')}[aria-sort="descending"]`);
    assert.deepEqual(await rows(), (await list({ limit: 25 })).log_list.map(asRow), 'newest first again');

    await page.click(`${heading('user')} button`);
    await page.waitForSelector(`${heading('user')}[aria-sort="ascending"]`);
    const users = (await rows()).map((r) => r[2]);
    const expected = (await list({ sort_by: str('user'), sort_dir: str('ASC'), limit: 25 })).log_list.map((r) => r.user);
    assert.deepEqual(users, expected, 'users in ascending order');
    await page.click(`${heading('user')} button`);
    await page.waitForSelector(`${heading('user')}[aria-sort="descending"]`);
    const down = (await rows()).map((r) => r[2]);
    assert.deepEqual(down, [...down].sort().reverse(), 'users in descending order');
  });

  it('filters by level, keyword and date range, and escapes what it shows', async () => {
    await open();
    await page.uncheck('#f-level-1');
    await page.uncheck('#f-level-2');
    const errors = await list({ loglevel: str('3'), limit: 0 });
    await rangeIs(`1–25 of ${errors.total}`);
    assert.deepEqual(new Set((await rows()).map((r) => r[1])), new Set(['Error']), 'only errors');
    assert.equal(await page.textContent('#count-info'), '0');
    assert.equal(await page.textContent('#count-warn'), '0');
    assert.equal(await page.textContent('#count-error'), String(errors.total));
    assert.equal(await page.isDisabled('#f-level-3'), true, 'the last chosen level cannot be cleared');

    await page.fill('#f-keyword', 'LUN-DB01');
    await page.click('#f-apply');
    const keyed = await list({ loglevel: str('3'), keyword: str('LUN-DB01') });
    await rangeIs(`1–${Math.min(25, keyed.total)} of ${keyed.total}`);
    assert.ok(keyed.total > 0, 'the demo has errors about lun-db01');
    assert.deepEqual(await rows(), keyed.log_list.slice(0, 25).map(asRow));

    await page.click('#f-reset');
    await rangeIs(`1–25 of ${total}`);

    // One calendar day taken from the middle of the log.
    const middle = (await list({ offset: Math.floor(total / 2), limit: 1 })).log_list[0];
    const day = middle.time.slice(0, 10).replace(/\//g, '-');
    await page.fill('#f-from', day);
    await page.fill('#f-to', day);
    await page.click('#f-apply');
    const from = Date.parse(day + 'T00:00:00Z') / 1000;
    const dated = await list({ datefrom: from, dateto: from + 86399, limit: 25 });
    await rangeIs(`1–${dated.log_list.length} of ${dated.total}`);
    const shown = await rows();
    assert.deepEqual(shown, dated.log_list.map(asRow));
    assert.ok(shown.every((r) => r[0].startsWith(middle.time.slice(0, 10))), 'only that day');

    await page.click('#f-reset');
    await page.fill('#f-keyword', 'onerror');
    await page.click('#f-apply');
    await rangeIs('1–1 of 1');
    assert.deepEqual((await rows())[0].slice(1), ['Error', INJECTED_USER, INJECTED_EVENT], 'markup shown as text');
    assert.equal(await page.evaluate(() => window.__injected), undefined, 'no script of the data ran');
    assert.equal(await page.$$eval('#log-rows img, #log-rows script, #log-rows b', (e) => e.length), 0);
  });

  it('downloads the export as CSV and as HTML with the current filters', async () => {
    await open();
    await page.uncheck('#f-level-1');
    await page.uncheck('#f-level-2');
    const errors = await list({ loglevel: str('3') });
    await rangeIs(`1–25 of ${errors.total}`);

    for (const [button, suffix] of [['#export-csv', 'csv'], ['#export-html', 'html']]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
      assert.match(download.suggestedFilename(), new RegExp(`^drlog-\\d{4}(-\\d{2}){5}\\.${suffix}$`));
      const file = join(downloads, download.suggestedFilename());
      await download.saveAs(file);
      const text = readFileSync(file, 'utf8');
      if (suffix === 'csv') {
        const lines = text.split('\r\n');
        assert.equal(lines.length, errors.total + 3, 'title, headings, one line per error and the final CR LF');
        assert.ok(lines.slice(2, -1).every((l) => l.startsWith('Error,')), 'only errors');
        assert.equal(lines[2].split(',')[1], errors.log_list[0].time, 'newest first');
      } else {
        assert.equal((text.match(/<tr>/g) || []).length, errors.total + 1, 'a heading row and one row per error');
        assert.ok(text.includes('&lt;img src=x onerror=&quot;window.__injected=1&quot;&gt;'), 'markup escaped');
      }
    }
  });

  async function openRetention(kind, name, loaded = true) {
    await open();
    await page.click('#tab-retention');
    await page.waitForFunction(() => document.querySelectorAll('#r-name option').length > 0);
    await page.selectOption('#r-kind', kind);
    await page.waitForFunction(() => document.querySelectorAll('#r-name option').length > 0);
    if (name) await page.selectOption('#r-name', name);
    if (loaded) await page.waitForFunction(() => document.getElementById('p-hourly').value !== '');
  }

  const policyShown = () => page.evaluate(() => Object.fromEntries(
    ['policyType', 'hourly', 'daily', 'weekly', 'monthly', 'yearly', 'recently']
      .map((k) => [k, Number(document.getElementById('p-' + k).value)])));

  async function statusIs(id, pattern) {
    await page.waitForFunction(([i, p]) => new RegExp(p).test(document.getElementById(i).textContent),
      [id, pattern.source]);
    return page.textContent('#' + id);
  }

  it('shows, edits and saves the policy and the time zone of a shared folder', async () => {
    await openRetention('Share', 'projects');
    assert.deepEqual(await policyShown(),
      { policyType: 0, hourly: 24, daily: 7, weekly: 4, monthly: 6, yearly: 1, recently: 10 }, 'the stored demo policy');
    assert.equal(await page.inputValue('#t-posixTz'), 'CET-1CEST,M3.5.0,M10.5.0/3');
    assert.equal(await page.textContent('#r-limit'), '256');

    await page.fill('#p-hourly', '12');
    await page.fill('#p-daily', '6');
    await page.click('#p-save');
    await statusIs('p-status', /^Saved\.$/);
    const target = { type: str('Share'), name: str('projects') };
    const stored = (await call(server, 'GET', RETENTION, 'get', target)).answer.data;
    assert.deepEqual([stored.hourly, stored.daily, stored.weekly, stored.recently], [12, 6, 4, 10]);

    await page.fill('#t-posixTz', 'UTC0');
    await page.click('#t-save');
    await statusIs('t-status', /^Saved\.$/);
    assert.equal((await call(server, 'GET', RETENTION, 'get_timezone', target)).answer.data.posixTz, 'UTC0');

    await page.click('#p-reload');
    await page.waitForFunction(() => document.getElementById('p-hourly').value === '12');
    assert.equal(await page.inputValue('#t-posixTz'), 'UTC0');
  });

  it('explains a refused policy and checks counts before sending', async () => {
    await openRetention('Share', 'media');
    await page.fill('#p-hourly', '300');
    await page.click('#p-save');
    const refusal = await statusIs('p-status', /error 1003/);
    assert.match(refusal, /add up to 304, more than the snapshot limit of 256 for this shared folder/);
    const stored = (await call(server, 'GET', RETENTION, 'get', { type: str('Share'), name: str('media') })).answer.data;
    assert.equal(stored.hourly, 12, 'nothing was stored');

    await page.fill('#p-hourly', '1.5');
    await page.click('#p-save');
    assert.equal(await statusIs('p-status', /whole number/), 'The hourly count must be a whole number.');
  });

  it('explains each error answer in a sentence', async () => {
    const cases = [
      { method: 'get', code: 1002, status: 'p-status', text: /^The stored retention policy of this shared folder cannot be read \(error 1002\)\.$/ },
      { method: 'get_timezone', code: 1002, status: 't-status', text: /^The stored time zone of this shared folder cannot be read \(error 1002\)\.$/ },
      { method: 'get', code: 105, status: 'p-status', text: /the appliance failed while handling the request \(error 105\)/ },
      { method: 'set', code: 1001, save: '#p-save', status: 'p-status', text: /a value is missing or is not of the right kind .*\(error 1001\)/ },
      { method: 'set', code: 1003, save: '#p-save', status: 'p-status', text: /exceeds the snapshot limit of this shared folder, or the appliance could not store it \(error 1003\)/ },
      { method: 'set_timezone', code: 1003, save: '#t-save', status: 't-status', text: /could not store the time zone \(error 1003\)/ },
      { method: 'set', code: 107, save: '#p-save', status: 'p-status', text: /module of the appliance could not be loaded \(error 107\)/ },
    ];
    for (const c of cases) {
      // The web API answers this one method with the error code.
      await page.route('**/webapi/entry.cgi**', (route) => {
        const request = route.request();
        const fields = request.method() === 'POST'
          ? new URLSearchParams(request.postData() || '')
          : new URL(request.url()).searchParams;
        if (fields.get('method') !== c.method) return route.continue();
        return route.fulfill({
          contentType: 'application/json; charset=utf-8',
          body: JSON.stringify({ success: false, error: { code: c.code } }),
        });
      });
      try {
        await openRetention('Share', 'projects', Boolean(c.save));
        if (c.save) await page.click(c.save);
        await statusIs(c.status, c.text);
      } catch (e) {
        throw new Error(`${c.method} answering ${c.code}: ${e.message}; shown: ` +
          JSON.stringify(await page.textContent('#' + c.status)));
      } finally {
        await page.unroute('**/webapi/entry.cgi**');
      }
    }
  });

  it('lists the LUNs of the registry with their default policy', async () => {
    await openRetention('Lun');
    const names = await page.$$eval('#r-name option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(names, ['lun-db01', 'lun-vm02']);
    assert.deepEqual(await policyShown(),
      { policyType: 0, hourly: 12, daily: 3, weekly: 1, monthly: 0, yearly: 0, recently: 256 });
    assert.equal(await page.inputValue('#t-posixTz'), '');
  });

  it('says so clearly when the web API cannot be reached', async () => {
    await page.route('**/webapi/entry.cgi**', (route) => route.abort('connectionrefused'));
    try {
      await page.goto(server.url);
      await page.waitForSelector('#banner:not([hidden])');
      assert.match(await page.textContent('#banner'), /The web API cannot be reached/);
      assert.match(await page.textContent('#log-rows'), /The log cannot be shown/);
    } finally {
      await page.unroute('**/webapi/entry.cgi**');
    }
  });

  it('clears the log only after the confirmation', async () => {
    await open();
    await page.click('#clear-log');
    await page.click('#confirm-clear-cancel');
    assert.equal((await list({ limit: 0 })).total, total, 'cancel keeps the log');

    await page.click('#clear-log');
    await page.click('#confirm-clear-ok');
    await rangeIs('0 of 0');
    assert.equal(await page.textContent('#log-rows'), 'No records match the filter.');
    assert.equal(await page.textContent('#count-error'), '0');
    assert.equal((await list({ limit: 0 })).total, 0, 'the log is empty');
  });
});

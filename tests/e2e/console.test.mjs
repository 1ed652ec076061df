// The web console in headless Chromium against servers with the demo state
// root that scripts/serve creates: the log tab pages, sorts, filters, keeps
// its view in the URL and downloads; the retention tab shows, checks, edits
// and saves policies and time zones and explains refusals; a lost web API,
// clearing the log, a slow appliance, an appliance in another time zone,
// accessibility and a narrow screen. Rows count only when a person would
// see them, and every web API answer the page receives must fit
// docs/openapi.yaml.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';

import {
  axeViolations, launch, openPage, requestFields, requestsDuring as requestsOf, visibleRows,
} from './lib/browser.mjs';
import { call, LOG, RETENTION, str } from './lib/http.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { decodePng, pixelStats } from './lib/png.mjs';
import { startServer, TEST_LOGIN, tool } from './lib/server.mjs';

const VIEW = { width: 1200, height: 640 };
const INJECTED_USER = '<img src=x onerror="window.__injected=1">';
const INJECTED_EVENT = 'Probe <script>window.__injected=2</script> & <b>bold</b>';
const levelWord = { err: 'Error', warn: 'Warning', info: 'Information' };
const asRow = (r) => [r.time, levelWord[r.level], r.user, r.event];
const formatCount = (n) => n.toLocaleString('en-US');

// Thirty records in the order of the log, in pairs of one time, with users
// and levels repeated so that every key has ties; users differ in case and
// beyond ASCII, so that they order by their bytes.
function sortFixture() {
  const t0 = Date.UTC(2024, 0, 1, 8, 0, 0) / 1000;
  const users = ['carol', 'alice', 'Alice', 'émile', 'bob'];
  const levels = ['info', 'warn', 'err', 'info', 'warn', 'info', 'err'];
  return Array.from({ length: 30 }, (_, i) => {
    const epoch = t0 + Math.floor(i / 2) * 60;
    return {
      epoch,
      time: new Date(epoch * 1000).toISOString().replace('T', ' ').replace(/\.\d+Z$/, '').replace(/-/g, '/'),
      level: levels[i % levels.length],
      user: users[(i * 3) % users.length],
      event: `Fixture record ${i + 1}.`,
    };
  });
}

// |records| (in the order of the log) by the text of |key|, compared as
// bytes; records whose keys are equal keep their place in the log, in the
// same direction: oldest first when ascending, newest first when
// descending.
function inLogOrder(records, key, ascending) {
  const placed = records.map((record, place) => ({ record, place }));
  placed.sort((a, b) => {
    const order = Buffer.compare(Buffer.from(a.record[key]), Buffer.from(b.record[key])) || a.place - b.place;
    return ascending ? order : -order;
  });
  return placed.map((p) => p.record);
}

// What the web API itself answers, to compare the page with.
const lister = (server) => async (params) => (await call(server, 'GET', LOG, 'list', params)).answer.data;

// Runs |body| with a page of its own in a new context of |browser|
// (|options| as for openPage), then asserts that it had no script error and
// no request or answer that docs/openapi.yaml refuses; the context is
// closed whatever happens.
async function inOwnPage(browser, options, body) {
  const { context, page, problems } = await openPage(browser, options);
  try {
    await body(page);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
}

// Waits until the range text is |text| (the table is drawn with it).
async function rangeIs(page, text) {
  await page.waitForFunction((t) => document.getElementById('page-range').textContent === t, text);
}

async function openConsole(page, server, query = '') {
  await page.goto(server.url + query);
  await page.waitForFunction(() => /of [\d,]+$/.test(document.getElementById('page-range').textContent) &&
    document.getElementById('log-table').getAttribute('aria-busy') === 'false');
}

// The epoch of local time |text| under |tz|, as the C library counts it.
function libcEpoch(tz, text) {
  return Number(execFileSync('date', ['-d', text, '+%s'], { env: { ...process.env, TZ: tz } }).toString());
}

describe('web console in Chromium', () => {
  let server;
  let browser;
  let page;
  let problems;
  let downloads;
  let total;
  let list;

  before(async () => {
    server = await startServer();
    list = lister(server);
    // One record with markup in it, older than the demo records.
    const oldest = (await list({ sort_dir: str('ASC'), limit: 1 })).log_list[0];
    const epoch = Math.floor(Date.parse(oldest.time.replace(/\//g, '-').replace(' ', 'T') + 'Z') / 1000) - 60;
    await server.tool(['log', 'add', 'err', INJECTED_USER, INJECTED_EVENT, '--time', String(epoch)]);
    // A shared folder whose name is also a JSON number.
    await server.tool(['target', 'add', 'Share', '2024']);
    total = (await list({ limit: 0 })).total;

    downloads = mkdtempSync(join(tmpdir(), 'qumo-e2e-downloads-'));
    browser = await launch();
    ({ page, problems } = await openPage(browser, { viewport: VIEW, acceptDownloads: true }));
  });

  afterEach(() => {
    assert.deepEqual(problems.splice(0), [], 'no script errors, and every answer fits docs/openapi.yaml');
  });

  after(async () => {
    if (browser) await browser.close();
    if (downloads) rmSync(downloads, { recursive: true, force: true });
    if (server) await server.stop();
  });

  const open = (query) => openConsole(page, server, query);
  const range = () => page.textContent('#page-range');

  it('shows the newest page of the demo log, visibly, with its level counts and time zone', async () => {
    await open();
    await rangeIs(page, `records 1–25 of ${total}`);
    const api = await list({ limit: 25 });
    assert.deepEqual(await visibleRows(page), api.log_list.map(asRow), 'the rows are the newest page');
    const shown = {
      info_count: await page.textContent('#count-info'),
      warn_count: await page.textContent('#count-warn'),
      error_count: await page.textContent('#count-error'),
    };
    assert.deepEqual(shown, {
      info_count: formatCount(api.info_count), warn_count: formatCount(api.warn_count), error_count: formatCount(api.error_count),
    });
    assert.ok(api.info_count > 0 && api.warn_count > 0 && api.error_count > 0, 'all three levels in the demo');
    assert.ok(total >= 300, `a few hundred demo records, not ${total}`);
    assert.equal(await page.innerText('#log-table th[data-key="time"]'), 'Time\n(UTC)', 'the zone beside the times');
    assert.match(await page.innerText('#log-table caption'), /appliance's time zone \(beside Time\)/);
    assert.equal((await page.innerText('#panel-log')).split('UTC').length - 1, 1, 'the zone named once in the view');

    // Ten rows, so that the pager shows too.
    await page.selectOption('#page-size', '10');
    await rangeIs(page, `records 1–10 of ${total}`);
    await page.evaluate(() => window.scrollTo(0, 0));
    const png = await page.screenshot();
    const target = process.env.QUMO_E2E_SCREENSHOT || join(downloads, 'console.png');
    writeFileSync(target, png);
    const image = decodePng(png);
    assert.deepEqual([image.width, image.height], [VIEW.width, VIEW.height], 'the screenshot has the viewport size');
    const stats = pixelStats(image);
    assert.ok(stats.colours > 50, `a page with text and colour, not ${stats.colours} colours`);
    assert.ok(stats.deviation > 10, `brightness varies across the page (deviation ${stats.deviation.toFixed(1)})`);
    assert.equal((await visibleRows(page)).length, 10);
  });

  it('pages forward and back and changes the page size', async () => {
    await open();
    await page.click('#page-next');
    await rangeIs(page, `records 26–50 of ${total}`);
    assert.deepEqual(await visibleRows(page), (await list({ offset: 25, limit: 25 })).log_list.map(asRow), 'page 2');
    await page.click('#page-prev');
    await rangeIs(page, `records 1–25 of ${total}`);
    assert.equal(await page.isDisabled('#page-prev'), true, 'no page before the first');

    await page.selectOption('#page-size', '100');
    await rangeIs(page, `records 1–100 of ${total}`);
    for (let i = 0; i < 20 && !(await page.isDisabled('#page-next')); i++) {
      const before = await range();
      await page.click('#page-next');
      await page.waitForFunction((t) => document.getElementById('page-range').textContent !== t, before);
    }
    const lastStart = Math.floor((total - 1) / 100) * 100 + 1;
    await rangeIs(page, `records ${lastStart}–${total} of ${total}`);
    assert.deepEqual(await visibleRows(page), (await list({ offset: lastStart - 1, limit: 100 })).log_list.map(asRow),
      'the last page holds the rest');
  });

  it('sorts by clicking a column heading, ascending and descending, equal keys in their place in the log', async () => {
    // A log of the test's own, with equal times, users and levels, whose
    // every order the test works out itself.
    const fixture = sortFixture();
    const own = await startServer({
      prepare: (root) => tool(root, ['log', 'import', '-'],
        fixture.map((r) => [r.level, r.epoch, r.user, r.event].join('\t')).join('\n') + '\n'),
    });
    try {
      await inOwnPage(browser, { viewport: VIEW }, async (p) => {
        await openConsole(p, own);
        const heading = (key) => `#log-table th[data-key="${key}"]`;
        const cases = [
          { key: 'time', sort: 'ascending' },
          { key: 'time', sort: 'descending' },
          { key: 'user', sort: 'ascending' },
          { key: 'user', sort: 'descending' },
          { key: 'level', sort: 'ascending' },
        ];
        for (const c of cases) {
          await p.click(`${heading(c.key)} button`);
          await p.waitForSelector(`${heading(c.key)}[aria-sort="${c.sort}"]`);
          await p.waitForSelector('#log-table[aria-busy="false"]');
          const expected = inLogOrder(fixture, c.key, c.sort === 'ascending').slice(0, 25).map(asRow);
          assert.deepEqual(await visibleRows(p), expected, `${c.key} ${c.sort}`);
        }
      });
    } finally {
      await own.stop();
    }
  });

  it('filters by level, keyword and date range, tells no match from an empty log, and escapes what it shows', async () => {
    await open();
    await page.uncheck('#f-level-1');
    await page.uncheck('#f-level-2');
    const errors = await list({ loglevel: str('3'), limit: 0 });
    await rangeIs(page, `records 1–25 of ${errors.total}`);
    assert.deepEqual(new Set((await visibleRows(page)).map((r) => r[1])), new Set(['Error']), 'only errors');
    assert.equal(await page.textContent('#count-info'), '0');
    assert.equal(await page.textContent('#count-warn'), '0');
    assert.equal(await page.textContent('#count-error'), String(errors.total));
    assert.equal(await page.isDisabled('#f-level-3'), true, 'the last chosen level cannot be cleared');

    await page.fill('#f-keyword', 'LUN-DB01');
    await page.click('#f-apply');
    const keyed = await list({ loglevel: str('3'), keyword: str('LUN-DB01') });
    await rangeIs(page, `records 1–${Math.min(25, keyed.total)} of ${keyed.total}`);
    assert.ok(keyed.total > 0, 'the demo has errors about lun-db01');
    assert.deepEqual(await visibleRows(page), keyed.log_list.slice(0, 25).map(asRow));

    await page.fill('#f-keyword', 'no such text anywhere');
    await page.click('#f-apply');
    await rangeIs(page, '0 records');
    assert.deepEqual(await visibleRows(page), [['No record matches the filter.']]);

    await page.click('#f-reset');
    await rangeIs(page, `records 1–25 of ${total}`);

    // One calendar day taken from the middle of the log.
    const middle = (await list({ offset: Math.floor(total / 2), limit: 1 })).log_list[0];
    const day = middle.time.slice(0, 10).replace(/\//g, '-');
    await page.fill('#f-from', day);
    await page.fill('#f-to', day);
    await page.click('#f-apply');
    const from = Date.parse(day + 'T00:00:00Z') / 1000;
    const dated = await list({ datefrom: from, dateto: from + 86399, limit: 25 });
    await rangeIs(page, `records 1–${dated.log_list.length} of ${dated.total}`);
    const shown = await visibleRows(page);
    assert.deepEqual(shown, dated.log_list.map(asRow));
    assert.ok(shown.every((r) => r[0].startsWith(middle.time.slice(0, 10))), 'only that day');

    await page.click('#f-reset');
    await page.fill('#f-keyword', 'onerror');
    await page.click('#f-apply');
    await rangeIs(page, 'records 1–1 of 1');
    assert.deepEqual((await visibleRows(page))[0].slice(1), ['Error', INJECTED_USER, INJECTED_EVENT], 'markup shown as text');
    assert.equal(await page.evaluate(() => window.__injected), undefined, 'no script of the data ran');
    assert.equal(await page.$$eval('#log-rows img, #log-rows script, #log-rows b', (e) => e.length), 0);
  });

  it('keeps the view in the URL: back and forward through three views, reload and a pasted link', async () => {
    await open();
    const views = [
      { url: '', params: { limit: 25 } },
      { url: '?page=2', params: { offset: 25, limit: 25 } },
      { url: '?sort=user&dir=ASC', params: { sort_by: str('user'), sort_dir: str('ASC'), limit: 25 } },
    ];
    const expect = async (i, how) => {
      const v = views[i];
      await page.waitForFunction((u) => location.search === u, v.url);
      await page.waitForSelector('#log-table[aria-busy="false"]');
      const api = (await list(v.params)).log_list.map(asRow);
      const shown = await visibleRows(page);
      if (i === 2) assert.deepEqual(shown.map((r) => r[2]), api.map((r) => r[2]), `view ${i + 1} ${how}`);
      else assert.deepEqual(shown, api, `view ${i + 1} ${how}`);
    };
    await expect(0, 'at the start');
    await page.click('#page-next');
    await expect(1, 'after Next');
    await page.click('#log-table th[data-key="user"] button');
    await expect(2, 'after sorting');
    await page.goBack();
    await expect(1, 'back');
    await page.goBack();
    await expect(0, 'back again');
    await page.goForward();
    await expect(1, 'forward');
    await page.reload();
    await expect(1, 'reloaded');

    await open('?levels=3&q=LUN-DB01&size=10');
    const keyed = await list({ loglevel: str('3'), keyword: str('LUN-DB01'), limit: 10 });
    assert.deepEqual(await visibleRows(page), keyed.log_list.map(asRow), 'a pasted link');
    assert.equal(await page.inputValue('#f-keyword'), 'LUN-DB01');
    assert.equal(await page.isChecked('#f-level-1'), false);
    assert.equal(await page.inputValue('#page-size'), '10');
  });

  it('downloads the export as CSV and as HTML with the current filters', async () => {
    await open();
    await page.uncheck('#f-level-1');
    await page.uncheck('#f-level-2');
    const errors = await list({ loglevel: str('3') });
    await rangeIs(page, `records 1–25 of ${errors.total}`);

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

  it('moves between the tabs with the arrow keys', async () => {
    await open();
    await page.focus('#tab-log');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#panel-retention:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-retention');
    assert.equal(await page.getAttribute('#tab-retention', 'aria-selected'), 'true');
    assert.equal(await page.isHidden('#panel-log'), true);
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#panel-log:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-log', 'the keys wrap around');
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

  const requestsDuring = (method, action) => requestsOf(page, method, action);

  const stored = async (method, name) =>
    (await call(server, 'GET', RETENTION, method, { type: str('Share'), name: str(name) })).answer.data;

  it('shows, edits and saves the policy and the time zone of a shared folder', async () => {
    await openRetention('Share', 'projects');
    assert.deepEqual(await policyShown(),
      { policyType: 0, hourly: 24, daily: 7, weekly: 4, monthly: 6, yearly: 1, recently: 10 }, 'the stored demo policy');
    assert.equal(await page.inputValue('#t-posixTz'), 'CET-1CEST,M3.5.0,M10.5.0/3');
    assert.equal(await page.textContent('#r-limit'), '256');

    await page.fill('#p-hourly', '12');
    await page.fill('#p-daily', '6');
    await page.click('#p-save');
    await statusIs('p-status', /^Saved the policy\.$/);
    const policy = await stored('get', 'projects');
    assert.deepEqual([policy.hourly, policy.daily, policy.weekly, policy.recently], [12, 6, 4, 10]);

    await page.fill('#t-posixTz', 'UTC0');
    await page.click('#p-save');
    await statusIs('p-status', /^Saved the time zone\.$/);
    assert.equal((await stored('get_timezone', 'projects')).posixTz, 'UTC0');

    await page.click('#p-reload');
    await page.waitForFunction(() => document.getElementById('p-hourly').value === '12');
    assert.equal(await page.inputValue('#t-posixTz'), 'UTC0');
  });

  it('chooses a time zone from the machine\'s zones and saves it by its name', async () => {
    await openRetention('Share', 'media');
    await page.selectOption('#t-zone', 'America/New_York');
    assert.equal(await page.inputValue('#t-posixTz'), 'America/New_York');
    assert.match(await page.$eval('#t-zone', (s) => s.selectedOptions[0].textContent),
      /^America\/New York \(UTC-0[45]:00 E[DS]T\)$/, 'the zone with its offset now');
    await page.click('#p-save');
    await statusIs('p-status', /^Saved the time zone\.$/);
    assert.equal((await stored('get_timezone', 'media')).posixTz, 'America/New_York');
  });

  it('checks counts and time zones before sending, and manages a share named 2024', async () => {
    const cases = [
      { name: 'a negative count', field: '#p-hourly', value: '-5', status: 'p-status', save: '#p-save', method: 'set',
        text: /^The hourly count cannot be below zero\.$/ },
      { name: 'a count that is no whole number', field: '#p-daily', value: '1.5', status: 'p-status', save: '#p-save', method: 'set',
        text: /^The daily count must be a whole number\.$/ },
      { name: 'an invalid time zone', field: '#t-posixTz', value: 'not a zone!!', status: 't-status', save: '#p-save', method: 'set_timezone',
        text: /^"not a zone!!" is not a time zone of this machine nor a POSIX TZ text such as CET-1CEST,M3\.5\.0,M10\.5\.0\/3; the snapshots below are still counted in the stored time zone, /, statusOfSave: /^Nothing was saved: the time zone typed cannot be used\.$/ },
    ];
    for (const c of cases) {
      await openRetention('Share', 'media');
      const before = [await stored('get', 'media'), await stored('get_timezone', 'media')];
      await page.fill(c.field, c.value);
      const sent = await requestsDuring(c.method, async () => {
        await page.click(c.save);
        await statusIs(c.status, c.text);
        if (c.statusOfSave) await statusIs('p-status', c.statusOfSave);
      });
      assert.deepEqual(sent, [], `${c.name}: nothing is sent`);
      assert.equal(await page.getAttribute(c.field, 'aria-invalid'), 'true', `${c.name}: the field is marked`);
      assert.equal(await page.evaluate(() => document.activeElement.id), c.field.slice(1), `${c.name}: the field has the focus`);
      assert.deepEqual([await stored('get', 'media'), await stored('get_timezone', 'media')], before, `${c.name}: nothing stored`);
    }

    await openRetention('Share', '2024');
    await page.fill('#p-hourly', '5');
    const sent = await requestsDuring('set', async () => {
      await page.click('#p-save');
      await statusIs('p-status', /^Saved the policy\.$/);
    });
    assert.equal(sent.length, 1);
    assert.equal(sent[0].get('name'), '"2024"', 'the name goes as a JSON string');
    assert.equal(sent[0].get('hourly'), '5', 'a count goes as a JSON integer');
    const policy = await stored('get', '2024');
    assert.deepEqual([policy.prefix, policy.name, policy.hourly], ['Share#', '2024', 5]);
  });

  it('asks in its own dialog before unsaved edits are lost, and keeps the target in the URL', async () => {
    const dialogs = [];
    const native = (d) => dialogs.push(d.type());
    page.on('dialog', native);
    try {
      await openRetention('Share', 'projects');
      await page.fill('#p-hourly', '99');
      await page.selectOption('#r-name', 'media');
      await page.waitForSelector('#confirm[open]');
      assert.match(await page.textContent('#confirm-text'), /not saved/);
      await page.click('#confirm-cancel');
      await page.waitForFunction(() => !document.getElementById('confirm').open);
      assert.equal(await page.inputValue('#r-name'), 'projects', 'the target shown stays chosen');
      assert.equal(await page.inputValue('#p-hourly'), '99', 'kept after declining');

      await page.selectOption('#r-kind', 'Lun');
      await page.waitForSelector('#confirm[open]');
      await page.click('#confirm-ok');
      await page.waitForFunction(() => document.getElementById('p-hourly').value === '12');
      assert.equal(await page.inputValue('#r-name'), 'lun-db01', 'the other target after agreeing');
      await page.waitForFunction(() => new URLSearchParams(location.search).get('target') === 'lun-db01');

      // Nothing changed: no question; and a reload shows the same target.
      await page.selectOption('#r-name', 'lun-vm02');
      await page.waitForFunction(() => new URLSearchParams(location.search).get('target') === 'lun-vm02');
      assert.equal(await page.isVisible('#confirm'), false);
      await page.reload();
      await page.waitForFunction(() => document.getElementById('p-hourly').value !== '');
      assert.deepEqual([await page.inputValue('#r-kind'), await page.inputValue('#r-name')], ['Lun', 'lun-vm02']);
      assert.deepEqual(dialogs, [], 'no dialog of the browser');
    } finally {
      page.off('dialog', native);
    }
  });

  it('refuses a policy over the limit before sending it', async () => {
    await openRetention('Share', 'media');
    await page.fill('#p-hourly', '300');
    const sent = await requestsDuring('set', async () => {
      await page.click('#p-save');
      await statusIs('p-status', /^Not saved: /);
    });
    assert.deepEqual(sent, [], 'nothing sent');
    assert.equal(await page.textContent('#p-status'), 'Not saved: the hourly, daily, weekly, monthly and yearly ' +
      'counts add up to 304, more than the limit of 256 snapshots of a shared folder. Lower them; nothing was sent.');
    assert.equal((await stored('get', 'media')).hourly, 12, 'nothing was stored');
  });

  // The web API answers |method| with the error |code| while |action| runs.
  async function withError(method, code, action) {
    await page.route('**/webapi/entry.cgi**', (route) => {
      if (requestFields(route.request()).get('method') !== method) return route.continue();
      return route.fulfill({
        contentType: 'application/json; charset=utf-8',
        body: JSON.stringify({ success: false, error: { code } }),
      });
    });
    try {
      await action();
    } finally {
      await page.unroute('**/webapi/entry.cgi**');
    }
  }

  it('explains each error answer of the retention methods in a sentence, and saves nothing after a failed load', async () => {
    const cases = [
      { method: 'get', code: 1002, status: 'p-status', off: '#p-hourly', on: '#t-posixTz', text: /^The stored retention policy of this shared folder cannot be read \(error 1002\)\.$/ },
      { method: 'get_timezone', code: 1002, status: 't-status', off: '#t-posixTz', on: '#p-hourly', text: /^The stored time zone of this shared folder cannot be read \(error 1002\)\.$/ },
      { method: 'get', code: 105, status: 'p-status', off: '#p-hourly', on: '#t-posixTz', text: /the appliance failed while handling the request \(error 105\)/ },
      { method: 'set', code: 1001, edit: ['#p-hourly', '5'], status: 'p-status', text: /a value is missing or is not of the right type \(error 1001\)/ },
      { method: 'set', code: 1003, edit: ['#p-hourly', '5'], status: 'p-status', text: /exceeds the snapshot limit of this shared folder, or the appliance could not store it \(error 1003\)/ },
      { method: 'set_timezone', code: 1003, edit: ['#t-posixTz', 'Asia/Tokyo'], status: 'p-status', text: /^The appliance could not store the time zone \(error 1003\)\.$/ },
      { method: 'set', code: 107, edit: ['#p-hourly', '5'], status: 'p-status', text: /module of the appliance could not be loaded \(error 107\)/ },
      { method: 'set', code: 110, edit: ['#p-hourly', '5'], status: 'p-status', text: /the appliance is busy with other log requests; try again in a moment \(error 110\)/ },
      { method: 'set', code: 199, edit: ['#p-hourly', '5'], status: 'p-status', text: /the appliance's web API failed \(error 199\)/ },
    ];
    for (const c of cases) {
      await withError(c.method, c.code, async () => {
        try {
          await openRetention('Share', 'projects', Boolean(c.edit));
          if (c.edit) {
            await page.fill(...c.edit);
            await page.click('#p-save');
          }
          await statusIs(c.status, c.text);
          if (c.off) {
            await page.waitForFunction((id) => document.getElementById(id).disabled, c.off.slice(1));
            assert.equal(await page.isDisabled(c.on), false, `${c.method} ${c.code}: the other part can still be edited`);
            assert.equal(await page.isDisabled('#p-save'), false, `${c.method} ${c.code}: Save stays for that part`);
          }
        } catch (e) {
          throw new Error(`${c.method} answering ${c.code}: ${e.message}; shown: ` +
            JSON.stringify(await page.textContent('#' + c.status)));
        }
      });
    }
  });

  it('explains a log store that cannot be read or cleared', async () => {
    await withError('list', 1002, async () => {
      await page.goto(server.url);
      await page.waitForSelector('#log-rows td.error');
      assert.deepEqual(await visibleRows(page), ['The log cannot be shown. The appliance cannot read its log store, so no ' +
        'record can be shown; the records are not lost by this (error 1002).'].map((t) => [t]));
      assert.equal(await page.isHidden('#banner'), true, 'one message');
    });
    await open();
    await withError('clear', 1003, async () => {
      await page.click('#clear-log');
      await page.click('#confirm-ok');
      await page.waitForSelector('#banner:not([hidden])');
      assert.equal(await page.innerText('#banner-text'), 'The log was not cleared. The appliance could not clear its ' +
        'log store; every record is still there (error 1003).');
    });
    await rangeIs(page, `records 1–25 of ${total}`);
  });

  it('writes large counts with thousands separators', async () => {
    await page.route('**/webapi/entry.cgi**', (route) => route.fulfill({
      contentType: 'application/json; charset=utf-8',
      body: JSON.stringify({
        success: true,
        data: {
          log_list: [{ time: '2026/01/02 03:04:05', user: 'u', event: 'e', log_type: 'drlog', level: 'warn' }],
          total: 1234567, offset: 1, info_count: 1000000, warn_count: 234000, error_count: 567,
        },
      }),
    }));
    try {
      await page.goto(server.url);
      await rangeIs(page, 'records 1–1 of 1,234,567');
      assert.deepEqual([await page.textContent('#count-info'), await page.textContent('#count-warn'),
        await page.textContent('#count-error')], ['1,000,000', '234,000', '567']);
    } finally {
      await page.unroute('**/webapi/entry.cgi**');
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

  it('says once when the web API cannot be reached, and retries', async () => {
    await page.route('**/webapi/entry.cgi**', (route) => route.abort('connectionrefused'));
    try {
      await page.goto(server.url);
      await page.waitForSelector('#banner:not([hidden])');
      assert.match(await page.innerText('#banner-text'), /^The console's server cannot be reached\. Check that it is running/);
      assert.equal(await page.isVisible('#banner-retry'), true);
      assert.equal(await page.$$eval('#log-rows tr', (r) => r.length), 0, 'no second message in the table');
    } finally {
      await page.unroute('**/webapi/entry.cgi**');
    }
    await page.click('#banner-retry');
    await rangeIs(page, `records 1–25 of ${total}`);
    assert.equal(await page.isHidden('#banner'), true);
    assert.equal((await visibleRows(page)).length, 25);
  });

  // The elements the Tab key reaches, each with whether its focus shows.
  async function focusRing() {
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const seen = [];
    for (let i = 0; i < 120; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const style = getComputedStyle(el);
        const ring = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
        return { id: el.id || el.tagName + ':' + el.textContent.trim().slice(0, 20), ring };
      });
      if (!focused) break;
      // A date field takes several presses, one per part.
      if (seen.length && seen[seen.length - 1].id === focused.id) continue;
      if (seen.some((f) => f.id === focused.id)) break;
      seen.push(focused);
    }
    return seen;
  }

  it('has no accessibility violations on either tab, and shows where the focus is', async () => {
    await open();
    assert.deepEqual(await axeViolations(page), [], 'the log tab');
    let ring = await focusRing();
    assert.ok(ring.length > 15, `the log tab's controls take the focus (${ring.length})`);
    assert.deepEqual(ring.filter((f) => !f.ring).map((f) => f.id), [], 'focus visible on the log tab');
    await page.click('#tab-retention');
    await page.waitForFunction(() => document.getElementById('p-hourly').value !== '');
    assert.deepEqual(await axeViolations(page), [], 'the retention tab');
    ring = await focusRing();
    assert.ok(ring.length > 10, `the retention tab's controls take the focus (${ring.length})`);
    assert.deepEqual(ring.filter((f) => !f.ring).map((f) => f.id), [], 'focus visible on the retention tab');
  });

  it('fits 420 px and 1280 px: nothing sticks out, is clipped or broken inside a word or number', async () => {
    for (const width of [420, 1280]) {
      await inOwnPage(browser, { viewport: { width, height: 900 } }, async (p) => {
        await openConsole(p, server, '?size=10');
        const png = await p.screenshot({ fullPage: true });
        writeFileSync(join(downloads, `console-${width}.png`), png);
        assert.equal(decodePng(png).width, width);
        assert.deepEqual(await layoutProblems(p), [], `the log tab at ${width} px`);
        assert.deepEqual(await visibleRows(p), (await list({ limit: 10 })).log_list.map(asRow));
        // A time stays whole on one line, or breaks only between its date and its time of day.
        const breaks = await p.$$eval('#log-rows td.time', (tds) => tds.map((td) => td.children.length));
        assert.ok(breaks.every((n) => n === 2), 'each time is its date and its time of day');
        await p.click('#clear-log');
        await p.waitForSelector('#confirm[open]');
        assert.deepEqual(await layoutProblems(p, '#confirm'), [], `the dialog at ${width} px`);
        await p.click('#confirm-cancel');
        await p.click('#tab-retention');
        await p.selectOption('#r-name', 'projects');
        await p.waitForFunction(() => document.querySelectorAll('#s-list li').length > 0);
        writeFileSync(join(downloads, `console-retention-${width}.png`), await p.screenshot({ fullPage: true }));
        assert.deepEqual(await layoutProblems(p), [], `the retention tab at ${width} px`);
      });
    }
  });

  it('goes to the first, the last and a typed page, and says which records it shows', async () => {
    await open('?size=10');
    const pages = Math.ceil(total / 10);
    assert.equal(await page.textContent('#page-count'), `of ${pages}`);
    await page.click('#page-last');
    const lastStart = (pages - 1) * 10;
    await rangeIs(page, `records ${lastStart + 1}–${total} of ${total}`);
    assert.deepEqual(await visibleRows(page), (await list({ offset: lastStart, limit: 10 })).log_list.map(asRow));
    assert.equal(await page.isDisabled('#page-next'), true);
    assert.equal(await page.isDisabled('#page-last'), true);
    await page.click('#page-first');
    await rangeIs(page, `records 1–10 of ${total}`);
    await page.fill('#page-number', '7');
    await page.press('#page-number', 'Enter');
    await rangeIs(page, `records 61–70 of ${total}`);
    assert.equal(new URL(page.url()).searchParams.get('page'), '7');
    assert.deepEqual(await visibleRows(page), (await list({ offset: 60, limit: 10 })).log_list.map(asRow));
    // A page past the end shows the last one.
    await page.fill('#page-number', '99999');
    await page.press('#page-number', 'Enter');
    await rangeIs(page, `records ${lastStart + 1}–${total} of ${total}`);
  });

  it('toggles a level with its chip, and says why the last level cannot be cleared', async () => {
    await open();
    await page.click('#chip-1');
    const noInfo = await list({ loglevel: str('2,3'), limit: 25 });
    await rangeIs(page, `records 1–25 of ${noInfo.total}`);
    assert.deepEqual(await visibleRows(page), noInfo.log_list.map(asRow));
    assert.equal(await page.getAttribute('#chip-1', 'aria-pressed'), 'false');
    assert.equal(await page.isChecked('#f-level-1'), false, 'the checkbox follows the chip');
    assert.equal(new URL(page.url()).searchParams.get('levels'), '23');
    await page.click('#chip-2');
    const errors = await list({ loglevel: str('3'), limit: 25 });
    await rangeIs(page, `records 1–25 of ${errors.total}`);
    assert.equal(await page.getAttribute('#chip-3', 'aria-disabled'), 'true');
    assert.match(await page.getAttribute('#chip-3', 'title'), /At least one level stays chosen/);
    assert.match(await page.getAttribute('#f-level-3', 'title'), /At least one level stays chosen/);
    assert.equal(await page.isVisible('#f-levels-help'), true, 'the reason is shown beside the boxes too');
    await page.click('#chip-3', { force: true });
    assert.equal(await page.getAttribute('#chip-3', 'aria-pressed'), 'true', 'the last level stays');
    await page.click('#chip-1');
    const infoAndErrors = await list({ loglevel: str('1,3'), limit: 25 });
    await rangeIs(page, `records 1–25 of ${infoAndErrors.total}`);
    assert.equal(await page.isVisible('#f-levels-help'), false);
  });

  it('marks the keyword in the rows, and sends a long keyword in the body', async () => {
    await open('?q=lun-db01');
    const keyed = await list({ keyword: str('lun-db01'), limit: 25 });
    await rangeIs(page, `records 1–${Math.min(25, keyed.total)} of ${keyed.total}`);
    const marks = await page.$$eval('#log-rows mark', (m) => m.map((x) => x.textContent));
    assert.ok(marks.length >= Math.min(25, keyed.total), 'a mark in each row');
    assert.ok(marks.every((m) => m.toUpperCase() === 'LUN-DB01'), `the keyword is marked, whatever its case: ${marks}`);

    // A keyword of 16 KB: too long for the web server's request line, taken in a body.
    const long = 'x'.repeat(16384);
    const sent = await requestsDuring('list', async () => {
      await page.fill('#f-keyword', long);
      await page.click('#f-apply');
      await rangeIs(page, '0 records');
    });
    assert.equal(sent.length, 1);
    assert.equal(sent[0].get('keyword'), JSON.stringify(long));
    assert.deepEqual(await visibleRows(page), [['No record matches the filter.']]);
  });

  it('refuses an impossible date of a link with a sentence, and flags From after To at the fields', async () => {
    const sent = await requestsDuring('list', async () => {
      await page.goto(server.url + '?from=2026-13-45');
      await page.waitForSelector('#log-rows td.error');
    });
    assert.deepEqual(sent, [], 'nothing is asked for');
    const [[text]] = await visibleRows(page);
    assert.match(text, /^The From time "2026-13-45" is not a date of the calendar/);
    assert.equal(await page.getAttribute('#f-from', 'aria-invalid'), 'true');
    assert.equal(new URL(page.url()).searchParams.get('from'), '2026-13-45', 'the link is kept as it was');

    await open();
    await page.fill('#f-from', '2026-03-02');
    await page.fill('#f-to', '2026-03-01');
    const none = await requestsDuring('list', async () => {
      await page.click('#f-apply');
      await page.waitForSelector('#f-to[aria-invalid="true"]');
    });
    assert.deepEqual(none, [], 'From after To is not sent');
    assert.match(await page.textContent('#f-time-note'), /From is later than To/);
    assert.equal(await page.getAttribute('#f-from', 'aria-invalid'), null);
    await page.fill('#f-to', '2026-03-02');
    await page.click('#f-apply');
    await page.waitForFunction(() => new URLSearchParams(location.search).get('to') === '2026-03-02');
    assert.equal(await page.getAttribute('#f-to', 'aria-invalid'), null);
  });

  // Runs |body| on a page whose clock the test holds, running from a
  // minute before the epoch |at| (seconds), so that it can be paused at |at|.
  const inPageAt = (at, body) => inOwnPage(browser, { viewport: VIEW }, async (p) => {
    await p.clock.install({ time: (at - 60) * 1000 });
    await body(p);
  });

  it('filters by a preset range and by a time of day, as the web API does for the same bounds', async () => {
    const newest = (await list({ limit: 1 })).log_list[0];
    const epochOf = (time) => Date.parse(time.replace(/\//g, '-').replace(' ', 'T') + 'Z') / 1000;
    const now = epochOf(newest.time) + 1800;
    await inPageAt(now, async (p) => {
      await openConsole(p, server);
      await p.clock.pauseAt(now * 1000);
      for (const [range, seconds] of [['1h', 3600], ['24h', 86400], ['7d', 7 * 86400]]) {
        await p.selectOption('#f-range', range);
        const api = await list({ datefrom: now - seconds, limit: 25 });
        assert.ok(api.total > 0, `${range}: records in the range`);
        await rangeIs(p, `records 1–${Math.min(25, api.total)} of ${api.total}`);
        assert.deepEqual(await visibleRows(p), api.log_list.map(asRow), range);
        assert.equal(new URL(p.url()).searchParams.get('range'), range);
      }
      await p.selectOption('#f-range', '');
      await rangeIs(p, `records 1–25 of ${total}`);

      // From 10:30 to 14:00 of the day before the newest record; To takes its whole minute.
      const day = new Date((now - 86400) * 1000).toISOString().slice(0, 10);
      await p.fill('#f-from', day);
      await p.fill('#f-from-time', '10:30');
      await p.fill('#f-to', day);
      await p.fill('#f-to-time', '14:00');
      await p.click('#f-apply');
      const start = Date.parse(day + 'T10:30:00Z') / 1000;
      const api = await list({ datefrom: start, dateto: start + 3.5 * 3600 + 59, limit: 25 });
      await rangeIs(p, api.total ? `records 1–${api.log_list.length} of ${api.total}` : '0 records');
      const rows = await visibleRows(p);
      assert.deepEqual(rows, api.total ? api.log_list.map(asRow) : [['No record matches the filter.']]);
      assert.equal(new URL(p.url()).searchParams.get('from'), `${day}T10:30`);
      assert.equal(new URL(p.url()).searchParams.get('to'), `${day}T14:00`);
      assert.ok(rows.every((r) => r.length === 1 || (r[0] >= `${day.replace(/-/g, '/')} 10:30:00` &&
        r[0] <= `${day.replace(/-/g, '/')} 14:00:59`)), 'only times of that part of the day');
    });
  });

  it('refreshes the first page every 10 seconds when asked, marks new records, and pauses while hidden', async () => {
    await inPageAt(Math.floor(Date.now() / 1000) + 60, async (p) => {
      await openConsole(p, server, '?page=2');
      assert.equal(await p.isDisabled('#live'), true, 'not on the second page');
      assert.match(await p.textContent('#live-help'), /Only on the first page/);
      await p.click('#page-first');
      await rangeIs(p, `records 1–25 of ${total}`);
      assert.equal(await p.isChecked('#live'), false, 'off by default');
      await p.check('#live');
      await p.waitForFunction(() => new URLSearchParams(location.search).get('live') === '1');

      await server.tool(['log', 'add', 'warn', 'live-probe', 'A record added while the page is shown.']);
      total += 1;
      await p.clock.fastForward(10000);
      await rangeIs(p, `records 1–25 of ${total}`);
      const marked = await p.$$eval('#log-rows tr.new', (trs) => trs.map((tr) => tr.cells[2].textContent));
      assert.deepEqual(marked, ['live-probe'], 'the new record is marked');
      assert.equal(await p.textContent('#live-status'), '1 new record.');
      assert.deepEqual((await visibleRows(p)).slice(0, 1), (await list({ limit: 1 })).log_list.map(asRow));

      // Hidden, it waits; shown again, it refreshes at once.
      await p.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await p.waitForFunction(() => /Paused/.test(document.getElementById('live-help').textContent));
      await server.tool(['log', 'add', 'info', 'live-probe-2', 'Another record.']);
      total += 1;
      await p.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await rangeIs(p, `records 1–25 of ${total}`);
      assert.deepEqual(await p.$$eval('#log-rows tr.new', (trs) => trs.map((tr) => tr.cells[2].textContent)),
        ['live-probe-2']);
    });
  });

  it('clears the log only after the confirmation, leaving the record of who cleared it', async () => {
    await open();
    await page.click('#clear-log');
    await page.click('#confirm-cancel');
    assert.equal((await list({ limit: 0 })).total, total, 'cancel keeps the log');

    await page.click('#clear-log');
    await page.click('#confirm-ok');
    await rangeIs(page, 'records 1–1 of 1');
    const left = (await list({})).log_list;
    assert.deepEqual(left.map((r) => [r.level, r.user, r.event]),
      [['warn', TEST_LOGIN.username, 'The disaster-recovery log was cleared.']], 'the clear\'s own record, of the account logged in');
    assert.deepEqual(await visibleRows(page), left.map(asRow));
    assert.equal(await page.textContent('#count-error'), '0');
    assert.equal(await page.textContent('#count-warn'), '1');
  });
});

// A server started with |env| and a browser, for the tests of one describe
// block: the returned object holds both once its before hook has run.
function serverAndBrowser(env) {
  const held = { server: null, browser: null };
  before(async () => {
    held.server = await startServer({ env });
    held.browser = await launch();
  });
  after(async () => {
    if (held.browser) await held.browser.close();
    if (held.server) await held.server.stop();
  });
  return held;
}

// The appliance's zone by name, as a POSIX TZ text, and one that neither
// its zone reader nor the C library can read (counted as UTC, as the C
// library does, and said so).
for (const [ZONE, caption] of [
  ['Australia/Adelaide', 'Australia/Adelaide'],
  ['ACST-9:30ACDT,M10.1.0,M4.1.0/3', 'ACST-9:30ACDT,M10.1.0,M4.1.0/3'],
  ['Mars/Olympus', 'Mars/Olympus, read as UTC'],
]) {
  describe(`an appliance in ${ZONE}, another time zone than the browsers`, () => {
    const held = serverAndBrowser({ TZ: ZONE });

    it('gives browsers in Los Angeles and Tokyo the same records of one appliance day', async () => {
      const { server, browser } = held;
      const list = lister(server);
      const total = (await list({ limit: 0 })).total;
      const middle = (await list({ offset: Math.floor(total / 2), limit: 1 })).log_list[0];
      const date = middle.time.slice(0, 10);
      const day = date.replace(/\//g, '-');
      const expected = await list({
        datefrom: libcEpoch(ZONE, `${day} 00:00:00`), dateto: libcEpoch(ZONE, `${day} 23:59:59`), limit: 100,
      });
      assert.ok(expected.total > 0 && expected.log_list.every((r) => r.time.startsWith(date)));

      const shown = {};
      for (const timezoneId of ['America/Los_Angeles', 'Asia/Tokyo']) {
        await inOwnPage(browser, { timezoneId, viewport: { width: 1200, height: 4000 } }, async (page) => {
          await openConsole(page, server, `?from=${day}&to=${day}&size=100`);
          assert.equal(await page.innerText('#log-table th[data-key="time"]'), `Time\n(${caption})`);
          const said = await page.innerText('#panel-log');
          assert.equal(said.split(ZONE).length - 1, 1, 'the zone named once in the view');
          shown[timezoneId] = await visibleRows(page);
          assert.equal(await page.textContent('#page-range'), `records 1–${expected.log_list.length} of ${expected.total}`, timezoneId);
        });
      }
      assert.deepEqual(shown['America/Los_Angeles'], expected.log_list.map(asRow), 'Los Angeles');
      assert.deepEqual(shown['Asia/Tokyo'], expected.log_list.map(asRow), 'Tokyo');
    });
  });
}

describe('a log store that cannot be read', () => {
  const held = serverAndBrowser({ QUMO_FAIL: 'QUMOLogGet1' });

  it('answers an export with a sentence in the page and saves nothing', async () => {
    const { server, browser } = held;
    await inOwnPage(browser, { acceptDownloads: true }, async (page) => {
      const saved = [];
      page.on('download', (d) => saved.push(d.suggestedFilename()));
      await page.goto(server.url);
      await page.waitForSelector('#log-rows td.error');
      for (const [button, what] of [['#export-csv', 'CSV'], ['#export-html', 'HTML']]) {
        await page.click(button);
        await page.waitForFunction(() => /failed/.test(document.getElementById('export-status').textContent));
        assert.equal(await page.textContent('#export-status'), `The ${what} download failed; nothing was saved. ` +
          'The appliance cannot read its log store, so no record can be shown; the records are not lost by this ' +
          '(error 1002).');
        assert.equal(await page.textContent(button), `Download ${what}`, 'the button is back');
      }
      assert.deepEqual(saved, [], 'no file');
    });
  });
});

describe('a slow appliance', () => {
  const held = serverAndBrowser({ QUMO_DELAY: 'QUMOLogGet1=300' });

  // Holds the page's list requests until the test lets each go: the
  // requests held so far, and release() to send them on to the server.
  async function holdLists(page) {
    const waiting = [];
    let arrived = () => {};
    await page.route('**/webapi/entry.cgi', (route) => {
      if (requestFields(route.request()).get('method') !== 'list') return route.continue();
      waiting.push(route);
      arrived();
      return undefined;
    });
    return {
      count: () => waiting.length,
      // Resolves once |n| requests are held.
      until: (n) => new Promise((resolve) => {
        arrived = () => {
          if (waiting.length >= n) resolve();
        };
        arrived();
      }),
      async release() {
        for (const route of waiting.splice(0)) await route.continue();
        await page.unroute('**/webapi/entry.cgi');
      },
    };
  }

  it('shows that the table is loading while a page is asked for, and quick clicks move one page', async () => {
    const { server, browser } = held;
    const list = lister(server);
    const total = (await list({ limit: 0 })).total;
    await inOwnPage(browser, {}, async (page) => {
      await openConsole(page, server);
      let hold = await holdLists(page);
      await page.click('#page-next');
      await hold.until(1);
      await page.waitForSelector('#log-busy:visible');
      assert.equal(await page.getAttribute('#log-table', 'aria-busy'), 'true');
      for (const control of ['#page-next', '#page-prev', '#page-last', '#page-number', '#f-apply', '#page-size',
        '#log-table th[data-key="user"] button']) {
        assert.equal(await page.isDisabled(control), true, `${control} is off while the page loads`);
      }
      assert.equal(hold.count(), 1);
      await hold.release();
      await page.waitForSelector('#log-table[aria-busy="false"]');
      await rangeIs(page, `records 26–50 of ${total}`);
      assert.equal(await page.isHidden('#log-busy'), true);

      // A double click, then five quick clicks, each straight at the button,
      // while the page asked for is held: one request each time. The page
      // shown brought the table's top into view, so the pager below is
      // scrolled to first.
      await page.locator('#page-next').scrollIntoViewIfNeeded();
      const box = await page.locator('#page-next').boundingBox();
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      hold = await holdLists(page);
      await page.mouse.dblclick(x, y);
      await hold.until(1);
      await page.waitForSelector('#log-table[aria-busy="true"]');
      for (let i = 0; i < 5; i++) await page.mouse.click(x, y);
      assert.equal(hold.count(), 1, 'one request for all the clicks');
      await hold.release();
      await page.waitForSelector('#log-table[aria-busy="false"]');
      await rangeIs(page, `records 51–75 of ${total}`);
      assert.deepEqual(await visibleRows(page), (await list({ offset: 50, limit: 25 })).log_list.map(asRow));
    });
  });

  it('aborts the request of a page that is no longer wanted', async () => {
    const { server, browser } = held;
    const list = lister(server);
    const total = (await list({ limit: 0 })).total;
    await inOwnPage(browser, {}, async (page) => {
      await openConsole(page, server);
      const aborted = new Promise((resolve) => {
        page.on('requestfailed', (request) => {
          if (/entry\.cgi/.test(request.url()) && requestFields(request).get('offset') === '25') {
            resolve(request.failure().errorText);
          }
        });
      });
      const hold = await holdLists(page);
      await page.click('#page-next');
      await hold.until(1);
      // Back to the first page while the second is still asked for.
      await page.goBack();
      assert.equal(await aborted, 'net::ERR_ABORTED');
      await hold.release();
      await page.waitForSelector('#log-table[aria-busy="false"]');
      await rangeIs(page, `records 1–25 of ${total}`);
      assert.deepEqual(await visibleRows(page), (await list({ limit: 25 })).log_list.map(asRow));
    });
  });

  it('shows an export under way, cancels it, and saves the next one under the name the server gives', async () => {
    const { server, browser } = held;
    const errors = (await lister(server)({ loglevel: str('3'), limit: 0 })).total;
    await inOwnPage(browser, { acceptDownloads: true }, async (page) => {
      const saved = [];
      page.on('download', (d) => saved.push(d));
      await openConsole(page, server, '?levels=3');
      // The export is held on its way to the appliance until it is cancelled.
      let exportRoute;
      let arrived;
      const heldExport = new Promise((resolve) => {
        arrived = resolve;
      });
      await page.route('**/webapi/entry.cgi', (route) => {
        if (requestFields(route.request()).get('method') !== 'export') return route.continue();
        exportRoute = route;
        arrived();
        return undefined;
      });
      await page.click('#export-csv');
      await heldExport;
      assert.equal(await page.textContent('#export-status'), 'Preparing the CSV download…');
      assert.equal(await page.textContent('#export-csv'), 'Cancel');
      assert.equal(await page.isDisabled('#export-html'), true, 'one export at a time');
      await page.click('#export-csv');
      await page.waitForFunction(() => /cancelled/.test(document.getElementById('export-status').textContent));
      assert.equal(await page.textContent('#export-status'), 'The CSV download was cancelled; nothing was saved.');
      assert.equal(await page.isDisabled('#export-html'), false);
      await exportRoute.continue().catch(() => {});
      await page.unroute('**/webapi/entry.cgi');

      // The browser reports the download once the page has handed it over.
      const download = page.waitForEvent('download');
      await page.click('#export-csv');
      await download;
      await page.waitForFunction(() => /^Downloaded /.test(document.getElementById('export-status').textContent));
      assert.equal(saved.length, 1, 'only the export that was not cancelled is saved');
      const name = saved[0].suggestedFilename();
      assert.match(name, /^drlog-\d{4}(-\d{2}){5}\.csv$/, 'the name the server gave');
      const file = await saved[0].path();
      const text = readFileSync(file, 'utf8');
      assert.equal(text.split('\r\n').length, errors + 3, 'the whole document');
      assert.match(await page.textContent('#export-status'), new RegExp(`^Downloaded ${name.replace(/\./g, '\\.')} \\(\\d`));
    });
  });
});

// The Log tab's histogram in Chromium: its counts against the web API's
// own for the same levels and period, bucket by bucket; the keyword left
// out and said so; dragging across it to choose a period; the tooltip;
// and the table a screen reader reads. And a record's context, and saved
// views.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';

import { axeViolations, launch, openPage, requestsDuring, visibleRows } from './lib/browser.mjs';
import { call, LOG, str } from './lib/http.mjs';
import { startServer, tool } from './lib/server.mjs';

// 2026-01-10 00:00 UTC; the appliance counts in Kolkata (+05:30, no
// change of the clock), so that its days are not the browser's.
const T0 = 1768003200;
const ZONE = 'Asia/Kolkata';
const LEVEL = ['info', 'warn', 'err'];

// Three days of records, every 7 minutes or so, in every level, and two
// records on the edges of the period the tests ask for.
function fixture() {
  const lines = [];
  for (let i = 0; i < 620; i++) {
    const epoch = T0 + i * 420 + (i % 5) * 13;
    lines.push(`${LEVEL[(i * 7) % 3]}\t${epoch}\tuser${i % 4}\tBackup of [lun-${i % 9}] finished`);
  }
  return lines.join('\n') + '\n';
}

describe('the histogram of the log', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = await startServer({
      env: { TZ: ZONE },
      prepare: (root) => tool(root, ['log', 'import', '-'], fixture()),
    });
    browser = await launch();
    ({ page, problems } = await openPage(browser));
  });

  afterEach(() => {
    assert.deepEqual(problems.splice(0), [], 'no script errors, and every answer fits docs/openapi.yaml');
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const list = async (params) => (await call(server, 'GET', LOG, 'list', { limit: 0, ...params })).answer.data;

  // Opens the console at |query| and waits for both the table and the
  // histogram of that view.
  async function open(query = '') {
    const drawn = page.waitForResponse((r) => /histogram\.cgi/.test(r.url()));
    await page.goto(server.url + query);
    await drawn;
    await page.waitForFunction(() => document.getElementById('histogram').getAttribute('aria-busy') === 'false' &&
      document.getElementById('log-table').getAttribute('aria-busy') === 'false' &&
      /of [\d,]+$|^0 records$/.test(document.getElementById('page-range').textContent));
  }

  // The buckets as the screen reader's table holds them.
  const tableBuckets = () => page.$$eval('#histogram-rows tr', (trs) => trs.map((tr) => ({
    from: Number(tr.dataset.from),
    to: Number(tr.dataset.to),
    period: tr.querySelector('th').textContent,
    counts: [...tr.querySelectorAll('td')].map((td) => td.textContent),
  })));

  // Each bucket's counts equal what list answers for its period and levels.
  async function assertMatchesList(buckets, levels) {
    const loglevel = levels.length < 3 ? { loglevel: str(levels.join(',')) } : {};
    for (const bucket of buckets) {
      const data = await list({ datefrom: bucket.from, dateto: bucket.to, ...loglevel });
      const want = [data.info_count, data.warn_count, data.error_count]
        .map((n, i) => levels.includes(String(i + 1)) ? n.toLocaleString('en-US') : '–');
      assert.deepEqual(bucket.counts, want, bucket.period);
    }
  }

  it('counts all records in about 50 buckets, as list counts each bucket\'s period', async () => {
    await open();
    const buckets = await tableBuckets();
    assert.ok(buckets.length >= 45 && buckets.length <= 50, `${buckets.length} buckets`);
    for (let i = 1; i < buckets.length; i++) assert.equal(buckets[i].from, buckets[i - 1].to + 1, 'no gap');
    const all = await list({});
    assert.equal(buckets[0].from, T0, 'the first record starts the first bucket');
    const sum = buckets.reduce((s, b) => s + b.counts.reduce((t, c) => t + Number(c.replace(/,/g, '')), 0), 0);
    assert.equal(sum, all.total);
    await assertMatchesList(buckets, ['1', '2', '3']);
    // The first bucket's times in the appliance's zone, as the table shows them.
    assert.match(buckets[0].period, /^2026\/01\/10 05:30:00 to 2026\/01\/10 /);
    assert.deepEqual(await axeViolations(page), []);
  });

  it('applies the levels and a period of one day, and says the keyword is not applied', async () => {
    await open('?levels=13&from=2026-01-11&to=2026-01-11&q=lun-3');
    const buckets = await tableBuckets();
    assert.equal(buckets.length, 50);
    // The day of the appliance: 2026-01-11 00:00 to 23:59:59 in Kolkata.
    assert.equal(buckets[0].from, T0 + 86400 - 5.5 * 3600);
    assert.equal(buckets.at(-1).to, T0 + 2 * 86400 - 5.5 * 3600 - 1);
    await assertMatchesList(buckets, ['1', '3']);
    assert.match(await page.textContent('#histogram-keyword'), /keyword "lun-3" is not applied to this chart/);
    assert.ok(await page.isVisible('#histogram-keyword'));
    assert.equal((await page.textContent('#histogram-start')), '2026/01/11 00:00:00');

    // A keyword changes the rows only: the chart is not asked again.
    const histogramRequests = [];
    const listen = (r) => {
      if (/histogram\.cgi/.test(r.url())) histogramRequests.push(r.url());
    };
    page.on('request', listen);
    const asked = await requestsDuring(page, 'list', async () => {
      const answered = page.waitForResponse((r) => /entry\.cgi/.test(r.url()));
      await page.fill('#f-keyword', 'lun-4');
      await answered;
      await page.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false');
    });
    page.off('request', listen);
    assert.deepEqual(histogramRequests, []);
    assert.equal(asked.length, 1);
    assert.equal(asked[0].get('keyword'), '"lun-4"');
    assert.match(await page.textContent('#histogram-keyword'), /"lun-4"/);
    await page.fill('#f-keyword', '');
    await page.waitForFunction(() => document.getElementById('histogram-keyword').hidden);
  });

  it('gives each bar\'s period and counts in a tooltip, and sets From and To by dragging across bars', async () => {
    await open('?from=2026-01-11&to=2026-01-11');
    const buckets = await tableBuckets();
    const box = await page.locator('#histogram-chart').boundingBox();
    const xOf = (i) => box.x + (i + 0.5) * box.width / buckets.length;
    const y = box.y + box.height / 2;
    await page.mouse.move(xOf(7), y);
    await page.waitForFunction(() => !document.getElementById('histogram-tip').hidden);
    const tip = await page.textContent('#histogram-tip');
    const [info, warn, error] = buckets[7].counts;
    const words = (n, one, many) => `${n} ${n === '1' ? one : many}`;
    assert.equal(tip, `${buckets[7].period}: ${words(info, 'information', 'information')}, ` +
      `${words(warn, 'warning', 'warnings')}, ${words(error, 'error', 'errors')}`);

    const redrawn = page.waitForResponse((r) => /histogram\.cgi/.test(r.url()));
    await page.mouse.down();
    await page.mouse.move(xOf(12), y, { steps: 4 });
    await page.mouse.up();
    await redrawn;
    await page.waitForFunction(() => document.getElementById('histogram').getAttribute('aria-busy') === 'false' &&
      document.getElementById('log-table').getAttribute('aria-busy') === 'false');
    const url = new URL(page.url());
    const local = (text) => text.replace(/\//g, '-').replace(' ', 'T');
    const [fromText] = buckets[7].period.split(' to ');
    const toText = buckets[12].period.split(' to ')[1];
    assert.equal(url.searchParams.get('from'), local(fromText));
    assert.equal(url.searchParams.get('to'), local(toText));
    assert.equal(await page.inputValue('#f-from'), fromText.slice(0, 10), 'the date field in the table\'s form');
    assert.equal(await page.inputValue('#f-from-time'), local(fromText).slice(11));
    // The new chart spans exactly the buckets dragged across.
    const zoomed = await tableBuckets();
    assert.equal(zoomed[0].from, buckets[7].from);
    assert.equal(zoomed.at(-1).to, buckets[12].to);
    const data = await list({ datefrom: buckets[7].from, dateto: buckets[12].to });
    assert.match(await page.textContent('#page-range'), new RegExp(` of ${data.total}$|^0 records$`));
  });

  // A row as the table shows it: time, level, user, event.
  const rowAt = async (i) => (await visibleRows(page))[i];
  const utcOf = (local) => new Date(Date.parse(local.replace(/\//g, '-').replace(' ', 'T') + 'Z') - 5.5 * 3600000)
    .toISOString().slice(0, 19).replace(/-/g, '/').replace('T', ' ') + ' UTC';

  it('shows a chosen record with its times in the appliance\'s zone and UTC, the records around it and a link', async () => {
    await open('?from=2026-01-11&to=2026-01-11&q=user2');
    const [time, level, user, event] = await rowAt(2);
    await page.click('#log-rows tr:nth-child(3)');
    await page.waitForSelector('#record[open]');
    assert.equal(await page.textContent('#rc-time'), `${time} ${ZONE}`);
    await page.waitForFunction(() => document.getElementById('rc-utc').textContent !== '…');
    assert.equal(await page.textContent('#rc-utc'), utcOf(time));
    assert.equal(await page.textContent('#rc-level'), level);
    assert.equal(await page.textContent('#rc-user'), user);
    assert.equal(await page.textContent('#rc-event'), event);
    assert.equal(await page.textContent('#rc-line'), `${time} ${ZONE} ${level} ${user}: ${event}`);
    assert.deepEqual(await axeViolations(page), [], 'the record dialog');

    // Around it: five minutes either side, every other filter cleared.
    const shift = (minutes) => new Date(Date.parse(time.replace(/\//g, '-').replace(' ', 'T') + 'Z') + minutes * 60000)
      .toISOString().slice(0, 19);
    const href = await page.getAttribute('#rc-link', 'href');
    const drawn = page.waitForResponse((r) => /entry\.cgi/.test(r.url()));
    await page.click('#rc-around');
    await drawn;
    await page.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false');
    const url = new URL(page.url());
    assert.equal(url.searchParams.get('from'), shift(-5));
    assert.equal(url.searchParams.get('to'), shift(5));
    assert.equal(url.searchParams.get('q'), null);
    assert.equal(url.pathname + url.search, href, 'the link opens the same view');
    const around = await visibleRows(page);
    assert.ok(around.some((r) => r[0] === time && r[2] === user && r[3] === event), 'the record is among them');
    assert.ok(around.every((r) => r[0] >= shift(-5).replace(/-/g, '/').replace('T', ' ') &&
      r[0] <= shift(5).replace(/-/g, '/').replace('T', ' ')));
    await open(href.replace(/^\//, ''));
    assert.deepEqual(await visibleRows(page), around);
  });

  it('searches for a record\'s user or a target its event names, and copies it as a line of text', async () => {
    const { context, page: p, problems: own } = await openPage(browser, {
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    try {
      await p.goto(server.url + '?from=2026-01-11&to=2026-01-11');
      await p.waitForSelector('#log-rows tr:nth-child(2)');
      await p.click('#log-rows tr:nth-child(2)');
      await p.waitForSelector('#record[open]');
      const line = await p.textContent('#rc-line');
      await p.click('#rc-copy');
      await p.waitForFunction(() => document.getElementById('rc-status').textContent !== '');
      assert.equal(await p.textContent('#rc-status'), 'Copied the record as a line of text.');
      assert.equal(await p.evaluate(() => navigator.clipboard.readText()), line);

      const target = await p.textContent('#rc-targets button');
      assert.match(target, /^lun-\d$/);
      await p.click('#rc-targets button');
      await p.waitForFunction((t) => new URLSearchParams(location.search).get('q') === t, target);
      await p.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false' &&
        !document.getElementById('record').open);
      const rows = await p.$$eval('#log-rows tr', (trs) => trs.map((tr) => tr.children[3].textContent));
      assert.ok(rows.length > 0 && rows.every((e) => e.includes(`[${target}]`)), 'only its records');

      await p.click('#log-rows tr:nth-child(1)');
      await p.waitForSelector('#record[open]');
      const user = await p.textContent('#rc-user');
      await p.click('#rc-user');
      await p.waitForFunction((u) => new URLSearchParams(location.search).get('q') === u, user);
      await p.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false');
      const users = await p.$$eval('#log-rows tr', (trs) => trs.map((tr) => tr.children[2].textContent));
      assert.ok(users.length > 0 && users.every((u) => u === user));
      assert.deepEqual(own, []);
    } finally {
      await context.close();
    }
  });

  it('saves a view under a name in the browser and opens it again, also after a reload', async () => {
    const query = '?levels=13&from=2026-01-11&to=2026-01-11T12%3A00&sort=user&dir=ASC&size=10';
    await open(query);
    await page.fill('#sv-name', 'second day, no warnings');
    await page.click('#sv-save');
    assert.equal(await page.textContent('#sv-status'), 'Saved the view "second day, no warnings".');
    await page.click('#f-reset');
    await page.waitForFunction(() => location.search === '');
    await page.reload();
    await page.waitForSelector('#sv-list option[value="second day, no warnings"]', { state: 'attached' });
    const drawn = page.waitForResponse((r) => /histogram\.cgi/.test(r.url()));
    await page.selectOption('#sv-list', 'second day, no warnings');
    await drawn;
    const shown = new URL(page.url()).searchParams;
    const saved = new URLSearchParams(query);
    for (const key of ['levels', 'from', 'to', 'sort', 'dir', 'size']) assert.equal(shown.get(key), saved.get(key), key);
    await page.click('#sv-delete');
    assert.equal(await page.$$eval('#sv-list option', (o) => o.length), 1, 'only the prompt is left');
  });
});

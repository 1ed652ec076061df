// The Log tab's filters in Chromium: each applies as it changes, the rows
// always those of the fields above them; Reset returns every control to
// its default; the pager above the table; and at 420 px the filters folded
// into one line, one block per record.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';

import { launch, openPage, requestsDuring, visibleRows } from './lib/browser.mjs';
import { call, LOG, str } from './lib/http.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { startServer, tool } from './lib/server.mjs';

// The pause after typing that applies a filter (web/log-tab.js).
const TYPING_PAUSE_MS = 400;

const levelWord = { err: 'Error', warn: 'Warning', info: 'Information' };
const asRow = (r) => [r.time, levelWord[r.level], r.user, r.event];

describe('the filters of the log', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = await startServer();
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

  const list = async (params) => (await call(server, 'GET', LOG, 'list', params)).answer.data;
  const idle = (p = page) => p.waitForFunction(() =>
    document.getElementById('log-table').getAttribute('aria-busy') === 'false' &&
    !document.getElementById('log-table').classList.contains('loading') &&
    /of [\d,]+$|^0 records$/.test(document.getElementById('page-range').textContent));

  async function open(query = '', p = page) {
    await p.goto(server.url + query);
    await idle(p);
  }

  it('applies a typed keyword and dates once typing pauses, one request each, the rows faded until then', async () => {
    // The page's clock is the test's: typing pauses exactly when the test says.
    const { context, page: p, problems: ownProblems } = await openPage(browser);
    try {
      await p.clock.install();
      await open('', p);
      await p.clock.pauseAt(Date.now() + 1000);
      const typed = await requestsDuring(p, 'list', async () => {
        await p.type('#f-keyword', 'lun-db01');
        await p.clock.runFor(TYPING_PAUSE_MS - 1);
        assert.ok(await p.$eval('#log-table', (t) => t.classList.contains('loading')), 'faded while pending');
        assert.equal(new URL(p.url()).searchParams.get('q'), null, 'not applied while typing');
        const answered = p.waitForResponse((r) => /entry\.cgi/.test(r.url()));
        await p.clock.runFor(1);
        await answered;
        await idle(p);
      });
      assert.equal(typed.length, 1, 'one request for the whole word');
      assert.equal(typed[0].get('keyword'), str('lun-db01'));
      const keyed = await list({ keyword: str('lun-db01'), limit: 25 });
      assert.deepEqual(await visibleRows(p), keyed.log_list.map(asRow));
      assert.equal(new URL(p.url()).searchParams.get('q'), 'lun-db01');

      // A day as From and To, typed: applied without a button, as one change.
      const newest = (await list({ limit: 1 })).log_list[0];
      const day = newest.time.slice(0, 10).replace(/\//g, '-');
      const dated = await requestsDuring(p, 'list', async () => {
        await p.fill('#f-from', day);
        await p.fill('#f-to', day);
        await p.clock.runFor(TYPING_PAUSE_MS);
        await p.waitForFunction((d) => new URLSearchParams(location.search).get('to') === d, day);
        await idle(p);
      });
      assert.equal(dated.length, 1);
      const from = Date.parse(day + 'T00:00:00Z') / 1000;
      const want = await list({ keyword: str('lun-db01'), datefrom: from, dateto: from + 86399, limit: 25 });
      assert.deepEqual(await visibleRows(p), want.total ? want.log_list.map(asRow) : [['No record matches the filter.']]);
      assert.deepEqual(ownProblems, []);
    } finally {
      await context.close();
    }
  });

  it('resets every control of the view: filters, sort, page size, page and auto-refresh', async () => {
    await open('?q=backup&levels=23&range=7d&sort=user&dir=ASC&size=10&page=2');
    await page.click('#f-reset');
    await page.waitForFunction(() => location.search === '');
    await idle();
    assert.equal(await page.inputValue('#f-keyword'), '');
    assert.equal(await page.inputValue('#f-range'), '');
    assert.equal(await page.inputValue('#page-size'), '25');
    assert.equal(await page.inputValue('#page-number'), '1');
    for (const code of ['1', '2', '3']) assert.ok(await page.isChecked('#f-level-' + code));
    assert.equal(await page.getAttribute('#log-table th[data-key="time"]', 'aria-sort'), 'descending');
    assert.equal(await page.getAttribute('#log-table th[data-key="user"]', 'aria-sort'), 'none');
    assert.deepEqual(await visibleRows(page), (await list({ limit: 25 })).log_list.map(asRow));
  });

  it('pages from above the table too, and brings the table\'s top into view', async () => {
    await open('?size=25');
    const total = (await list({ limit: 0 })).total;
    await page.click('#page-next-top');
    await page.waitForFunction(() => new URLSearchParams(location.search).get('page') === '2');
    await idle();
    assert.equal(await page.textContent('#page-range-top'), `records 26–50 of ${total.toLocaleString('en-US')}`);
    assert.equal(await page.textContent('#page-range'), await page.textContent('#page-range-top'));
    // From the pager below, scrolled to the bottom: the new page is seen from its top.
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.click('#page-next');
    await page.waitForFunction(() => new URLSearchParams(location.search).get('page') === '3');
    await idle();
    const top = await page.$eval('#log-table', (t) => t.getBoundingClientRect().top);
    assert.ok(top >= -1 && top < 100, `the table's top at ${top} px`);
  });

  it('folds the filters into one line at 420 px, and shows at least five records a screen, one block each', async () => {
    const { context, page: narrow, problems: narrowProblems } = await openPage(browser, {
      viewport: { width: 420, height: 800 },
    });
    try {
      await open('?q=lun&levels=13', narrow);
      assert.equal(await narrow.isVisible('#f-keyword'), false, 'folded');
      assert.equal(await narrow.textContent('#f-toggle'), 'Filters: "lun"; Information, Error');
      assert.deepEqual(await layoutProblems(narrow), []);
      // Each record is one block: its event below its time, level and user.
      const blocks = await narrow.$$eval('#log-rows tr', (trs) => trs.map((tr) => {
        const [time, level, user, event] = [...tr.children].map((td) => td.getBoundingClientRect());
        return { height: tr.getBoundingClientRect().height, line: Math.abs(time.top - user.top) < 2 &&
          Math.abs(level.top - user.top) < 8, below: event.top >= time.bottom - 1 };
      }));
      assert.ok(blocks.length > 0);
      assert.ok(blocks.every((b) => b.line && b.below), JSON.stringify(blocks.slice(0, 3)));
      const tallest = Math.max(...blocks.map((b) => b.height));
      assert.ok(800 / tallest >= 5, `records of up to ${tallest} px: at least five in 800 px`);
      await narrow.click('#f-toggle');
      assert.equal(await narrow.getAttribute('#f-toggle', 'aria-expanded'), 'true');
      assert.ok(await narrow.isVisible('#f-keyword'));
      assert.equal(await narrow.inputValue('#f-keyword'), 'lun');
      assert.deepEqual(await layoutProblems(narrow), []);
      assert.deepEqual(narrowProblems, []);
    } finally {
      await context.close();
    }
  });
});

describe('the filter card holds still', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launch();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  // The boxes of the filter fields, and at 1280 px of the rows below them,
  // in the page's own coordinates: a reload may scroll the table's top into
  // view, which moves nothing on the page.
  const boxesOf = (page, selectors) => page.$$eval(selectors.join(', '), (els) => els.map((el) => {
    const r = el.getBoundingClientRect();
    const left = Math.round(r.left + window.scrollX);
    const top = Math.round(r.top + window.scrollY);
    return `${el.id || el.className}: ${left},${top} ${Math.round(r.width)}x${Math.round(r.height)}`;
  }));

  for (const width of [1280, 420]) {
    it(`keeps every field in its place at ${width} px when the levels' help and a date's error appear`, async () => {
      const { context, page, problems } = await openPage(browser, { viewport: { width, height: 900 } });
      try {
        await page.goto(server.url);
        await page.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false' &&
          /of [\d,]+$/.test(document.getElementById('page-range').textContent));
        if (width === 420) await page.click('#f-toggle');
        const fields = ['#f-keyword', '#f-level-1', '#f-level-2', '#f-level-3', '#f-range', '#f-from', '#f-from-time',
          '#f-to', '#f-to-time', ...(width === 1280 ? ['#sv-list', '#sv-name', '#f-apply', '#f-reset'] : [])];
        const before = await boxesOf(page, fields);
        // Only errors left: the levels' help appears. Then From after To: the fields are flagged.
        await page.uncheck('#f-level-1');
        await page.uncheck('#f-level-2');
        await page.waitForSelector('#f-levels-help:not(.unneeded)');
        await page.fill('#f-from', '2026-03-02');
        await page.fill('#f-to', '2026-03-01');
        await page.click('#f-apply');
        await page.waitForSelector('#f-to[aria-invalid="true"]');
        assert.ok(await page.isVisible('#f-levels-help'));
        assert.deepEqual(await boxesOf(page, fields), before);
        assert.deepEqual(await layoutProblems(page), []);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('one form of time', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launch();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const TABLE_FORM = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}$/;

  for (const [locale, timezoneId] of [['en-US', 'UTC'], ['de-DE', 'Asia/Tokyo']]) {
    it(`writes every time in the table's form and takes it in the fields, in a ${locale} browser`, async () => {
      const { context, page, problems } = await openPage(browser, { locale, timezoneId });
      try {
        await page.clock.install();
        const list = async (params) => (await call(server, 'GET', LOG, 'list', params)).answer.data;
        const newest = (await list({ limit: 1 })).log_list[0];
        const day = newest.time.slice(0, 10);
        await page.goto(server.url + `?from=${day.replace(/\//g, '-')}T00:30&size=10`);
        await page.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-busy') === 'false' &&
          document.getElementById('histogram').getAttribute('aria-busy') === 'false' &&
          /of [\d,]+$|^0 records$/.test(document.getElementById('page-range').textContent));
        await page.clock.pauseAt(Date.now() + 1000);
        assert.equal(await page.inputValue('#f-from'), day);
        assert.equal(await page.inputValue('#f-from-time'), '00:30');
        assert.equal(await page.getAttribute('#f-from', 'placeholder'), 'YYYY/MM/DD');
        const times = await page.$$eval('#log-rows td.time', (tds) => tds.map((td) => td.textContent));
        assert.ok(times.length > 0 && times.every((t) => TABLE_FORM.test(t)), times.join(' | '));
        for (const id of ['#histogram-start', '#histogram-end']) assert.match(await page.textContent(id), TABLE_FORM);
        assert.match(await page.textContent('#histogram-rows th'), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} to /);

        // A date typed in that form applies; a part of one waits, and is refused once the field is left.
        const applied = page.waitForResponse((r) => /entry\.cgi/.test(r.url()));
        await page.fill('#f-to', day);
        await page.clock.runFor(TYPING_PAUSE_MS);
        await applied;
        await page.waitForFunction((d) => new URLSearchParams(location.search).get('to') === d &&
          document.getElementById('log-table').getAttribute('aria-busy') === 'false', day.replace(/\//g, '-'));
        const none = await requestsDuring(page, 'list', async () => {
          await page.fill('#f-to', day.slice(0, 7));
          await page.clock.runFor(TYPING_PAUSE_MS);
          assert.equal(new URLSearchParams(new URL(page.url()).search).get('to'), day.replace(/\//g, '-'));
          await page.locator('#f-to').blur();
          await page.waitForSelector('#f-to[aria-invalid="true"]');
        });
        assert.deepEqual(none, [], 'a part of a date is not sent');
        assert.match(await page.textContent('#f-time-note'), /is not a date of the calendar \(YYYY\/MM\/DD/);
        assert.ok(await page.$eval('#log-table', (t) => t.classList.contains('loading')), 'the rows of before, faded');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

// The names with a hyphen in the elements |selector| picks ("lun-db01",
// "CET-1CEST"), each with the number of lines it is drawn on.
function hyphenatedNames(page, selector) {
  return page.$$eval(selector, (holders) => holders.flatMap((holder) => {
    const range = document.createRange();
    return [...holder.textContent.matchAll(/[\p{L}\p{N}]+(?:-[\p{L}\p{N}]+)+/gu)].map((m) => {
      const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
      let at = 0;
      const lines = new Set();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const start = Math.max(m.index - at, 0);
        const end = Math.min(m.index + m[0].length - at, node.data.length);
        if (start < end) {
          range.setStart(node, start);
          range.setEnd(node, end);
          for (const r of range.getClientRects()) if (r.width > 0) lines.add(Math.round(r.top));
        }
        at += node.data.length;
      }
      return { word: m[0], lines: lines.size };
    });
  }));
}

describe('a POSIX zone text beside Time at 1280 px', () => {
  let server;
  let browser;
  const ZONE = 'CET-1CEST,M3.5.0,M10.5.0/3';

  before(async () => {
    server = await startServer({
      env: { TZ: ZONE },
      prepare: (root) => tool(root, ['log', 'import', '-'], '1\t1767225600\tadmin\tSnapshot of [lun-db01] created.\n'),
    });
    browser = await launch();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('breaks only after a comma, never at its hyphen', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1280, height: 900 } });
    try {
      await page.goto(server.url);
      await page.waitForFunction((zone) => document.getElementById('time-zone-label').textContent.includes(zone), ZONE);
      assert.equal(await page.textContent('#time-zone-label'), '(' + ZONE + ')');
      assert.deepEqual(await hyphenatedNames(page, '#time-zone-label'), [{ word: 'CET-1CEST', lines: 1 }],
        'the zone\'s name on one line');
      assert.deepEqual(await layoutProblems(page, '#log-table thead'), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('names with hyphens at 420 px', () => {
  let server;
  let browser;
  // The same name after 1 to 60 short words: wherever a line of the cell
  // ends, some record has the name across that end.
  const T0 = 1767225600;
  const lines = Array.from({ length: 60 }, (_, i) =>
    `1\t${T0 + i * 60}\tbackup-svc\t${'x '.repeat(i + 1)}nightly-offsite-replica-07 done`).join('\n') + '\n';

  before(async () => {
    server = await startServer({ prepare: (root) => tool(root, ['log', 'import', '-'], lines) });
    browser = await launch();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  it('keeps each name whole on its line, wherever the line ends', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 420, height: 800 } });
    try {
      await page.goto(server.url + '?size=100');
      await page.waitForFunction(() => document.getElementById('page-range').textContent === 'records 1–60 of 60');
      // No name breaks at its hyphen: "lun-db01", "backup-svc" each stay on one line.
      const words = await hyphenatedNames(page, '#log-rows td');
      assert.ok(words.length > 0, 'the rows hold hyphenated names');
      assert.deepEqual(words.filter((w) => w.lines > 1), [], 'no name broken at its hyphen');
      assert.deepEqual(await layoutProblems(page), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

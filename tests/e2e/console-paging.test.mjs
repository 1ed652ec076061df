// Paging in headless Chromium on logs whose order the test knows itself,
// not from the server's answer: a small log full of equal keys, paged so
// that a page ends one record before the total and the last page holds one
// record, in every order; and a log of 100,000 records, whose last page is
// two actions away.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launch, openPage, visibleRows } from './lib/browser.mjs';
import { startServer, tool } from './lib/server.mjs';

const WORD = { info: 'Information', warn: 'Warning', err: 'Error' };
const T0 = 1767225600; // 2026-01-01 00:00:00 UTC

function timeText(epoch) {
  return new Date(epoch * 1000).toISOString().slice(0, 19).replace(/-/g, '/').replace('T', ' ');
}

const importLines = (records) => records.map((r) => `${r.level}\t${r.epoch}\t${r.user}\t${r.event}`).join('\n') + '\n';
const asRow = (r) => [timeText(r.epoch), WORD[r.level], r.user, r.event];

// The order the log promises: by the bytes of the key's text, equal keys by
// their place in the log, in the same direction.
function ordered(records, sortBy, dir) {
  const key = (r) => Buffer.from(sortBy === 'time' ? timeText(r.epoch) : r[sortBy]);
  const sign = dir === 'ASC' ? 1 : -1;
  return records.map((r, place) => ({ r, place }))
    .sort((a, b) => sign * (Buffer.compare(key(a.r), key(b.r)) || a.place - b.place))
    .map((x) => x.r);
}

async function openAt(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => /of [\d,]+$/.test(document.getElementById('page-range').textContent) &&
    document.getElementById('log-table').getAttribute('aria-busy') === 'false');
}

const rangeIs = (page, text) =>
  page.waitForFunction((t) => document.getElementById('page-range').textContent === t, text);

// A server whose log holds |records| and a browser, for the tests of one
// describe block: the object holds both once its before hook has run.
function serverWith(records) {
  const held = { server: null, browser: null };
  before(async () => {
    held.server = await startServer({ prepare: (root) => tool(root, ['log', 'import', '-'], importLines(records)) });
    held.browser = await launch();
  });
  after(async () => {
    if (held.browser) await held.browser.close();
    if (held.server) await held.server.stop();
  });
  return held;
}

describe('paging a log of equal keys', () => {
  // 21 records in groups: every three share a time, every third a user,
  // every two a level, every fifth an event.
  const records = Array.from({ length: 21 }, (_, i) => ({
    epoch: T0 + 60 * Math.floor(i / 3),
    user: ['ann', 'bob', 'cy'][i % 3],
    level: ['info', 'warn', 'err'][Math.floor(i / 2) % 3],
    event: 'Event ' + 'ABCDE'[i % 5],
  }));
  const held = serverWith(records);

  const orders = [['time', 'DESC'], ['time', 'ASC'], ['user', 'ASC'], ['user', 'DESC'], ['level', 'ASC'],
    ['level', 'DESC'], ['event', 'ASC'], ['event', 'DESC']];
  for (const [sortBy, dir] of orders) {
    it(`pages by ${sortBy} ${dir}: ten, ten ending one before the total, and one`, async () => {
      const { context, page, problems } = await openPage(held.browser);
      try {
        const expected = ordered(records, sortBy, dir).map(asRow);
        const query = `?size=10${sortBy === 'time' ? '' : '&sort=' + sortBy}${dir === 'DESC' ? '' : '&dir=ASC'}`;
        await openAt(page, held.server.url + query);
        const pages = [];
        await rangeIs(page, 'records 1–10 of 21');
        pages.push(await visibleRows(page));
        await page.click('#page-next');
        await rangeIs(page, 'records 11–20 of 21');
        pages.push(await visibleRows(page));
        await page.click('#page-next');
        await rangeIs(page, 'records 21–21 of 21');
        pages.push(await visibleRows(page));
        assert.deepEqual(pages, [expected.slice(0, 10), expected.slice(10, 20), expected.slice(20)]);
        assert.equal(await page.isDisabled('#page-next'), true);
        // Back from the end by the first-page button gives the first page again.
        await page.click('#page-first');
        await rangeIs(page, 'records 1–10 of 21');
        assert.deepEqual(await visibleRows(page), expected.slice(0, 10));
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('paging a log of 100,000 records', () => {
  const COUNT = 100000;
  const levels = ['info', 'warn', 'err'];
  const records = Array.from({ length: COUNT }, (_, i) => ({
    epoch: T0 + 30 * i, user: 'user' + (i % 50), level: levels[i % 3], event: `Event number ${i}`,
  }));
  const held = serverWith(records);

  it('reaches the last page in two actions: open, then Last', async () => {
    const { context, page, problems } = await openPage(held.browser);
    try {
      await openAt(page, held.server.url);
      await rangeIs(page, 'records 1–25 of 100,000');
      assert.equal(await page.textContent('#page-count'), 'of 4,000');
      await page.click('#page-last');
      await rangeIs(page, 'records 99,976–100,000 of 100,000');
      assert.deepEqual(await visibleRows(page), records.slice(0, 25).reverse().map(asRow), 'the 25 oldest, newest first');
      assert.equal(new URL(page.url()).searchParams.get('page'), '4000');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('reaches any page by its number', async () => {
    const { context, page, problems } = await openPage(held.browser);
    try {
      await openAt(page, held.server.url + '?size=100');
      await page.fill('#page-number', '537');
      await page.press('#page-number', 'Enter');
      await rangeIs(page, 'records 53,601–53,700 of 100,000');
      const newestFirst = (i) => records[COUNT - 1 - i];
      assert.deepEqual(await visibleRows(page),
        Array.from({ length: 100 }, (_, k) => asRow(newestFirst(53600 + k))));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

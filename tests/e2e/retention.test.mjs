// The snapshot list of the Retention tab in headless Chromium: the marks
// follow the counts and the time zone being edited, before anything is
// saved, and after a save that starts a retention run the removed
// snapshots are gone, from the list and from the appliance.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';

import { isRoot, startServer, TEST_LOGIN, tool } from './lib/server.mjs';

const CHROMIUM = process.env.QUMO_CHROMIUM || '/usr/bin/chromium';

// Every six hours from 2023-06-01 00:00 UTC over three days, newest first.
const TIMES = Array.from({ length: 12 }, (_, i) => 1685577600 + (11 - i) * 6 * 3600);
const NAME = (epoch) => 'snap-' + new Date(epoch * 1000).toISOString().slice(0, 19)
  .replace(/-/g, '').replace('T', '-').replace(/:/g, '');

describe('snapshot list in Chromium', () => {
  let server;
  let browser;
  let page;
  const pageErrors = [];

  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        await tool(root, ['target', 'add', 'Share', 'projects']);
        await tool(root, ['target', 'add', 'Share', 'media']);
        await tool(root, ['snapshot', 'import', 'Share', 'projects', '-'], TIMES.join('\n') + '\n');
      },
    });
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      chromiumSandbox: !isRoot,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const context = await browser.newContext({
      viewport: { width: 1200, height: 900 }, timezoneId: 'UTC', httpCredentials: TEST_LOGIN,
    });
    page = await context.newPage();
    page.setDefaultTimeout(10000);
    page.on('pageerror', (e) => pageErrors.push(e.message));
  });

  afterEach(() => {
    assert.deepEqual(pageErrors.splice(0), [], 'no script errors on the page');
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  // The list as [name, state, mark] rows, once it has |count| rows and the
  // kept ones are exactly |kept| (names), or whatever it shows at the time
  // out.
  async function listShows(kept, count = TIMES.length) {
    const expected = JSON.stringify([...kept].sort());
    try {
      await page.waitForFunction(([want, n]) => {
        const rows = [...document.querySelectorAll('#s-list li')];
        const shown = rows.filter((li) => li.dataset.state === 'kept').map((li) => li.dataset.name).sort();
        return rows.length === n && JSON.stringify(shown) === want;
      }, [expected, count]);
    } catch {
      const shown = await page.$$eval('#s-list li', (lis) => lis.map((li) => li.textContent));
      throw new Error('the list shows ' + JSON.stringify(shown) + '; summary: ' +
        await page.textContent('#s-summary'));
    }
    return page.$$eval('#s-list li', (lis) => lis.map((li) =>
      [li.dataset.name, li.dataset.state, li.querySelector('.mark').textContent]));
  }

  async function fill(id, value) {
    await page.fill('#' + id, value);
  }

  it('marks follow the counts and the time zone before saving, and a run removes the others', async () => {
    await page.goto(server.url);
    await page.click('#tab-retention');
    await page.waitForFunction(() => document.querySelectorAll('#r-name option').length > 0);
    await page.selectOption('#r-name', 'projects');
    await page.waitForFunction(() => document.getElementById('p-hourly').value !== '');

    // The default policy keeps the 256 most recent: all of them.
    const all = await listShows(TIMES.map(NAME));
    assert.deepEqual(all.map((r) => r[0]), TIMES.map(NAME), 'newest first');
    assert.equal(all[0][2], 'kept: most recent, hourly, daily, weekly');

    for (const [id, value] of [['p-recently', '1'], ['p-hourly', '0'], ['p-daily', '4'], ['p-weekly', '0']]) {
      await fill(id, value);
    }
    // In UTC the newest of each of the three days is the one of 18:00; four
    // days asked for and three there, the oldest snapshot stays too.
    const utc = [TIMES[0], TIMES[4], TIMES[8], TIMES[11]].map(NAME);
    const rows = await listShows(utc);
    assert.deepEqual(rows[0], [NAME(TIMES[0]), 'kept', 'kept: most recent, daily']);
    assert.deepEqual(rows[1], [NAME(TIMES[1]), 'removed', 'to be removed']);
    assert.deepEqual(rows[11], [NAME(TIMES[11]), 'kept', 'kept: oldest daily']);
    assert.match(await page.textContent('#s-summary'), /keeps 4 snapshots and removes 8.*time zone \(UTC\)/);

    // In JST-9 a local day ends at 15:00 UTC: the snapshots span four days
    // and each day's newest is the one of 12:00 UTC.
    await fill('t-posixTz', 'JST-9');
    const jst = [TIMES[0], TIMES[1], TIMES[5], TIMES[9]].map(NAME);
    await listShows(jst);
    assert.match(await page.textContent('#s-summary'), /keeps 4 snapshots and removes 8.*time zone JST-9/);
    assert.deepEqual(JSON.parse(await tool(server.root, ['runs'])), [], 'nothing ran while editing');

    await page.click('#t-save');
    await page.waitForFunction(() => /Saved/.test(document.getElementById('t-status').textContent));
    await page.selectOption('#p-policyType', '1');
    await page.click('#p-save');
    const left = await listShows(jst, jst.length);
    assert.ok(left.every((r) => r[1] === 'kept'));
    assert.match(await page.textContent('#s-summary'), /The retention run kept 4 snapshots and removed 8\./);
    const stored = (await tool(server.root, ['snapshot', 'list', 'Share', 'projects']))
      .trim().split('\n').map((line) => line.split('\t')[1]);
    assert.deepEqual(stored, jst, 'the appliance holds only the kept snapshots');
  });

  it('says so for a target without snapshots', async () => {
    await page.selectOption('#r-name', 'media');
    await page.waitForFunction(() => /no snapshots/.test(document.getElementById('s-summary').textContent));
    assert.equal(await page.$$eval('#s-list li', (lis) => lis.length), 0);
  });
});

// Every target at a glance, above the Retention tab's editor, in headless
// Chromium: each registered target with its stored policy or none, zone,
// snapshots against the limit, last run and next scheduled one; sorted and
// filtered; a target opens in the editor; and the same at 420 px.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, afterEach, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { axeViolations, launch, openPage } from './lib/browser.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { call, RETENTION, str } from './lib/http.mjs';
import { startServer, tool, TOOL, until } from './lib/server.mjs';

const TIMES = Array.from({ length: 6 }, (_, i) => 1685577600 + i * 6 * 3600);
const policy = (prefix, name, policyType, counts) =>
  JSON.stringify({ prefix, name, policyType, hourly: 0, daily: 0, weekly: 0, monthly: 0, yearly: 0, ...counts });

describe('every target at a glance in Chromium', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        for (const [kind, name] of [['Share', 'alpha'], ['Share', 'beta'], ['Lun', 'lun-db'], ['Volume', 'vol1']]) {
          await tool(root, ['target', 'add', kind, name]);
        }
        await tool(root, ['snapshot', 'import', 'Share', 'alpha', '-'], TIMES.join('\n') + '\n');
        await tool(root, ['snapshot', 'import', 'Lun', 'lun-db', '-'], TIMES.slice(0, 2).join('\n') + '\n');
        await tool(root, ['retention', 'put-raw', 'policy', 'Share#', 'alpha', policy('Share#', 'alpha', 1, { recently: 2 })]);
        await tool(root, ['retention', 'put-raw', 'timezone', 'Share#', 'alpha',
          JSON.stringify({ prefix: 'Share#', name: 'alpha', posixTz: 'Asia/Tokyo' })]);
        await tool(root, ['retention', 'put-raw', 'policy', 'Lun#', 'lun-db', policy('Lun#', 'lun-db', 0, { recently: 9 })]);
        await tool(root, ['retention', 'run', '--all', '--started-by', 'schedule']);
      },
    });
    browser = await launch();
    ({ page, problems } = await openPage(browser, { viewport: { width: 1280, height: 900 } }));
  });

  afterEach(() => {
    assert.deepEqual(problems.splice(0), [], 'no script errors');
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  // The targets listed, each as [button, {term: text}].
  const listed = (p = page) => p.$$eval('#o-list li', (lis) => lis.map((li) => [
    li.querySelector('button').textContent,
    Object.fromEntries([...li.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
  ]));

  async function openOverview(p = page) {
    await p.goto(server.url + '?tab=retention');
    await p.waitForFunction(() => document.querySelectorAll('#o-list li').length === 4);
  }

  it('shows each target with its policy, zone, snapshots, last run and next run', async () => {
    await openOverview();
    const rows = await listed();
    assert.deepEqual(rows.map((r) => r[0]), ['shared folder alpha', 'shared folder beta', 'iSCSI LUN lun-db', 'volume vol1'],
      'in kind and name order');
    const [alpha, beta, lun] = rows.map((r) => r[1]);
    assert.equal(alpha.Policy, 'type 1: 2 most recent');
    assert.equal(alpha.Zone, 'Asia/Tokyo');
    assert.equal(alpha.Snapshots, '2 of at most 256');
    assert.match(alpha['Last run'], /^\d{4}\/\d\d\/\d\d \d\d:\d\d, the schedule: Done, kept 2, removed 4$/);
    assert.match(alpha['Next run'], /^\d{4}\/\d\d\/\d\d \d\d:00 \(hourly schedule\)$/);
    assert.equal(await page.textContent('#o-zone'), "(times in UTC, the appliance's time zone)", 'the zone, once');
    assert.equal(beta.Policy, 'No policy stored: the defaults');
    assert.equal(beta.Zone, "the appliance's");
    assert.equal(beta['Last run'], 'None yet');
    assert.equal(beta['Next run'], 'Not scheduled: no policy stored');
    assert.equal(lun.Policy, 'type 0: 9 most recent');
    assert.equal(lun['Next run'], 'Not scheduled: policy type 0');
    assert.equal(await page.textContent('#o-status'), '4 targets.');
  });

  it('sorts by each column and filters by kind and name', async () => {
    await openOverview();
    const order = async () => (await listed()).map((r) => r[0]);
    const cases = [
      ['name', 'asc', ['shared folder alpha', 'shared folder beta', 'iSCSI LUN lun-db', 'volume vol1']],
      // Descending reverses the whole order, the names of equal counts too.
      ['snapshots', 'desc', ['iSCSI LUN lun-db', 'shared folder alpha', 'volume vol1', 'shared folder beta']],
      ['policy', 'asc', ['shared folder beta', 'volume vol1', 'iSCSI LUN lun-db', 'shared folder alpha']],
      ['zone', 'desc', ['shared folder alpha', 'volume vol1', 'iSCSI LUN lun-db', 'shared folder beta']],
      ['lastRun', 'desc', ['shared folder alpha', 'volume vol1', 'iSCSI LUN lun-db', 'shared folder beta']],
      ['next', 'asc', ['shared folder alpha', 'shared folder beta', 'iSCSI LUN lun-db', 'volume vol1']],
      ['kind', 'desc', ['volume vol1', 'iSCSI LUN lun-db', 'shared folder beta', 'shared folder alpha']],
    ];
    for (const [key, dir, expected] of cases) {
      await page.selectOption('#o-sort', key);
      await page.selectOption('#o-dir', dir);
      assert.deepEqual(await order(), expected, key + ' ' + dir);
    }
    await page.selectOption('#o-kind', 'Share');
    assert.deepEqual(await order(), ['shared folder beta', 'shared folder alpha']);
    await page.fill('#o-name', 'ALP');
    assert.deepEqual(await order(), ['shared folder alpha'], 'a part of the name, in any case');
    assert.equal(await page.textContent('#o-status'), '1 of 4 targets match.');
    await page.selectOption('#o-kind', '');
    await page.fill('#o-name', 'db');
    assert.deepEqual(await order(), ['iSCSI LUN lun-db']);
  });

  it('opens a target in the editor', async () => {
    await openOverview();
    await page.click('#o-list li[data-name="lun-db"] button');
    await page.waitForFunction(() => new URLSearchParams(location.search).get('target') === 'lun-db');
    await page.waitForFunction(() => document.getElementById('r-name').value === 'lun-db' &&
      document.getElementById('p-recently').value === '9');
    assert.equal(await page.inputValue('#r-kind'), 'Lun');
    assert.deepEqual(await axeViolations(page), [], 'the tab with the overview');
  });

  it('fits 420 px', async () => {
    const narrow = await openPage(browser, { viewport: { width: 420, height: 900 } });
    try {
      await openOverview(narrow.page);
      assert.deepEqual(await layoutProblems(narrow.page, '#overview'), [], 'the overview at 420 px');
      await narrow.page.click('#o-list li[data-name="vol1"] button');
      await narrow.page.waitForFunction(() => document.getElementById('r-name').value === 'vol1');
      assert.deepEqual(narrow.problems, []);
    } finally {
      await narrow.context.close();
    }
  });
});

// The timer's command against the run a save starts: the same policy
// saved through the web API on one target (set starts its run) and stored
// on its twin, which only the scheduled run applies, leaves the same
// snapshots; each run's record says what started it.
describe('a scheduled run against the run of a save', () => {
  let server;

  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        for (const name of ['twin-saved', 'twin-scheduled', 'store-only']) {
          await tool(root, ['target', 'add', 'Volume', name]);
          await tool(root, ['snapshot', 'import', 'Volume', name, '-'], TIMES.join('\n') + '\n');
        }
      },
    });
  });

  after(async () => {
    if (server) await server.stop();
  });

  const runsOf = async (name) => JSON.parse(await tool(server.root, ['runs', 'type=Volume', 'name=' + name])).runs;
  const snapshotsOf = async (name) => (await tool(server.root, ['snapshot', 'list', 'Volume', name]))
    .trim().split('\n').filter(Boolean).map((line) => line.split('\t')[1]);

  it('keeps what the run of a save keeps, for every stored policy whose type is not 0', async () => {
    const counts = { recently: 1, hourly: 0, daily: 1, weekly: 0, monthly: 0, yearly: 0 };
    const params = (name, policyType) => Object.fromEntries(Object.entries({
      type: str('Volume'), name: str(name), policyType, ...counts,
    }).map(([key, value]) => [key, typeof value === 'number' ? String(value) : value]));
    await call(server, 'POST', RETENTION, 'set', params('twin-saved', 1));
    await call(server, 'POST', RETENTION, 'set', params('store-only', 0));
    const [saved] = await until('the run the save started', async () => {
      const runs = await runsOf('twin-saved');
      return runs.length ? runs : null;
    });
    await tool(server.root, ['retention', 'put-raw', 'policy', 'Volume#', 'twin-scheduled', JSON.stringify({
      prefix: 'Volume#', name: 'twin-scheduled', policyType: 1, ...counts,
    })]);
    // The timer's command, in the server's zone (its TZ, UTC).
    const { stdout: printed } = await promisify(execFile)(TOOL, ['retention', 'run', '--all', '--started-by', 'schedule'],
      { env: { ...process.env, QUMO_ROOT: server.root, QUMO_FAIL: '', TZ: 'UTC' } });
    // The save's run may still hold its target's lock (its record is
    // committed before it ends): the scheduled run then waits and says so.
    const lines = printed.split('\n');
    assert.match(lines[0], new RegExp(`^Volume twin-saved: target_present, kept ${saved.kept}, removed 0` +
      '( \\(waited for another run of it\\))?$'));
    assert.deepEqual(lines.slice(1),
      [`Volume twin-scheduled: target_present, kept ${saved.kept}, removed ${saved.removed}`, '']);
    assert.deepEqual(await snapshotsOf('twin-scheduled'), await snapshotsOf('twin-saved'));
    const [scheduled] = await runsOf('twin-scheduled');
    for (const key of ['outcome', 'kept', 'removed', 'zone']) assert.deepEqual(scheduled[key], saved[key], key);
    assert.deepEqual([saved.started_by, saved.account], ['save', server.login.username]);
    assert.equal(scheduled.started_by, 'schedule');
    assert.deepEqual(await runsOf('store-only'), [], 'type 0 is not scheduled');
    assert.equal((await snapshotsOf('store-only')).length, TIMES.length);
  });
});

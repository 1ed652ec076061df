// The snapshot plan of the Retention tab in headless Chromium: the list
// and the timeline follow the counts and the time zone being edited, before
// anything is saved; the zone picker offers the machine's zones and
// updates the plan; preview and save refuse a zone text with the same
// sentence; a save whose run removes snapshots asks first, every time, and
// sends nothing when declined; the run's result and its history; and the
// list and timeline at 420 px.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';

import { axeViolations, launch, openPage, requestsDuring as requestsOf } from './lib/browser.mjs';
import { call, curl, RETENTION, str } from './lib/http.mjs';
import { layoutProblems } from './lib/layout.mjs';
import { startServer, tool } from './lib/server.mjs';

// Every six hours from 2023-06-01 00:00 UTC over three days, newest first.
const TIMES = Array.from({ length: 12 }, (_, i) => 1685577600 + (11 - i) * 6 * 3600);
const NAME = (epoch) => 'snap-' + new Date(epoch * 1000).toISOString().slice(0, 19)
  .replace(/-/g, '').replace('T', '-').replace(/:/g, '');
// The counts the cases edit: one most recent and four days.
const DAYS = [['p-recently', '1'], ['p-hourly', '0'], ['p-daily', '4'], ['p-weekly', '0'], ['p-monthly', '0'],
  ['p-yearly', '0']];
// In UTC the newest of each of the three days is the one of 18:00; four days
// asked for and three there, the oldest snapshot stays too.
const KEPT_IN_UTC = [TIMES[0], TIMES[4], TIMES[8], TIMES[11]].map(NAME);
// In Tokyo (nine hours east) a local day ends at 15:00 UTC: the snapshots
// span four days and each day's newest is the one of 12:00 UTC.
const KEPT_IN_TOKYO = [TIMES[0], TIMES[1], TIMES[5], TIMES[9]].map(NAME);

describe('snapshot plan in Chromium', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        for (const name of ['projects', 'media', 'finance']) await tool(root, ['target', 'add', 'Share', name]);
        for (const name of ['projects', 'finance']) {
          await tool(root, ['snapshot', 'import', 'Share', name, '-'], TIMES.join('\n') + '\n');
        }
      },
    });
    browser = await launch();
    ({ page, problems } = await openPage(browser, { viewport: { width: 1200, height: 900 } }));
  });

  afterEach(() => {
    assert.deepEqual(problems.splice(0), [], 'no script errors, and every answer fits docs/openapi.yaml');
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.stop();
  });

  const view = async (name) => JSON.parse((await curl(server.url + 'appliance/' + name)).body.toString('utf8'));
  const storedSnapshots = async (target) => (await tool(server.root, ['snapshot', 'list', 'Share', target]))
    .trim().split('\n').filter(Boolean).map((line) => line.split('\t')[1]);
  const storedZone = async (target) => (await call(server, 'GET', RETENTION, 'get_timezone',
    { type: str('Share'), name: str(target) })).answer.data.posixTz;

  async function openTarget(target) {
    await page.goto(server.url + '?tab=retention&target=' + target);
    await page.waitForFunction(() => document.getElementById('p-hourly').value !== '' &&
      !document.getElementById('p-hourly').disabled);
  }

  async function fill(pairs) {
    for (const [id, value] of pairs) await page.fill('#' + id, value);
  }

  // The list as [name, state, mark] rows and the timeline as {lane: [names]},
  // once the list has |count| rows and the kept ones are exactly |kept|
  // (names); or what they show at the time out.
  async function planShows(kept, count = TIMES.length) {
    const expected = JSON.stringify([...kept].sort());
    try {
      await page.waitForFunction(([want, n]) => {
        const rows = [...document.querySelectorAll('#s-list li')];
        const shown = rows.filter((li) => li.dataset.state === 'kept').map((li) => li.dataset.name).sort();
        return rows.length === n && JSON.stringify(shown) === want;
      }, [expected, count]);
    } catch {
      const shown = await page.$$eval('#s-list li', (lis) => lis.map((li) => li.textContent));
      throw new Error('the list shows ' + JSON.stringify(shown) + '; summary: ' + await page.textContent('#s-summary'));
    }
    const rows = await page.$$eval('#s-list li', (lis) => lis.map((li) =>
      [li.dataset.name, li.dataset.state, li.querySelector('.mark').textContent]));
    const lanes = await page.$$eval('#s-lanes .lane', (all) => Object.fromEntries(all.map((lane) =>
      [lane.dataset.lane, [...lane.querySelectorAll('.tick')].map((t) => t.dataset.name)])));
    return { rows, lanes };
  }

  const requestsDuring = (method, action) => requestsOf(page, method, action);

  async function textIs(id, pattern) {
    await page.waitForFunction(([i, p]) => new RegExp(p).test(document.getElementById(i).textContent),
      [id, pattern.source]);
    return page.textContent('#' + id);
  }

  // Waits until the element |id| says |text|; fails naming what it says.
  async function textEquals(id, text) {
    try {
      await page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t, [id, text]);
    } catch {
      assert.equal(await page.textContent('#' + id), text, '#' + id);
    }
  }

  it('draws the list and the timeline from the counts being edited, before saving', async () => {
    await openTarget('projects');
    // The default policy keeps the 256 most recent: all of them.
    const all = await planShows(TIMES.map(NAME));
    assert.deepEqual(all.rows.map((r) => r[0]), TIMES.map(NAME), 'newest first');
    assert.equal(all.rows[0][2], 'kept: most recent, hourly, daily, weekly');
    assert.deepEqual(all.lanes.recently, TIMES.map(NAME));
    assert.equal(all.lanes.removed, undefined, 'no lane of removals');

    await fill(DAYS);
    const plan = await planShows(KEPT_IN_UTC);
    assert.deepEqual(plan.rows[0], [NAME(TIMES[0]), 'kept', 'kept: most recent, daily']);
    assert.deepEqual(plan.rows[11], [NAME(TIMES[11]), 'kept', 'kept: oldest daily']);
    // Policy type 0 starts no run: the marks say what a run would do.
    assert.deepEqual(plan.rows[1], [NAME(TIMES[1]), 'removed', 'a run would remove it']);
    assert.match(await page.textContent('#s-summary'), /^Saving removes nothing now: policy type 0 starts no retention run\. A run of these counts would keep 4 snapshots and remove 8\. Periods are counted in the appliance's time zone \(UTC\)\.$/);
    assert.deepEqual(plan.lanes, {
      recently: [NAME(TIMES[0])],
      daily: KEPT_IN_UTC,
      removed: TIMES.map(NAME).filter((n) => !KEPT_IN_UTC.includes(n)),
    }, 'each snapshot in the lanes of the rules that keep it, or among the removals');
    assert.equal(await page.$eval('#s-lanes .lane-daily .tick.oldest', (t) => t.dataset.name), NAME(TIMES[11]),
      'the oldest snapshot marked as such');
    // Along the axis by time: the newest on the right, equal steps for equal times.
    const lefts = await page.$$eval('#s-lanes .lane-removed .tick', (ticks) => {
      const track = ticks[0].parentElement.getBoundingClientRect();
      return ticks.map((t) => (t.getBoundingClientRect().left - track.left) / (track.width - 3));
    });
    const removedTimes = TIMES.filter((t) => !KEPT_IN_UTC.includes(NAME(t)));
    const span = TIMES[0] - TIMES[11];
    lefts.forEach((left, i) => assert.ok(Math.abs(left - (removedTimes[i] - TIMES[11]) / span) < 0.01,
      `mark ${i} at ${left}`));
    assert.match(await page.textContent('#s-timeline-caption'), /: 4 kept, 8 that a run would remove\.$/);

    await page.selectOption('#p-policyType', '1');
    await textIs('s-summary', /^Saving starts a retention run that keeps 4 snapshots and removes 8\./);
    const run = await planShows(KEPT_IN_UTC);
    assert.deepEqual(run.rows[1], [NAME(TIMES[1]), 'removed', 'to be removed'], 'type 1: saving removes');
    assert.deepEqual(JSON.parse(await tool(server.root, ['runs'])), [], 'nothing ran while editing');
  });

  it('offers the machine\'s zones with their offset now; choosing one redraws the plan, and its name is saved', async () => {
    await openTarget('projects');
    const { zones } = await view('zones.cgi');
    const options = await page.$$eval('#t-zone option', (all) => all.map((o) => [o.value, o.textContent]));
    assert.equal(options.length, zones.length + 1, 'every zone of the machine, after the prompt');
    const shown = new Map(options);
    for (const zone of zones) {
      assert.match(shown.get(zone.name) || '', new RegExp(`\\(UTC\\${zone.utcOffset}( ${zone.abbrev})?\\)$`), zone.name);
    }
    assert.equal(shown.get('Asia/Kolkata'), 'Asia/Kolkata (UTC+05:30 IST)');

    await fill(DAYS);
    await planShows(KEPT_IN_UTC);
    await page.selectOption('#t-zone', 'Asia/Tokyo');
    assert.equal(await page.inputValue('#t-posixTz'), 'Asia/Tokyo', 'the zone goes in by its name');
    const tokyo = await planShows(KEPT_IN_TOKYO);
    assert.deepEqual(tokyo.lanes.daily, KEPT_IN_TOKYO, 'the timeline follows the zone');
    assert.match(await page.textContent('#s-summary'), /Periods are counted in time zone Asia\/Tokyo\.$/);
    assert.match(await page.textContent('#s-list li .when'), / JST$/);

    const sent = await requestsDuring('set_timezone', async () => {
      await page.click('#t-save');
      await textIs('t-status', /^Saved\.$/);
    });
    assert.equal(sent.length, 1);
    assert.equal(await storedZone('projects'), 'Asia/Tokyo', 'a zone name is stored');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('t-posixTz').value === 'Asia/Tokyo');
    await page.waitForFunction(() => document.getElementById('t-zone').value === 'Asia/Tokyo');
  });

  it('refuses a zone text in the preview and on saving with the same sentence, and sends nothing', async () => {
    await openTarget('projects');
    const before = await storedZone('projects');
    for (const text of ['Europe/Nowhere', 'CET-1CEST', 'not a zone', '../etc/shadow']) {
      const { why } = await view('zones.cgi?posixTz=' + encodeURIComponent(str(text)));
      assert.match(why, /^"posixTz" must be a zone name of this machine or a POSIX TZ text: /, text);
      await page.fill('#t-posixTz', text);
      await textEquals('s-summary', 'Not previewed: ' + why + '.');
      assert.equal(await page.$$eval('#s-list li', (l) => l.length), 0, `${text}: no plan drawn`);
      const sent = await requestsDuring('set_timezone', async () => {
        await page.click('#t-save');
        await textEquals('t-status', 'Not saved: ' + why + '.');
      });
      assert.deepEqual(sent, [], `${text}: nothing sent`);
      assert.equal(await page.getAttribute('#t-posixTz', 'aria-invalid'), 'true');
    }
    assert.equal(await storedZone('projects'), before, 'nothing stored');
  });

  it('asks before a save that removes, naming the count, every time; declined, nothing is sent', async () => {
    await openTarget('finance');
    await fill(DAYS);
    await page.selectOption('#p-policyType', '1');
    await planShows(KEPT_IN_UTC);
    const question = 'Remove 8 of the 12 snapshots of shared folder finance now?';
    for (let time = 0; time < 2; time++) {
      // The second time with a zone typed and not saved: the run counts in the stored one.
      if (time === 1) await page.fill('#t-posixTz', 'Asia/Tokyo');
      const sent = await requestsDuring('set', async () => {
        await page.click('#p-save');
        await page.waitForSelector('#confirm[open]');
        assert.equal(await page.textContent('#confirm-title'), question);
        assert.equal((await page.textContent('#confirm-text')).endsWith(
          "Its periods are counted in the appliance's time zone, as none is stored; the time zone typed is not saved yet."),
        time === 1);
        assert.equal(await page.textContent('#confirm-ok'), 'Save and remove 8');
        assert.equal(await page.getAttribute('#confirm-ok', 'class'), 'danger');
        await page.click('#confirm-cancel');
        await textIs('p-status', /^Not saved; nothing was removed\.$/);
      });
      assert.deepEqual(sent, [], 'declined: no request');
    }
    assert.deepEqual(await storedSnapshots('finance'), TIMES.map(NAME), 'every snapshot is still there');
    assert.deepEqual(JSON.parse(await tool(server.root, ['runs'])), [], 'no run');

    // A save that removes nothing asks nothing.
    await fill([['p-recently', '12'], ['t-posixTz', '']]);
    await planShows(TIMES.map(NAME));
    const kept = await requestsDuring('set', async () => {
      await page.click('#p-save');
      await textIs('p-status', /^Saved\. A retention run has been started/);
    });
    assert.equal(kept.length, 1);
    assert.equal(await page.isVisible('#confirm'), false);
    await textIs('s-summary', /^The retention run kept 12 snapshots and removed 0\./);
  });

  it('saves after agreeing: the run removes what it said, and its history is one click away', async () => {
    await openTarget('finance');
    await fill(DAYS);
    await page.selectOption('#p-policyType', '1');
    await planShows(KEPT_IN_UTC);
    const sent = await requestsDuring('set', async () => {
      await page.click('#p-save');
      await page.waitForSelector('#confirm[open]');
      await page.click('#confirm-ok');
      await textIs('s-summary', /^The retention run kept 4 snapshots and removed 8\./);
    });
    assert.equal(sent.length, 1);
    const left = await planShows(KEPT_IN_UTC, KEPT_IN_UTC.length);
    assert.ok(left.rows.every((r) => r[1] === 'kept'));
    assert.deepEqual(await storedSnapshots('finance'), KEPT_IN_UTC, 'the appliance holds only the kept snapshots');

    await page.click('#s-runs summary');
    await page.waitForFunction(() => document.querySelectorAll('#s-runs-rows tr').length === 2);
    const runs = await page.$$eval('#s-runs-rows tr', (trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent)));
    const recorded = (await view('runs.cgi?' + new URLSearchParams({ type: str('Share'), name: str('finance') }))).runs;
    assert.deepEqual(runs, recorded.map((r) => [r.local, String(r.kept), String(r.removed), 'Done']));
    assert.deepEqual(runs.map((r) => r.slice(1, 3)), [['4', '8'], ['12', '0']], 'newest first');
    assert.match(runs[0][0], /^\d{4}-\d\d-\d\d \w{3} \d\d:\d\d UTC$/);
    assert.deepEqual(await axeViolations(page), [], 'the retention tab with its plan and run history');
  });

  it('says so for a target without snapshots', async () => {
    await openTarget('media');
    await textIs('s-summary', /no snapshots/);
    assert.equal(await page.$$eval('#s-list li', (lis) => lis.length), 0);
    assert.equal(await page.isHidden('#s-timeline'), true);
  });

  it('fits 420 px with every mark of the list and the timeline visible', async () => {
    const narrow = await openPage(browser, { viewport: { width: 420, height: 900 } });
    try {
      const p = narrow.page;
      await p.goto(server.url + '?tab=retention&target=projects');
      await p.waitForFunction(() => document.querySelectorAll('#s-list li').length === 12);
      await p.click('#s-runs summary');
      assert.deepEqual(await layoutProblems(p, '#snapshots'), [], 'the snapshot card at 420 px');
      const hidden = await p.$$eval('#s-list li', (lis) => lis.map((li) => {
        const mark = li.querySelector('.mark');
        li.scrollIntoView({ block: 'nearest' });
        const list = li.parentElement.getBoundingClientRect();
        const box = mark.getBoundingClientRect();
        const inside = box.width > 0 && box.left >= list.left - 0.5 && box.right <= list.right + 0.5;
        const hit = document.elementFromPoint(box.left + Math.min(box.width, 20) / 2, box.top + box.height / 2);
        return inside && mark.checkVisibility() && mark.contains(hit) ? null : li.dataset.name;
      }).filter(Boolean));
      assert.deepEqual(hidden, [], 'each mark lies inside the list and is what is drawn there');
      const ticks = await p.$$eval('#s-lanes .lane', (lanes) => lanes.every((lane) => {
        const track = lane.querySelector('.track').getBoundingClientRect();
        return [...lane.querySelectorAll('.tick')].every((t) => {
          const box = t.getBoundingClientRect();
          return box.width > 0 && box.left >= track.left - 0.5 && box.right <= track.right + 0.5;
        });
      }));
      assert.equal(ticks, true, 'each mark of the timeline lies on its track');
      assert.deepEqual(narrow.problems, []);
    } finally {
      await narrow.context.close();
    }
  });
});

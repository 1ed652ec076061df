// The snapshot plan of the Retention tab in headless Chromium: the list
// and the timeline follow the counts and the time zone being edited, before
// anything is saved; the zone picker offers the machine's zones and
// updates the plan; preview and save refuse a zone text with the same
// sentence; a save whose run removes snapshots asks first, every time, and
// sends nothing when declined; the run's result and its history; and the
// list and timeline at 420 px.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, it } from 'node:test';

import { axeViolations, launch, openPage, requestFields, requestsDuring as requestsOf } from './lib/browser.mjs';
import { call, curl, form, INTENT, RETENTION, str } from './lib/http.mjs';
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
// The wall clock of |epoch| as the console writes a time to the minute:
// "2023/06/03 18:00"; a local time in another zone is |epoch| moved by
// its offset.
const CLOCK = (epoch) => new Date(epoch * 1000).toISOString().slice(0, 16).replace(/-/g, '/').replace('T', ' ');

describe('snapshot plan in Chromium', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        for (const name of ['projects', 'media', 'finance', 'archive', 'limits', 'ledger', 'ondemand']) {
          await tool(root, ['target', 'add', 'Share', name]);
        }
        for (const name of ['projects', 'finance', 'archive', 'limits', 'ledger', 'ondemand']) {
          await tool(root, ['snapshot', 'import', 'Share', name, '-'], TIMES.join('\n') + '\n');
        }
        // A stored policy that no run has applied yet.
        await tool(root, ['retention', 'put-raw', 'policy', 'Share#', 'ondemand', JSON.stringify({
          prefix: 'Share#', name: 'ondemand', policyType: 1, recently: 1, hourly: 0, daily: 4, weekly: 0, monthly: 0,
          yearly: 0,
        })]);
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
    assert.match(await page.textContent('#s-summary'), /^Saving removes nothing now: policy type 0 starts no retention run\. A run of these counts would keep 4 snapshots and remove 8\. Periods are counted in the time zone beside the title\.$/);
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
    assert.match(await page.textContent('#s-summary'), /Periods are counted in the time zone beside the title\.$/);
    assert.equal(await page.textContent('#s-zone'), '(Asia/Tokyo)');
    assert.equal(await page.textContent('#s-list li .when'), CLOCK(TIMES[0] + 9 * 3600), 'the newest, in Tokyo');

    const sent = await requestsDuring('set_timezone', async () => {
      await page.click('#p-save');
      await textIs('p-status', /^Saved the time zone and the policy\.$/);
    });
    assert.equal(sent.length, 1);
    assert.equal(await storedZone('projects'), 'Asia/Tokyo', 'a zone name is stored');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('t-posixTz').value === 'Asia/Tokyo');
    await page.waitForFunction(() => document.getElementById('t-zone').value === 'Asia/Tokyo');
  });

  it('keeps the plan of the stored zone for a zone text it cannot use, says why in one line, and sends nothing', async () => {
    await openTarget('projects');
    const before = await storedZone('projects');
    assert.equal(before, 'Asia/Tokyo', 'the zone stored by the case before');
    await fill(DAYS);
    await planShows(KEPT_IN_TOKYO);
    for (const text of ['Europe/Nowhere', 'CET-1CEST', 'not a zone', '../etc/shadow']) {
      const { usable } = await view('zones.cgi?posixTz=' + encodeURIComponent(str(text)));
      assert.equal(usable, false, text);
      await page.fill('#t-posixTz', text);
      const sentence = '"' + text + '" is not a time zone of this machine nor a POSIX TZ text such as ' +
        'CET-1CEST,M3.5.0,M10.5.0/3; the snapshots below are still counted in the stored time zone, Asia/Tokyo.';
      await textEquals('t-status', sentence);
      const plan = await planShows(KEPT_IN_TOKYO);
      assert.equal(plan.rows.length, TIMES.length, `${text}: the list stays`);
      assert.equal(await page.isHidden('#s-timeline'), false, `${text}: the timeline stays`);
      assert.match(await page.textContent('#s-summary'), /Periods are counted in the time zone beside the title\.$/);
      assert.equal(await page.textContent('#s-zone'), '(Asia/Tokyo)');
      assert.equal(await page.$eval('#s-summary', (e) => e.classList.contains('error')), false, 'no second message');
      assert.equal(await page.getAttribute('#t-posixTz', 'aria-invalid'), 'true');
      const sent = await requestsDuring(/^set/, async () => {
        await page.click('#p-save');
        await textEquals('p-status', 'Nothing was saved: the time zone typed cannot be used.');
      });
      assert.deepEqual(sent, [], `${text}: nothing sent`);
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
      const sent = await requestsDuring(/^set/, async () => {
        await page.click('#p-save');
        await page.waitForSelector('#confirm[open]');
        assert.equal(await page.textContent('#confirm-title'), question);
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
    await fill([['p-recently', '12']]);
    await planShows(TIMES.map(NAME));
    const kept = await requestsDuring('set', async () => {
      await page.click('#p-save');
      await textIs('p-status', /^Saved the policy\. A retention run has been started/);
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
    // Each cell as shown; the Removed cell by its count, its list behind it.
    const runs = await page.$$eval('#s-runs-rows tr', (trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => (td.querySelector('summary') || td).textContent)));
    const recorded = (await view('runs.cgi?' + new URLSearchParams({ type: str('Share'), name: str('finance') }))).runs;
    assert.deepEqual(runs, recorded.map((r) => [CLOCK(r.time), 'a save by ' + server.login.username,
      'type 1: ' + (r.removed ? '1 most recent, 4 daily' : '12 most recent, 4 daily') + '; in UTC',
      String(r.kept), String(r.removed), 'Done']));
    assert.deepEqual(runs.map((r) => r.slice(3, 5)), [['4', '8'], ['12', '0']], 'newest first');
    assert.match(runs[0][0], /^\d{4}\/\d\d\/\d\d \d\d:\d\d$/);
    assert.equal(await page.textContent('#s-runs-table th:first-child'), 'Time (UTC)', 'the zone, once, beside Time');
    // The snapshots a run removed, on request.
    assert.equal(await page.isVisible('#s-runs-rows tr:first-child .removed-list li'), false);
    await page.click('#s-runs-rows tr:first-child .removed-list summary');
    assert.deepEqual(await page.$$eval('#s-runs-rows tr:first-child .removed-list li', (lis) => lis.map((li) => li.textContent)),
      TIMES.map(NAME).filter((n) => !KEPT_IN_UTC.includes(n)));
    assert.deepEqual(await axeViolations(page), [], 'the retention tab with its plan and run history');
  });

  // Five days asked for: in UTC the three days and the oldest snapshot
  // (8 removed), in Tokyo four days and the oldest (7 removed).
  const FIVE_DAYS = DAYS.map(([id, v]) => [id, id === 'p-daily' ? '5' : v]);
  const KEPT_FIVE_IN_TOKYO = [TIMES[0], TIMES[1], TIMES[5], TIMES[9], TIMES[11]].map(NAME);

  it('writes every time of the tab as the Log tab does, the zone named once in each view', async () => {
    // finance has two recorded runs and the four snapshots they kept (the test above).
    await openTarget('finance');
    const stored = await page.inputValue('#t-posixTz');
    await page.selectOption('#t-zone', 'Asia/Tokyo');
    await page.waitForFunction(() => document.getElementById('s-zone').textContent === '(Asia/Tokyo)');
    await page.click('#s-runs summary');
    await page.waitForFunction(() => document.querySelectorAll('#s-runs-rows tr').length === 2);
    await page.waitForFunction(() => document.querySelectorAll('#o-list li').length > 0);
    const seen = await page.evaluate(() => {
      const panel = document.getElementById('panel-retention');
      const texts = [];
      const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement.closest('select, script, style')) continue;
        texts.push(node.data);
      }
      for (const el of panel.querySelectorAll('[title]')) texts.push(el.title);
      const views = Object.fromEntries(['overview', 'snapshots-title', 's-runs-table'].map((id) =>
        [id, [...document.getElementById(id).querySelectorAll('.zone')].map((z) => z.textContent)]));
      return { texts, views };
    });
    // A date anywhere on the tab, with what follows it.
    const dated = seen.texts.flatMap((t) => [...t.matchAll(/\d{4}[-/.]\d\d?[-/.]\d\d?[^,;()]*/g)].map((m) => m[0]));
    assert.ok(dated.length >= 4 + 4 + 2 + 2, 'the snapshots, the timeline and the runs hold times: ' + dated.length);
    const other = dated.filter((d) => !/^\d{4}\/\d\d\/\d\d(?: \d\d:\d\d(?::\d\d)?)?(?![\d:])(?! [A-Z][A-Za-z]{1,4}\b)/.test(d));
    assert.deepEqual(other, [], 'every date and time as YYYY/MM/DD HH:MM, no zone on it');
    assert.deepEqual(seen.views, {
      'overview': ["(times in UTC, the appliance's time zone)"],
      'snapshots-title': ['(Asia/Tokyo)'],
      's-runs-table': ['(UTC)'],
    }, 'each view names its zone once');
    const when = await page.$$eval('#s-list li .when', (spans) => spans.map((s) => s.textContent));
    assert.deepEqual(when, [0, 4, 8, 11].map((i) => CLOCK(TIMES[i] + 9 * 3600)), 'the snapshots, in Tokyo');
    assert.equal(await page.getAttribute(`#s-lanes .tick[data-name="${NAME(TIMES[0])}"]`, 'title'),
      NAME(TIMES[0]) + ', ' + CLOCK(TIMES[0] + 9 * 3600));
    assert.deepEqual([await page.textContent('#s-axis-start'), await page.textContent('#s-axis-end')],
      [CLOCK(TIMES[11] + 9 * 3600).slice(0, 10), CLOCK(TIMES[0] + 9 * 3600).slice(0, 10)]);
    await page.fill('#t-posixTz', stored);
    await page.waitForFunction(() => !document.getElementById('t-posixTz').hasAttribute('data-unsaved'));
  });

  it('saves an unsaved zone and the policy with one Save, asking with the count of the preview shown', async () => {
    await openTarget('archive');
    await page.waitForSelector('#p-stored:not([hidden])');
    assert.equal(await page.textContent('#p-stored'), 'No policy stored: these are the defaults.');
    await fill(FIVE_DAYS);
    await page.selectOption('#p-policyType', '1');
    await page.fill('#t-posixTz', 'Asia/Tokyo');
    await planShows(KEPT_FIVE_IN_TOKYO);
    await textIs('s-summary', /^Saving starts a retention run that keeps 5 snapshots and removes 7\. Periods are counted in the time zone beside the title\.$/);
    assert.equal(await page.textContent('#r-unsaved'),
      'Not saved yet: the policy type, the hourly count, the daily count, the weekly count, the most recent count ' +
      'and the time zone.');
    const unsaved = await page.$$eval('[data-unsaved]', (all) => all.map((e) => e.id).sort());
    assert.deepEqual(unsaved, ['p-daily', 'p-hourly', 'p-policyType', 'p-recently', 'p-weekly', 't-posixTz'],
      'the fields that differ from the stored defaults (12, 3, 1, 0, 0, 256)');
    assert.deepEqual(await axeViolations(page), [], 'the tab with unsaved fields marked');

    const sent = await requestsDuring(/^(set|set_timezone)$/, async () => {
      await page.click('#p-save');
      await page.waitForSelector('#confirm[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Remove 7 of the 12 snapshots of shared folder archive now?');
      assert.equal(await page.textContent('#confirm-ok'), 'Save and remove 7');
      await page.click('#confirm-ok');
      await textEquals('p-status', 'Saved the time zone and the policy. A retention run has been started for this shared folder.');
      await textIs('s-summary', /^The retention run kept 5 snapshots and removed 7\./);
    });
    assert.deepEqual(sent.map((f) => f.get('method')), ['set_timezone', 'set'], 'the zone first, so that the run counts in it');
    assert.equal(await storedZone('archive'), 'Asia/Tokyo');
    assert.deepEqual(await storedSnapshots('archive'), KEPT_FIVE_IN_TOKYO, 'the run removed what the question said');
    const policy = (await call(server, 'GET', RETENTION, 'get', { type: str('Share'), name: str('archive') })).answer.data;
    assert.deepEqual([policy.policyType, policy.daily], [1, 5]);
    assert.equal(await page.inputValue('#p-daily'), '5', 'the page shows what get answers');
    assert.equal(await page.inputValue('#t-posixTz'), 'Asia/Tokyo', 'and what get_timezone answers');
    assert.equal(await page.$$eval('[data-unsaved]', (all) => all.length), 0, 'nothing marked unsaved');
    assert.equal(await page.textContent('#r-unsaved'), '');
    await page.waitForSelector('#p-stored', { state: 'hidden' });
  });

  it('shows a policy over the limit as refused, offers no removal and sends nothing', async () => {
    await openTarget('limits');
    await fill([['p-hourly', '300'], ['p-recently', '1']]);
    await page.selectOption('#p-policyType', '1');
    await textEquals('s-summary', 'Saving is refused: the hourly, daily, weekly, monthly and yearly counts add up to ' +
      '304, more than the limit of 256 snapshots of a shared folder. Nothing is sent and nothing is removed. ' +
      'Periods are counted in the time zone beside the title.');
    assert.equal(await page.$eval('#p-sum', (e) => e.classList.contains('error')), true);
    const sent = await requestsDuring(/^set/, async () => {
      await page.click('#p-save');
      await textIs('p-status', /^Not saved: the hourly, daily, weekly, monthly and yearly counts add up to 304, more than the limit of 256 snapshots of a shared folder\. Lower them; nothing was sent\.$/);
    });
    assert.deepEqual(sent, [], 'nothing sent');
    assert.equal(await page.isVisible('#confirm'), false, 'no removal offered');
    assert.deepEqual(await storedSnapshots('limits'), TIMES.map(NAME));
  });

  it('asks without a count when the preview fails, and declined sends nothing', async () => {
    await openTarget('ledger');
    await fill(DAYS);
    await page.selectOption('#p-policyType', '1');
    await planShows(KEPT_IN_UTC);
    await page.route('**/appliance/preview.cgi**', (route) => route.fulfill({
      status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'cannot read the snapshots' }),
    }));
    try {
      const sent = await requestsDuring(/^set/, async () => {
        await page.click('#p-save');
        await page.waitForSelector('#confirm[open]');
        assert.equal(await page.textContent('#confirm-title'), 'Save and run retention on shared folder ledger now?');
        assert.match(await page.textContent('#confirm-text'), /how many cannot be shown now\. The server failed while answering \(HTTP 500\)\.$/);
        assert.doesNotMatch(await page.textContent('#confirm-title') + await page.textContent('#confirm-ok'), /\d/);
        await page.click('#confirm-cancel');
        await textEquals('p-status', 'Not saved; nothing was removed.');
      });
      assert.deepEqual(sent, [], 'declined: nothing sent');
    } finally {
      await page.unroute('**/appliance/preview.cgi**');
    }
    assert.deepEqual(await storedSnapshots('ledger'), TIMES.map(NAME));
  });

  it('clears each message once what caused it is gone', async () => {
    await openTarget('ledger');
    // A zone refusal goes once a usable zone is chosen.
    await page.fill('#t-posixTz', 'Europe/Nowhere');
    await textIs('t-status', /is not a time zone of this machine/);
    await page.selectOption('#t-zone', 'Asia/Tokyo');
    await textEquals('t-status', '');
    assert.equal(await page.getAttribute('#t-posixTz', 'aria-invalid'), null);
    // "Not saved" goes with the next edit, and with another target.
    await fill(DAYS);
    await page.selectOption('#p-policyType', '1');
    await planShows(KEPT_IN_TOKYO);
    for (const leave of ['edit', 'target']) {
      await page.click('#p-save');
      await page.waitForSelector('#confirm[open]');
      await page.click('#confirm-cancel');
      await textEquals('p-status', 'Not saved; nothing was removed.');
      if (leave === 'edit') {
        await page.fill('#p-hourly', '1');
      } else {
        await page.selectOption('#r-name', 'media');
        await page.waitForSelector('#confirm[open]');
        await page.click('#confirm-ok');
        await page.waitForFunction(() => document.getElementById('r-name').value === 'media');
      }
      await textEquals('p-status', '');
    }
    // The log tab's failure stays on the log tab.
    await page.route('**/webapi/entry.cgi**', (route) => (requestFields(route.request()).get('method') === 'clear'
      ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: false, error: { code: 1003 } }) })
      : route.continue()));
    try {
      await page.goto(server.url + '?tab=log');
      await page.click('#clear-log');
      await page.waitForSelector('#confirm[open]');
      await page.click('#confirm-ok');
      await textIs('banner-text', /^The log was not cleared\./);
      await page.click('#tab-retention');
      await page.waitForSelector('#banner', { state: 'hidden' });
    } finally {
      await page.unroute('**/webapi/entry.cgi**');
    }
  });

  it('takes Run now only by POST with the intent header and a login, for a registered target', async () => {
    const url = server.url + 'appliance/run.cgi';
    const body = form({ type: str('Share'), name: str('ledger') });
    const runsOf = async (name) => (await view('runs.cgi?' + new URLSearchParams({ type: str('Share'), name: str(name) }))).runs;
    const before = (await runsOf('ledger')).length;
    const refusals = [
      { why: 'a GET', send: () => curl(url + '?' + body, undefined, [INTENT]), status: 405 },
      { why: 'no intent header', send: () => curl(url, body), status: 403 },
      { why: 'another intent', send: () => curl(url, body, ['X-Qumo-Intent: read']), status: 403 },
      { why: 'a page of another site', send: () => curl(url, body, [INTENT, 'Sec-Fetch-Site: cross-site']), status: 403 },
      { why: 'no login', send: () => curl(url, body, [INTENT], { login: null }), status: 401 },
      { why: 'a target not registered', send: () => curl(url, form({ type: str('Share'), name: str('../etc') }), [INTENT]),
        status: 400, error: /^no shared folder "\.\.\/etc" is registered$/ },
      { why: 'a kind not known', send: () => curl(url, form({ type: str('Disk'), name: str('ledger') }), [INTENT]),
        status: 400, error: /^"type" must be/ },
    ];
    for (const c of refusals) {
      const answer = await c.send();
      assert.equal(answer.status, c.status, c.why);
      if (c.status === 405) assert.equal(answer.headers.allow, 'POST');
      if (c.error) assert.match(JSON.parse(answer.body.toString('utf8')).error, c.error, c.why);
    }
    assert.equal((await runsOf('ledger')).length, before, 'no refused request ran');
    assert.deepEqual(await storedSnapshots('ledger'), TIMES.map(NAME));

    const done = await curl(url, body, [INTENT]);
    assert.equal(done.status, 200, done.body.toString('utf8'));
    const { run } = JSON.parse(done.body.toString('utf8'));
    assert.deepEqual([run.started_by, run.account, run.outcome, run.kept, run.removed],
      ['request', server.login.username, 'target_present', 12, 0], 'the defaults keep every snapshot');
    assert.equal((await runsOf('ledger')).length, before + 1);
  });

  it('runs the stored policy from the console, asking first with the count, and names who ran it', async () => {
    await openTarget('ondemand');
    await planShows(KEPT_IN_UTC);
    // An unsaved edit: Run now waits for a save or a reset.
    await page.fill('#p-daily', '9');
    assert.equal(await page.isDisabled('#r-run-now'), true);
    await page.fill('#p-daily', '4');
    assert.equal(await page.isDisabled('#r-run-now'), false);
    const asked = await requestsDuring(/./, async () => {
      await page.click('#r-run-now');
      await page.waitForSelector('#confirm[open]');
      assert.equal(await page.textContent('#confirm-title'), 'Remove 8 of the 12 snapshots of shared folder ondemand now?');
      assert.equal(await page.textContent('#confirm-ok'), 'Run now and remove 8');
      await page.click('#confirm-cancel');
      await textEquals('p-status', 'Not run; nothing was removed.');
    });
    assert.deepEqual(asked, [], 'declined: nothing sent to the web API');
    assert.deepEqual(await storedSnapshots('ondemand'), TIMES.map(NAME));

    await page.click('#r-run-now');
    await page.waitForSelector('#confirm[open]');
    await page.click('#confirm-ok');
    await textEquals('p-status', 'Ran retention: kept 4, removed 8.');
    await textIs('s-summary', /^The retention run kept 4 snapshots and removed 8\./);
    assert.deepEqual(await storedSnapshots('ondemand'), KEPT_IN_UTC);
    await page.click('#s-runs summary');
    await page.waitForFunction(() => document.querySelectorAll('#s-runs-rows tr').length === 1);
    const cells = await page.$$eval('#s-runs-rows tr td', (tds) => tds.map((td) => (td.querySelector('summary') || td).textContent));
    assert.deepEqual(cells.slice(1), ['Run now by ' + server.login.username, 'type 1: 1 most recent, 4 daily; in UTC',
      '4', '8', 'Done']);
    assert.deepEqual(await axeViolations(page), [], 'the tab after Run now, its history open');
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

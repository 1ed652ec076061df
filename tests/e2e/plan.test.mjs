// The plan of a retention policy in words and on a time axis (web/plan.js),
// outside the browser: the marks, the timeline's lanes, the questions
// before a save that removes snapshots and the run history's cells.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  blindRunQuestion, clockText, markText, policyTypeWords, removalQuestion, ruleWords, runCells, runPolicyWords, runStarter, timelineOf,
} from '../../web/plan.js';

// A snapshot of the preview, its local time in UTC as the preview writes it.
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const snapshot = (name, time, rules, state = rules.length ? 'kept' : 'removed') => {
  const at = new Date(time * 1000);
  const local = at.toISOString().slice(0, 10) + ' ' + DAYS[at.getUTCDay()] + ' ' + at.toISOString().slice(11, 16) + ' UTC';
  return { name, time, local, rules, state };
};

describe('words of the plan', () => {
  it('names the policy types and the rules', () => {
    assert.equal(policyTypeWords(0), 'Store only, no retention run (type 0)');
    assert.equal(policyTypeWords(1), 'Store and run retention now (type 1)');
    assert.equal(policyTypeWords(7), 'Store and run retention now (type 7)');
    assert.deepEqual(['recently', 'daily', 'oldest yearly', 'oldest recently', 'later'].map(ruleWords),
      ['most recent', 'daily', 'oldest yearly', 'oldest most recent', 'later']);
  });

  it('marks each snapshot, as what a run would do when saving starts none', () => {
    const cases = [
      { s: snapshot('a', 0, ['recently', 'daily']), runs: true, text: 'kept: most recent, daily' },
      { s: snapshot('b', 0, ['oldest daily']), runs: false, text: 'kept: oldest daily' },
      { s: snapshot('c', 0, []), runs: true, text: 'to be removed' },
      { s: snapshot('d', 0, []), runs: false, text: 'a run would remove it' },
      { s: snapshot('e', 0, [], 'kept'), runs: true, text: 'kept: the policy keeps no snapshot, so none is removed' },
    ];
    for (const c of cases) assert.equal(markText(c.s, c.runs), c.text, c.s.name);
  });

  it('asks before removing, naming the target and the count', () => {
    assert.deepEqual(removalQuestion({ kind: 'Share', name: 'finance', removes: 85, total: 88 }), {
      title: 'Remove 85 of the 88 snapshots of shared folder finance now?',
      text: 'Saving this policy starts a retention run at once. It removes 85 snapshots of shared folder finance ' +
        'and keeps 3; a removed snapshot cannot be restored.',
      ok: 'Save and remove 85',
    });
    const large = removalQuestion({ kind: 'Lun', name: 'lun-db01', removes: 1200, total: 1201 });
    assert.equal(large.title, 'Remove 1,200 of the 1,201 snapshots of iSCSI LUN lun-db01 now?');
    assert.equal(removalQuestion({ kind: 'Volume', name: 'v', removes: 1, total: 1 }).title,
      'Remove 1 of the 1 snapshot of volume v now?');
    const blind = blindRunQuestion({ kind: 'Share', name: 'x', why: 'The server cannot be reached.' });
    assert.equal(blind.title, 'Save and run retention on shared folder x now?');
    assert.match(blind.text, /how many cannot be shown now\. The server cannot be reached\.$/);
  });

  it('tells each run by its time, counts and outcome', () => {
    assert.deepEqual(runCells({ local: '2026-12-24 Thu 13:00 CET', kept: 3, removed: 1085, outcome: 'target_present' }),
      ['2026/12/24 13:00', '3', '1,085', 'Done']);
    assert.deepEqual(runCells({ local: 't', kept: 5, removed: 0, outcome: 'empty_policy' }),
      ['t', '5', '0', 'Nothing removed: the policy keeps no snapshot']);
    assert.deepEqual(runCells({ local: 't', kept: null, removed: null, outcome: 'prune_failed' }),
      ['t', '–', '–', 'Failed: nothing was removed']);
    assert.equal(runCells({ time: 5, outcome: 'new_outcome' })[3], 'new outcome');
  });

  it('writes the views\' local times as the console writes every time, the zone left to the view', () => {
    const cases = [
      ['2027-01-04 Mon 01:00 CET', '2027/01/04 01:00'],
      ['2023-10-29 Sun 02:30 CEST', '2023/10/29 02:30'],
      ['2026-03-08 Sun 03:00 <-03>', '2026/03/08 03:00'],
      ['2026-01-01 05:30:00', '2026/01/01 05:30:00'],
      ['10000-01-01 Sat 00:00 UTC', '10000/01/01 00:00'],
      ['t', 't'],
      ['2026-1-2 Fri 00:00 UTC', '2026-1-2 Fri 00:00 UTC'],
    ];
    for (const [local, shown] of cases) assert.equal(clockText(local), shown, local);
  });

  it('tells who or what started a run, and the policy and zone it applied', () => {
    const cases = [
      [{ started_by: 'save', account: 'admin' }, 'a save by admin'],
      [{ started_by: 'schedule', account: 'root' }, 'the schedule'],
      [{ started_by: 'request', account: 'ops' }, 'Run now by ops'],
      [{ started_by: 'command', account: 'root', waited: true },
        'a command by root, after waiting for another run of this target'],
      [{ started_by: null, account: null }, '–'],
    ];
    for (const [run, words] of cases) assert.equal(runStarter(run), words, JSON.stringify(run));
    assert.equal(runPolicyWords({ policy: '{"prefix":"Share#","name":"x","policyType":1,"recently":1,"daily":4,' +
      '"hourly":0}', zone: 'Asia/Tokyo' }), 'type 1: 1 most recent, 4 daily; in Asia/Tokyo');
    assert.equal(runPolicyWords({ policy: null, zone: null }), 'no policy stored');
    assert.equal(runPolicyWords({ policy: 'not json', zone: 'UTC' }), 'a stored policy the console cannot read; in UTC');
    assert.equal(runPolicyWords({ policy: '{"policyType":1}' }), 'type 1: keeps no snapshot');
  });
});

describe('the timeline', () => {
  const day = 86400;
  const t0 = 1767225600; // 2026-01-01
  // Newest first, as the preview lists them.
  const snapshots = [
    snapshot('n4', t0 + 4 * day, ['recently', 'daily']),
    snapshot('n3', t0 + 3 * day, []),
    snapshot('n2', t0 + 2 * day, ['daily']),
    snapshot('n1', t0 + day, []),
    snapshot('n0', t0, ['oldest daily', 'yearly']),
  ];

  it('has a lane for each rule that keeps a snapshot and one for those to be removed', () => {
    const plan = timelineOf(snapshots);
    assert.deepEqual(plan.lanes.map((l) => [l.key, l.marks.map((m) => m.name)]), [
      ['recently', ['n4']], ['daily', ['n4', 'n2', 'n0']], ['yearly', ['n0']], ['removed', ['n3', 'n1']],
    ]);
    assert.deepEqual([plan.start, plan.end], ['2026/01/01', '2026/01/05']);
    assert.deepEqual(plan.lanes[0].marks.map((m) => m.clock), ['2026/01/05 00:00']);
    const daily = plan.lanes[1].marks;
    assert.deepEqual(daily.map((m) => [m.at, m.oldest]), [[1, false], [0.5, false], [0, true]]);
    assert.equal(plan.lanes[3].words, 'to be removed');
    assert.equal(timelineOf(snapshots, false).lanes[3].words, 'a run removes');
  });

  it('shows a policy that keeps nothing as keeping everything, and one snapshot in the middle', () => {
    const kept = snapshots.map((s) => ({ ...s, rules: [], state: 'kept' }));
    assert.deepEqual(timelineOf(kept).lanes.map((l) => [l.key, l.marks.length]), [['kept', 5]]);
    assert.equal(timelineOf([snapshots[0]]).lanes[0].marks[0].at, 0.5);
    assert.deepEqual(timelineOf([]), { lanes: [], start: '', end: '' });
  });
});

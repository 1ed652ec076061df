// What a retention policy would do, in words and on a time axis: the marks
// of the snapshot list, the lanes of its timeline, the question before a
// save that removes snapshots, and the words of the run history. The plan
// itself comes from the appliance's preview (its retention engine); nothing
// here decides what is kept. No page access here, so that it can be tested
// outside the browser.
import { formatCount, KIND_WORDS } from './messages.js';

// The rules, in the preview's order, with the words the console shows.
export const RULES = [
  { key: 'recently', words: 'most recent' },
  { key: 'hourly', words: 'hourly' },
  { key: 'daily', words: 'daily' },
  { key: 'weekly', words: 'weekly' },
  { key: 'monthly', words: 'monthly' },
  { key: 'yearly', words: 'yearly' },
];
const RULE_WORDS = Object.fromEntries(RULES.map((r) => [r.key, r.words]));

function plural(n, word) {
  return formatCount(n) + ' ' + word + (n === 1 ? '' : 's');
}

// The words of a policy type: 0 stores the policy only, any other also
// starts a retention run when it is saved.
export function policyTypeWords(type) {
  return type === 0 ? 'Store only, no retention run (type 0)' : 'Store and run retention now (type ' + type + ')';
}

export function isKept(snapshot) {
  return snapshot.state ? snapshot.state === 'kept' : snapshot.rules.length > 0;
}

// The words of a rule of the preview: "daily", "most recent", "oldest daily".
export function ruleWords(rule) {
  const oldest = /^oldest (.+)$/.exec(rule);
  return oldest ? 'oldest ' + (RULE_WORDS[oldest[1]] || oldest[1]) : RULE_WORDS[rule] || rule;
}

// The mark of a snapshot in the list. |runs| is false when saving starts no
// run (policy type 0): the marks then say what a run would do.
export function markText(snapshot, runs = true) {
  if (!isKept(snapshot)) return runs ? 'to be removed' : 'a run would remove it';
  if (!snapshot.rules.length) return 'kept: the policy keeps no snapshot, so none is removed';
  return 'kept: ' + snapshot.rules.map(ruleWords).join(', ');
}

// A local time of the appliance's views ("2027-01-04 Mon 01:00 CET") in
// the console's one way of writing a time ("2027/01/04 01:00"); each view
// names its zone once instead of on every time. A text of another shape is
// shown as it is.
export function clockText(local) {
  const parts = /^(\d{4,})-(\d\d)-(\d\d) (?:[A-Za-z]{3} )?(\d\d:\d\d(?::\d\d)?)(?: \S+)?$/.exec(String(local));
  return parts ? parts[1] + '/' + parts[2] + '/' + parts[3] + ' ' + parts[4] : String(local);
}

// The lanes of the timeline of |snapshots| (the preview's, newest first):
// one for each rule that keeps a snapshot, one for the snapshots kept by
// no rule (a policy that keeps none removes none) and one for those to be
// removed. Each mark is a snapshot at |at|, its place between the oldest
// (0) and the newest (1) snapshot's time; |oldest| when its rule keeps it
// only as the oldest snapshot, |clock| its local time as the console writes
// it. |start| and |end| are the local days of the oldest and the newest
// snapshot.
export function timelineOf(snapshots, runs = true) {
  if (!snapshots.length) return { lanes: [], start: '', end: '' };
  const times = snapshots.map((s) => s.time);
  const first = Math.min(...times);
  const span = Math.max(...times) - first;
  const at = (time) => (span > 0 ? (time - first) / span : 0.5);
  const lanes = RULES.map((rule) => ({ key: rule.key, words: rule.words, marks: [] }));
  const byRule = Object.fromEntries(lanes.map((lane) => [lane.key, lane]));
  const unruled = { key: 'kept', words: 'kept, no rule', marks: [] };
  const removed = { key: 'removed', words: runs ? 'to be removed' : 'a run removes', marks: [] };
  for (const snapshot of snapshots) {
    const mark = { at: at(snapshot.time), name: snapshot.name, clock: clockText(snapshot.local), oldest: false };
    if (!isKept(snapshot)) {
      removed.marks.push(mark);
      continue;
    }
    if (!snapshot.rules.length) unruled.marks.push(mark);
    for (const rule of snapshot.rules) {
      const oldest = /^oldest (.+)$/.exec(rule);
      const lane = byRule[oldest ? oldest[1] : rule];
      if (lane) lane.marks.push({ ...mark, oldest: Boolean(oldest) });
    }
  }
  const byTime = [...snapshots].sort((a, b) => a.time - b.time);
  const day = (snapshot) => clockText(snapshot.local || '').split(' ')[0];
  return {
    lanes: [...lanes, unruled, removed].filter((lane) => lane.marks.length),
    start: day(byTime[0]),
    end: day(byTime[byTime.length - 1]),
  };
}

// The question before saving a policy whose run removes snapshots:
// { title, text, ok }. |kind| and |name| name the target, |removes| of
// |total| snapshots go.
export function removalQuestion({ kind, name, removes, total }) {
  const target = (KIND_WORDS[kind] || 'target') + ' ' + name;
  return {
    title: 'Remove ' + formatCount(removes) + ' of the ' + plural(total, 'snapshot') + ' of ' + target + ' now?',
    text: 'Saving this policy starts a retention run at once. It removes ' + plural(removes, 'snapshot') +
      ' of ' + target + ' and keeps ' + formatCount(total - removes) + '; a removed snapshot cannot be restored.',
    ok: 'Save and remove ' + formatCount(removes),
  };
}

// The question when what a run would remove cannot be shown: |why| says
// why not.
export function blindRunQuestion({ kind, name, why }) {
  const target = (KIND_WORDS[kind] || 'target') + ' ' + name;
  return {
    title: 'Save and run retention on ' + target + ' now?',
    text: 'Saving this policy starts a retention run at once, which removes every snapshot the policy does not ' +
      'keep; how many cannot be shown now. ' + why,
    ok: 'Save and run retention',
  };
}

const OUTCOME_WORDS = {
  target_present: 'Done',
  empty_policy: 'Nothing removed: the policy keeps no snapshot',
  target_removed: 'The target was gone; its records were forgotten',
  lookup_failed: 'Failed: the target could not be looked up; nothing was removed',
  removal_failed: 'Failed: the records of the gone target could not be forgotten',
  prune_failed: 'Failed: nothing was removed',
};

// A run of the run history as the cells of its row: [time, kept, removed,
// outcome].
export function runCells(run) {
  const count = (n) => (Number.isInteger(n) ? formatCount(n) : '–');
  return [
    typeof run.local === 'string' ? clockText(run.local) : String(run.time),
    count(run.kept),
    count(run.removed),
    OUTCOME_WORDS[run.outcome] || String(run.outcome || '').replace(/_/g, ' '),
  ];
}

// Who or what started |run|, in words: "a save by admin", "the schedule",
// "Run now by admin", "a command by root"; a run that waited for another
// run of its target says so. Runs recorded before this was kept: "–".
export function runStarter(run) {
  const account = typeof run.account === 'string' && run.account ? run.account : 'an unknown account';
  const words = {
    save: 'a save by ' + account,
    schedule: 'the schedule',
    request: 'Run now by ' + account,
    command: 'a command by ' + account,
  }[run.started_by] || '–';
  return run.waited ? words + ', after waiting for another run of this target' : words;
}

// The policy and zone |run| applied, in words: "type 1: 1 most recent,
// 4 daily; in Asia/Tokyo". |run.policy| is the stored text the run found.
export function runPolicyWords(run) {
  let policy;
  try {
    policy = typeof run.policy === 'string' ? JSON.parse(run.policy) : null;
  } catch {
    policy = null;
  }
  let words;
  if (run.policy === null || run.policy === undefined) {
    words = 'no policy stored';
  } else if (!policy || typeof policy !== 'object') {
    words = 'a stored policy the console cannot read';
  } else {
    const counts = RULES.filter((rule) => Number.isInteger(policy[rule.key]) && policy[rule.key] > 0)
      .map((rule) => formatCount(policy[rule.key]) + ' ' + rule.words);
    const type = Number.isInteger(policy.policyType) ? policy.policyType : 0;
    words = 'type ' + type + ': ' + (counts.length ? counts.join(', ') : 'keeps no snapshot');
  }
  return typeof run.zone === 'string' && run.zone ? words + '; in ' + run.zone : words;
}

// The question before Run now applies the stored policy of |kind| |name|:
// { title, text, ok }; |removes| of |total| snapshots go, or, when that
// cannot be told, |why| says why not.
export function runNowQuestion({ kind, name, removes, total, why }) {
  const target = (KIND_WORDS[kind] || 'target') + ' ' + name;
  if (!Number.isInteger(removes)) {
    return {
      title: 'Run retention on ' + target + ' now?',
      text: 'Run now applies the stored policy at once and removes every snapshot it does not keep; how many ' +
        'cannot be shown now. ' + why,
      ok: 'Run now',
    };
  }
  return {
    title: 'Remove ' + formatCount(removes) + ' of the ' + plural(total, 'snapshot') + ' of ' + target + ' now?',
    text: 'Run now applies the stored policy at once. It removes ' + plural(removes, 'snapshot') + ' of ' + target +
      ' and keeps ' + formatCount(total - removes) + '; a removed snapshot cannot be restored.',
    ok: 'Run now and remove ' + formatCount(removes),
  };
}

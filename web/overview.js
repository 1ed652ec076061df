// Every registered target at a glance, above the Retention tab's editor:
// its kind and name, the stored policy (or none), the zone, its snapshots
// against the kind's limit, the last run (when, what started it, outcome,
// removed and kept) and the next scheduled one; sorted by any of them and
// filtered by kind and name. A target's button opens it in the editor.
// It is read from the overview view when the tab shows a target, and again
// after a save or a run ('qumo:retention-saved', 'qumo:retention-run').
import { isAbort, readOverview } from './transport.js';
import { formatCount, KIND_WORDS } from './messages.js';
import { setStatus } from './notices.js';
import { clockText, runCells, runPolicyWords, runStarter } from './plan.js';
import { openTarget } from './retention-tab.js';

const $ = (id) => document.getElementById(id);
const KIND_ORDER = Object.keys(KIND_WORDS);

let overview = null;
let asking = null;

function policyWords(target) {
  if (!target.policyStored) return 'No policy stored: the defaults';
  return runPolicyWords({ policy: JSON.stringify(target.policy || {}) });
}

function zoneWords(target) {
  return target.posixTz ? target.posixTz : "the appliance's";
}

function lastRunWords(target) {
  const run = target.lastRun;
  if (!run) return 'None yet';
  const [time, kept, removed, outcome] = runCells(run);
  const counts = Number.isInteger(run.kept) ? ', kept ' + kept + ', removed ' + removed : '';
  return time + ', ' + runStarter(run) + ': ' + outcome + counts;
}

function nextRunWords(target, next) {
  if (target.scheduled) return clockText(next) + ' (hourly schedule)';
  return target.policyStored ? 'Not scheduled: policy type 0' : 'Not scheduled: no policy stored';
}

// The sort key of each choice of the "Sort by" list.
const SORT_KEYS = {
  kind: (t) => [KIND_ORDER.indexOf(t.type), t.name],
  name: (t) => [t.name, KIND_ORDER.indexOf(t.type)],
  policy: (t) => [t.policyStored ? 1 : 0, policyWords(t), t.name],
  zone: (t) => [t.posixTz || '', t.name],
  snapshots: (t) => [t.snapshots, t.name],
  lastRun: (t) => [t.lastRun ? t.lastRun.time : -1, t.name],
  next: (t) => [t.scheduled ? 0 : 1, t.name],
};

function compare(a, b) {
  for (let i = 0; i < a.length; i++) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

function field(term, text) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = text;
  return [dt, dd];
}

function show() {
  if (!overview) return;
  const kind = $('o-kind').value;
  const name = $('o-name').value.trim().toLowerCase();
  const key = SORT_KEYS[$('o-sort').value] || SORT_KEYS.kind;
  const sign = $('o-dir').value === 'desc' ? -1 : 1;
  const shown = overview.targets
    .filter((t) => (!kind || t.type === kind) && (!name || t.name.toLowerCase().includes(name)))
    .sort((a, b) => sign * compare(key(a), key(b)));
  $('o-list').replaceChildren(...shown.map((t) => {
    const item = document.createElement('li');
    item.dataset.kind = t.type;
    item.dataset.name = t.name;
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'link';
    open.textContent = (KIND_WORDS[t.type] || t.type) + ' ' + t.name;
    open.addEventListener('click', () => openTarget(t.type, t.name));
    const facts = document.createElement('dl');
    facts.append(
      ...field('Policy', policyWords(t)),
      ...field('Zone', zoneWords(t)),
      ...field('Snapshots', formatCount(t.snapshots) + ' of at most ' + formatCount(t.limit)),
      ...field('Last run', lastRunWords(t)),
      ...field('Next run', nextRunWords(t, overview.nextRun)),
    );
    item.append(open, facts);
    return item;
  }));
  // The runs' times and the appliance's zone, named once in the view.
  $('o-zone').textContent = '(times in ' + overview.timeZone + ", the appliance's time zone)";
  const total = overview.targets.length;
  setStatus('o-status', shown.length === total
    ? formatCount(total) + (total === 1 ? ' target.' : ' targets.')
    : formatCount(shown.length) + ' of ' + formatCount(total) + ' targets match.');
}

async function load() {
  if (asking) asking.abort();
  const controller = new AbortController();
  asking = controller;
  try {
    overview = await readOverview({ signal: controller.signal });
    show();
  } catch (e) {
    if (isAbort(e)) return;
    setStatus('o-status', '', { error: e, prefix: 'The targets cannot be shown. ', retry: () => load() });
  } finally {
    if (asking === controller) asking = null;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  if (!$('o-list')) return;
  for (const id of ['o-kind', 'o-sort', 'o-dir']) $(id).addEventListener('change', show);
  $('o-name').addEventListener('input', show);
  for (const name of ['retention-target', 'retention-saved', 'retention-run']) {
    document.addEventListener('qumo:' + name, () => load());
  }
});

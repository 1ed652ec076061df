// The snapshot list of the Retention tab: the chosen target's snapshots,
// newest first, each marked as kept (with the rules that keep it) or to be
// removed by the policy and time zone in the forms, before they are saved.
// After a save that starts a retention run it waits for the run and shows
// what is left.
//
// It reads the forms by their ids (FORM below) and is told by the Retention
// tab (retention-tab.js) which target is chosen ('qumo:retention-target'),
// when its policy has been loaded into the forms ('qumo:retention-loaded',
// detail.policy false when it could not be read) and when a policy has been
// saved ('qumo:retention-saved', detail.run true when a run was started).
// The marks come from the preview view, which asks the appliance's own
// retention engine, so that no rule is computed here.
import { isAbort, readPreview } from './transport.js';
import { errorSentence } from './messages.js';

const FORM = {
  kind: 'r-kind',
  name: 'r-name',
  counts: ['recently', 'hourly', 'daily', 'weekly', 'monthly', 'yearly'].map((key) => [key, 'p-' + key]),
  posixTz: 't-posixTz',
};
const EDIT_DELAY_MS = 250;
const RUN_POLL_MS = 300;
const RUN_WAIT_MS = 20000;
const RULE_WORDS = {
  recently: 'most recent',
  hourly: 'hourly',
  daily: 'daily',
  weekly: 'weekly',
  monthly: 'monthly',
  yearly: 'yearly',
};

const $ = (id) => document.getElementById(id);

let seq = 0;
let timer = null;
let lastRunId = null;
let asking = null; // the AbortController of the preview under way
// Why nothing can be previewed, when the policy or the target could not be
// loaded (the forms then hold no policy).
let unavailable = '';

// The preview's query, or null with the reason when the forms cannot be
// previewed.
function readForms() {
  if (unavailable) return { why: unavailable };
  const kind = $(FORM.kind);
  const name = $(FORM.name);
  if (!kind || !name || !name.value) return { why: 'No target is chosen.' };
  const query = { type: kind.value, name: name.value };
  for (const [key, id] of FORM.counts) {
    const text = ($(id) ? $(id).value : '').trim();
    const count = /^\d+$/.test(text) ? Number(text) : NaN;
    if (!Number.isSafeInteger(count)) {
      return { why: 'Enter whole numbers of zero or more in the policy to see what it keeps.' };
    }
    query[key] = count;
  }
  const zone = $(FORM.posixTz);
  query.posixTz = zone ? zone.value.trim() : '';
  return { query };
}

// The preview of |query|; a newer one aborts it. Throws an Error whose
// message is the sentence to show.
async function fetchPreview(query) {
  if (asking) asking.abort();
  const controller = new AbortController();
  asking = controller;
  try {
    const view = await readPreview(query, { signal: controller.signal });
    if (view && Array.isArray(view.snapshots)) return view;
    throw new Error('The snapshots cannot be shown: the preview answered in a form the console does not know.');
  } catch (e) {
    if (isAbort(e) || e.message.startsWith('The snapshots')) throw e;
    throw new Error('The snapshots cannot be shown. ' + errorSentence(e).text);
  } finally {
    if (asking === controller) asking = null;
  }
}

function plural(n, word) {
  return n + ' ' + word + (n === 1 ? '' : 's');
}

function setSummary(text, isError) {
  const summary = $('s-summary');
  summary.textContent = text;
  summary.classList.toggle('error', Boolean(isError));
}

function row(snapshot) {
  const item = document.createElement('li');
  const kept = snapshot.state ? snapshot.state === 'kept' : snapshot.rules.length > 0;
  item.className = kept ? 'kept' : 'removed';
  item.dataset.name = snapshot.name;
  item.dataset.state = kept ? 'kept' : 'removed';
  const when = document.createElement('span');
  when.className = 'when';
  when.textContent = snapshot.local;
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = snapshot.name;
  const mark = document.createElement('span');
  mark.className = 'mark';
  mark.textContent = !kept ? 'to be removed'
    : snapshot.rules.length ? 'kept: ' + snapshot.rules.map((rule) => RULE_WORDS[rule] || rule).join(', ')
      : 'kept: the policy keeps no snapshot, so none is removed';
  item.append(when, name, mark);
  return item;
}

function show(view, note) {
  const list = $('s-list');
  list.replaceChildren(...view.snapshots.map(row));
  const zone = view.posixTz ? 'time zone ' + view.zone : "the appliance's time zone (" + view.zone + ')';
  const counts = view.snapshots.length === 0
    ? 'This target has no snapshots.'
    : 'This policy keeps ' + plural(view.kept, 'snapshot') + ' and removes ' + view.removed +
      ', counting periods in ' + zone + '.';
  setSummary(note ? note + ' ' + counts : counts, false);
  lastRunId = view.lastRun && Number.isInteger(view.lastRun.id) ? view.lastRun.id : null;
}

async function refresh(note) {
  const mine = ++seq;
  const forms = readForms();
  if (!forms.query) {
    $('s-list').replaceChildren();
    setSummary(forms.why, false);
    return null;
  }
  try {
    const view = await fetchPreview(forms.query);
    if (mine !== seq) return null;
    show(view, note);
    return view;
  } catch (e) {
    if (mine === seq && !isAbort(e)) setSummary(e.message, true);
    return null;
  }
}

function refreshSoon() {
  clearTimeout(timer);
  timer = setTimeout(() => refresh(), EDIT_DELAY_MS);
}

// Polls until the target's run record is newer than the one shown before
// the save, then shows what the run left.
async function awaitRun() {
  clearTimeout(timer);
  const before = lastRunId;
  const mine = ++seq;
  const forms = readForms();
  if (!forms.query) return;
  setSummary('A retention run is under way…', false);
  const giveUp = Date.now() + RUN_WAIT_MS;
  while (Date.now() < giveUp) {
    let view;
    try {
      view = await fetchPreview(forms.query);
    } catch (e) {
      if (mine === seq && !isAbort(e)) setSummary(e.message, true);
      return;
    }
    if (mine !== seq) return;
    const run = view.lastRun;
    if (run && Number.isInteger(run.id) && run.id !== before) {
      const note = run.outcome === 'target_present'
        ? 'The retention run kept ' + plural(run.kept, 'snapshot') + ' and removed ' + run.removed + '.'
        : 'The retention run did not remove anything (' + String(run.outcome).replace(/_/g, ' ') + ').';
      show(view, note);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, RUN_POLL_MS));
  }
  if (mine === seq) setSummary('The retention run has not finished yet; reload to see its result.', true);
}

document.addEventListener('DOMContentLoaded', () => {
  if (!$('s-list')) return;
  const edited = new Set([FORM.posixTz].concat(FORM.counts.map(([, id]) => id)));
  document.addEventListener('input', (ev) => {
    if (ev.target && edited.has(ev.target.id)) refreshSoon();
  });
  document.addEventListener('qumo:retention-target', (ev) => {
    clearTimeout(timer);
    seq += 1;
    if (asking) asking.abort();
    $('s-list').replaceChildren();
    unavailable = ev.detail ? '' : 'No target can be shown, so neither can its snapshots.';
    setSummary(ev.detail ? 'Loading the policy…' : unavailable, false);
  });
  document.addEventListener('qumo:retention-loaded', (ev) => {
    unavailable = ev.detail && ev.detail.policy === false
      ? 'The policy of this target could not be loaded, so what it keeps cannot be shown.'
      : '';
    refresh();
  });
  document.addEventListener('qumo:retention-saved', (ev) => {
    if (ev.detail && ev.detail.run) awaitRun();
    else refresh();
  });
});

// The snapshot list of the Retention tab: the chosen target's snapshots,
// newest first, each marked as kept (with the rules that keep it) or to be
// removed by the policy and time zone in the forms, before they are saved;
// above it the same plan on a time axis, and what saving will do. After a
// save that starts a retention run it waits for the run and shows what is
// left.
//
// It asks the Retention tab for the query of what a save would send
// (previewQuery), listens for edits of the forms by their ids (FORM below)
// and is told by the Retention
// tab (retention-tab.js) which target is chosen ('qumo:retention-target'),
// when its policy has been loaded into the forms ('qumo:retention-loaded',
// detail.policy false when it could not be read) and when a policy has been
// saved ('qumo:retention-saved', detail.run true when a run was started)
// and when Run now has run it ('qumo:retention-ran').
// When it has seen that run's record it tells 'qumo:retention-run'
// (detail {kind, name, run}, the run as the preview gives it), and after
// every preview shown 'qumo:retention-preview' (detail {kind, name, view}).
// The marks come from the preview view, which asks the appliance's own
// retention engine, so that no rule is computed here.
import { HttpError, isAbort, readPreview } from './transport.js';
import { errorSentence, formatCount } from './messages.js';
import { clockText, isKept, markText, timelineOf } from './plan.js';
import { previewQuery, storedZone } from './retention-tab.js';

const FORM = {
  kind: 'r-kind',
  name: 'r-name',
  policyType: 'p-policyType',
  counts: ['recently', 'hourly', 'daily', 'weekly', 'monthly', 'yearly'].map((key) => [key, 'p-' + key]),
  posixTz: 't-posixTz',
  zonePicker: 't-zone',
};
const EDIT_DELAY_MS = 250;
const RUN_POLL_MS = 300;
const RUN_WAIT_MS = 20000;

const $ = (id) => document.getElementById(id);

let seq = 0;
let timer = null;
let lastRunId = null;
let asking = null; // the AbortController of the preview under way
// Why nothing can be previewed, when the policy or the target could not be
// loaded (the forms then hold no policy).
let unavailable = '';

// The preview's query: what Save would send (retention-tab.js), or the
// reason why the forms cannot be previewed.
function readForms() {
  if (unavailable) return { why: unavailable };
  return previewQuery();
}

// The preview of |query|; a newer one aborts it. A zone text the
// appliance refuses leaves the plan of the stored zone (the Retention tab
// says what is wrong with the text, next to the field). Throws an Error
// whose message is the sentence to show.
async function fetchPreview(query) {
  if (asking) asking.abort();
  const controller = new AbortController();
  asking = controller;
  const read = async (asked) => {
    try {
      return await readPreview(asked, { signal: controller.signal });
    } catch (e) {
      const stored = storedZone();
      if (e instanceof HttpError && e.status === 400 && /^"posixTz" /.test(e.detail) && stored !== null &&
          stored !== asked.posixTz) {
        return readPreview({ ...asked, posixTz: stored }, { signal: controller.signal });
      }
      throw e;
    }
  };
  try {
    const view = await read(query);
    if (view && Array.isArray(view.snapshots)) return view;
    throw new Error('The snapshots cannot be shown: the preview answered in a form the console does not know.');
  } catch (e) {
    if (isAbort(e) || e.message.startsWith('The snapshots')) throw e;
    throw new Error('The snapshots cannot be shown. ' + errorSentence(e).text);
  } finally {
    if (asking === controller) asking = null;
  }
}

function setSummary(text, isError) {
  const summary = $('s-summary');
  summary.textContent = text;
  summary.classList.toggle('error', Boolean(isError));
}

function row(snapshot, runs) {
  const item = document.createElement('li');
  const kept = isKept(snapshot);
  item.className = kept ? 'kept' : 'removed';
  item.dataset.name = snapshot.name;
  item.dataset.state = kept ? 'kept' : 'removed';
  const when = document.createElement('span');
  when.className = 'when';
  when.textContent = clockText(snapshot.local);
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = snapshot.name;
  const mark = document.createElement('span');
  mark.className = 'mark';
  mark.textContent = markText(snapshot, runs);
  item.append(when, name, mark);
  return item;
}

// The plan on a time axis: a lane for each rule that keeps a snapshot and
// one for the snapshots to be removed, each snapshot a mark at its time.
function drawTimeline(view, runs) {
  const plan = timelineOf(view.snapshots, runs);
  const figure = $('s-timeline');
  figure.hidden = plan.lanes.length === 0;
  $('s-lanes').replaceChildren(...plan.lanes.map((lane) => {
    const item = document.createElement('div');
    item.className = 'lane lane-' + lane.key;
    item.dataset.lane = lane.key;
    const label = document.createElement('span');
    label.className = 'lane-label';
    label.textContent = lane.words + ' ';
    const count = document.createElement('strong');
    count.textContent = formatCount(lane.marks.length);
    label.appendChild(count);
    const track = document.createElement('span');
    track.className = 'track';
    for (const mark of lane.marks) {
      const tick = document.createElement('span');
      tick.className = mark.oldest ? 'tick oldest' : 'tick';
      tick.dataset.name = mark.name;
      tick.title = mark.name + ', ' + mark.clock + (mark.oldest ? ', the oldest snapshot' : '');
      tick.style.left = 'calc((100% - 3px) * ' + mark.at.toFixed(5) + ')';
      track.appendChild(tick);
    }
    item.append(label, track);
    return item;
  }));
  $('s-axis-start').textContent = plan.start;
  $('s-axis-end').textContent = plan.end;
  const removed = view.snapshots.length - view.snapshots.filter(isKept).length;
  $('s-timeline-caption').textContent = 'The snapshots from ' + plan.start + ' to ' + plan.end +
    ' on a time axis, oldest on the left: ' + formatCount(view.snapshots.length - removed) + ' kept, ' +
    formatCount(removed) + (runs ? ' to be removed.' : ' that a run would remove.');
}

function show(view, note) {
  // Saving starts no run with policy type 0: the marks say what a run would do.
  const runs = view.saveStartsRun !== false;
  const list = $('s-list');
  list.classList.toggle('would', !runs);
  list.replaceChildren(...view.snapshots.map((snapshot) => row(snapshot, runs)));
  drawTimeline(view, runs);
  // The zone, named once in the view: beside the title, over the times.
  $('s-zone').textContent = '(' + (view.posixTz ? view.zone : view.zone + ", the appliance's time zone") + ')';
  const said = typeof view.summary === 'string' ? view.summary
    : 'This policy keeps ' + formatCount(view.kept) + ' and removes ' + formatCount(view.removed) + '.';
  const counts = view.snapshots.length === 0 ? said : said + ' Periods are counted in the time zone beside the title.';
  setSummary(note ? note + ' ' + counts : counts, false);
  lastRunId = view.lastRun && Number.isInteger(view.lastRun.id) ? view.lastRun.id : null;
}

function announcePreview(query, view) {
  document.dispatchEvent(new CustomEvent('qumo:retention-preview', {
    detail: { kind: query.type, name: query.name, view },
  }));
}

function clearPlan() {
  $('s-zone').textContent = '';
  $('s-list').replaceChildren();
  $('s-lanes').replaceChildren();
  $('s-timeline').hidden = true;
}

async function refresh(note) {
  const mine = ++seq;
  const forms = readForms();
  if (!forms.query) {
    clearPlan();
    setSummary(forms.why, false);
    return null;
  }
  try {
    const view = await fetchPreview(forms.query);
    if (mine !== seq) return null;
    show(view, note);
    announcePreview(forms.query, view);
    return view;
  } catch (e) {
    if (mine === seq && !isAbort(e)) {
      clearPlan();
      setSummary(e.message, true);
    }
    return null;
  }
}

function refreshSoon() {
  clearTimeout(timer);
  timer = setTimeout(() => refresh(), EDIT_DELAY_MS);
}

function plural(n, word) {
  return formatCount(n) + ' ' + word + (n === 1 ? '' : 's');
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
        ? 'The retention run kept ' + plural(run.kept, 'snapshot') + ' and removed ' + formatCount(run.removed) + '.'
        : 'The retention run did not remove anything (' + String(run.outcome).replace(/_/g, ' ') + ').';
      show(view, note);
      announcePreview(forms.query, view);
      document.dispatchEvent(new CustomEvent('qumo:retention-run', {
        detail: { kind: forms.query.type, name: forms.query.name, run },
      }));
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
  // A choice from a list changes the preview at once.
  document.addEventListener('change', (ev) => {
    if (ev.target && (ev.target.id === FORM.zonePicker || ev.target.id === FORM.policyType)) refresh();
  });
  document.addEventListener('qumo:retention-target', (ev) => {
    clearTimeout(timer);
    seq += 1;
    if (asking) asking.abort();
    clearPlan();
    unavailable = ev.detail ? '' : 'No target can be shown, so neither can its snapshots.';
    setSummary(ev.detail ? 'Loading the policy…' : unavailable, false);
  });
  document.addEventListener('qumo:retention-loaded', (ev) => {
    unavailable = ev.detail && ev.detail.policy === false
      ? 'The policy of this target could not be loaded, so what it keeps cannot be shown.'
      : '';
    refresh();
  });
  document.addEventListener('qumo:retention-ran', () => awaitRun());
  document.addEventListener('qumo:retention-saved', (ev) => {
    if (ev.detail && ev.detail.run) awaitRun();
    else refresh();
  });
});

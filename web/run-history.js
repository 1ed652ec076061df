// The run history of the Retention tab: the chosen target's recorded
// retention runs, newest first (time, what started it, the policy and zone
// it applied, kept, removed with the removed snapshots behind a
// disclosure, outcome), behind one
// click ("Run history"). It is read when opened, and again when the target
// changes or a run of it has been seen ('qumo:retention-target',
// 'qumo:retention-run', see snapshots.js) while it is open.
import { isAbort, readRuns } from './transport.js';
import { setStatus } from './notices.js';
import { runCells, runPolicyWords, runStarter } from './plan.js';

const $ = (id) => document.getElementById(id);

let target = null;
let asking = null; // the AbortController of the read under way

// The Removed cell: the count, and the snapshots removed behind it.
function removedCell(count, run) {
  const td = document.createElement('td');
  const removed = Array.isArray(run.removed_snapshots) ? run.removed_snapshots : [];
  if (!removed.length) {
    td.textContent = count;
    return td;
  }
  const details = document.createElement('details');
  details.className = 'removed-list';
  const summary = document.createElement('summary');
  summary.textContent = count;
  summary.setAttribute('aria-label', count + ' removed: show which');
  const list = document.createElement('ul');
  list.replaceChildren(...removed.map((snapshot) => {
    const item = document.createElement('li');
    item.textContent = String(snapshot.name);
    return item;
  }));
  details.append(summary, list);
  td.appendChild(details);
  return td;
}

// The runs' times are in the appliance's zone, named once: beside Time.
function showRuns({ zone, runs }) {
  $('s-runs-zone').textContent = '(' + zone + ')';
  $('s-runs-rows').replaceChildren(...runs.map((run) => {
    const tr = document.createElement('tr');
    tr.className = /failed$/.test(String(run.outcome)) ? 'row-err' : '';
    const [time, kept, removed, outcome] = runCells(run);
    for (const text of [time, runStarter(run), runPolicyWords(run), kept]) {
      const td = document.createElement('td');
      td.textContent = text;
      tr.appendChild(td);
    }
    tr.appendChild(removedCell(removed, run));
    const last = document.createElement('td');
    last.textContent = outcome;
    tr.appendChild(last);
    return tr;
  }));
  $('s-runs-table').hidden = runs.length === 0;
  setStatus('s-runs-status', runs.length ? '' : 'No retention run of this target is recorded.');
}

async function load() {
  if (asking) asking.abort();
  if (!$('s-runs').open) return;
  if (!target) {
    $('s-runs-table').hidden = true;
    setStatus('s-runs-status', 'No target is chosen.');
    return;
  }
  const controller = new AbortController();
  asking = controller;
  setStatus('s-runs-status', 'Loading the run history…');
  try {
    showRuns(await readRuns(target, { signal: controller.signal }));
  } catch (e) {
    if (isAbort(e)) return;
    $('s-runs-table').hidden = true;
    setStatus('s-runs-status', '', { error: e, prefix: 'The run history cannot be shown. ', retry: () => load() });
  } finally {
    if (asking === controller) asking = null;
  }
}

document.addEventListener('DOMContentLoaded', () => {
  if (!$('s-runs')) return;
  $('s-runs').addEventListener('toggle', () => load());
  document.addEventListener('qumo:retention-target', (ev) => {
    target = ev.detail ? { type: ev.detail.kind, name: ev.detail.name } : null;
    $('s-runs-rows').replaceChildren();
    load();
  });
  document.addEventListener('qumo:retention-run', (ev) => {
    if (target && ev.detail && ev.detail.kind === target.type && ev.detail.name === target.name) load();
  });
});

// The Retention tab: the policy and the time zone of the target the view
// names (store.js), with the snapshot limit, checks before sending and
// every error answer explained.
//
// It tells the panels beside it (snapshots.js, and others added to
// #retention-cards) what happens, by events on document:
//   qumo:retention-target  detail {kind, name}, or null when no target can be shown
//   qumo:retention-loaded  detail {kind, name, policy, zone}: the forms hold
//                          the target's values (policy, zone false when
//                          that part could not be read)
//   qumo:retention-saved   detail {kind, name, run}: a policy was stored,
//                          run true when a retention run was started
// addSaveCheck() lets such a panel ask before a policy is sent.
import { checkZone, readPreview, readZones, RETENTION_API, request, UnreachableError } from './transport.js';
import * as appliance from './appliance.js';
import { confirmDialog } from './dialogs.js';
import { errorSentence, formatCount, KIND_WORDS } from './messages.js';
import { setStatus, showBanner } from './notices.js';
import { blindRunQuestion, policyTypeWords, removalQuestion } from './plan.js';
import * as store from './store.js';

const $ = (id) => document.getElementById(id);
const COUNT_KEYS = ['hourly', 'daily', 'weekly', 'monthly', 'yearly'];
const ALL_COUNT_KEYS = COUNT_KEYS.concat(['recently']);
const COUNT_WORDS = {
  hourly: 'hourly', daily: 'daily', weekly: 'weekly', monthly: 'monthly', yearly: 'yearly',
  recently: 'most recent',
};

let registry = null;
let started = false;
let attempted = false;
let zonesRead = false;
let loading = null; // the AbortController of the target's reads
let shown = { kind: '', name: '' };
// The values loaded or last saved, to tell unsaved edits.
let saved = { policy: null, zone: null };
let saving = false;
const saveChecks = [];

function announce(name, detail) {
  document.dispatchEvent(new CustomEvent('qumo:' + name, { detail }));
}

// |check(params)| answers (or resolves to) false to stop a policy save.
export function addSaveCheck(check) {
  saveChecks.push(check);
}

function limitOf(kind) {
  const entry = registry && registry[kind];
  return entry && Number.isInteger(entry.limit) ? entry.limit : NaN;
}

async function loadRegistry() {
  const data = await appliance.registry();
  const read = {};
  for (const kind of Object.keys(KIND_WORDS)) {
    const entry = data && data[kind];
    read[kind] = {
      limit: entry && Number.isInteger(entry.limit) ? entry.limit : NaN,
      targets: entry && Array.isArray(entry.targets) ? entry.targets.map(String) : [],
    };
  }
  registry = read;
}

// The zone picker offers the machine's zones with their offset now; a
// zone is stored by its name.
async function loadZones() {
  if (zonesRead) return;
  zonesRead = true;
  let zones;
  try {
    zones = await readZones();
  } catch {
    zones = [];
    zonesRead = false;
  }
  const select = $('t-zone');
  for (const zone of zones) {
    const option = document.createElement('option');
    option.value = zone.name;
    const abbrev = /^[A-Za-z]+$/.test(zone.abbrev || '') ? ' ' + zone.abbrev : '';
    option.textContent = zone.name.replace(/_/g, ' ') + ' (UTC' + zone.utcOffset + abbrev + ')';
    select.appendChild(option);
  }
  select.disabled = zones.length === 0 || $('t-posixTz').disabled;
  showZoneChoice();
}

// The picker shows the zone typed when it is one of its zones.
function showZoneChoice() {
  const select = $('t-zone');
  const text = $('t-posixTz').value.trim();
  select.value = [...select.options].some((o) => o.value === text) ? text : '';
}

// The target of |view| among the registered ones: its own, else the first.
function targetOf(view) {
  const targets = registry ? registry[view.kind].targets : [];
  return { kind: view.kind, name: targets.includes(view.target) ? view.target : (targets[0] || '') };
}

function fillTargets(kind, name) {
  $('r-kind').value = kind;
  const select = $('r-name');
  const targets = registry ? registry[kind].targets : [];
  select.replaceChildren(...targets.map((target) => {
    const option = document.createElement('option');
    option.value = target;
    option.textContent = target;
    return option;
  }));
  select.value = name;
  if (registry) {
    const note = $('r-targets-note');
    note.hidden = targets.length > 0;
    setStatus('r-targets-note', targets.length ? '' : 'No ' + KIND_WORDS[kind] + ' is registered on the appliance.');
  }
  const limit = limitOf(kind);
  $('r-limit').textContent = Number.isFinite(limit) ? formatCount(limit) : 'unknown';
  $('r-limit-note').textContent = 'snapshots per ' + KIND_WORDS[kind] +
    ', counting hourly, daily, weekly, monthly and yearly ones';
}

function countInputs() {
  return ALL_COUNT_KEYS.map((key) => $('p-' + key));
}

function policyValues() {
  return [$('p-policyType').value, ...countInputs().map((input) => input.value)].join('|');
}

function isDirty() {
  return (saved.policy !== null && policyValues() !== saved.policy) ||
    (saved.zone !== null && $('t-posixTz').value !== saved.zone);
}

// True when nothing unsaved is lost, or the user agrees to lose it.
async function mayDiscard() {
  if (!isDirty()) return true;
  return confirmDialog({
    title: 'Discard the changes?',
    text: 'The policy or time zone shown has changes that are not saved. Discard them?',
    ok: 'Discard changes',
    cancel: 'Keep editing',
  });
}

function showSum() {
  let sum = 0;
  for (const key of COUNT_KEYS) {
    const n = Number($('p-' + key).value);
    sum += Number.isFinite(n) ? n : 0;
  }
  const limit = limitOf(shown.kind);
  const text = Number.isFinite(limit)
    ? 'The five periodic counts add up to ' + formatCount(sum) + ' of at most ' + formatCount(limit) + '.'
    : 'The five periodic counts add up to ' + formatCount(sum) + '.';
  const sumNote = $('p-sum');
  sumNote.textContent = text;
  sumNote.classList.toggle('error', Number.isFinite(limit) && sum > limit);
  return sum;
}

function setPolicyType(value) {
  const select = $('p-policyType');
  const text = String(value);
  for (const option of [...select.options]) {
    if (option.dataset.extra) option.remove();
  }
  if (![...select.options].some((o) => o.value === text)) {
    const option = document.createElement('option');
    option.value = text;
    option.textContent = policyTypeWords(value);
    option.dataset.extra = '1';
    select.appendChild(option);
  }
  select.value = text;
}

function markInvalid(input, invalid) {
  if (invalid) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

// While a target loads, or when none can be shown, its forms cannot be
// edited: they would show values that are not the target's.
function setForms(policy, zone) {
  for (const input of [$('p-policyType'), ...countInputs()]) input.disabled = !policy;
  $('p-save').disabled = !policy;
  $('t-posixTz').disabled = !zone;
  $('t-save').disabled = !zone;
  $('t-zone').disabled = !zone || $('t-zone').options.length <= 1;
}

function clearForms() {
  setPolicyType(0);
  for (const input of countInputs()) {
    input.value = '';
    markInvalid(input, false);
  }
  $('t-posixTz').value = '';
  $('t-zone').value = '';
  markInvalid($('t-posixTz'), false);
  $('p-sum').textContent = '';
  saved = { policy: null, zone: null };
}

function report(statusId, e, context) {
  if (e instanceof UnreachableError) {
    showBanner(errorSentence(e));
    setStatus(statusId, '');
    return;
  }
  setStatus(statusId, '', { error: e, context, retry: () => loadTarget(shown) });
}

async function loadTarget(target) {
  if (loading) loading.abort();
  const controller = new AbortController();
  loading = controller;
  clearForms();
  setForms(false, false);
  shown = target;
  fillTargets(target.kind, target.name);
  const usable = Boolean(target.name);
  $('p-reload').disabled = !usable;
  announce('retention-target', usable ? { ...target } : null);
  if (!usable) {
    setStatus('p-status', '');
    setStatus('t-status', '');
    return;
  }
  setStatus('p-status', 'Loading the policy…');
  setStatus('t-status', 'Loading the time zone…');
  $('policy-form').setAttribute('aria-busy', 'true');
  $('tz-form').setAttribute('aria-busy', 'true');
  const params = { type: target.kind, name: target.name };
  const signal = controller.signal;
  const [policy, zone] = await Promise.allSettled([
    request(RETENTION_API, 'get', params, { signal }),
    request(RETENTION_API, 'get_timezone', params, { signal }),
  ]);
  if (signal.aborted) return;
  loading = null;
  $('policy-form').setAttribute('aria-busy', 'false');
  $('tz-form').setAttribute('aria-busy', 'false');
  setStatus('p-status', '');
  setStatus('t-status', '');
  const context = { kind: target.kind };
  if (policy.status === 'fulfilled') {
    const p = policy.value || {};
    setPolicyType(Number.isInteger(p.policyType) ? p.policyType : 0);
    for (const key of ALL_COUNT_KEYS) {
      $('p-' + key).value = Number.isInteger(p[key]) ? String(p[key]) : '';
    }
    showSum();
    saved.policy = policyValues();
  } else {
    report('p-status', policy.reason, context);
  }
  if (zone.status === 'fulfilled') {
    const z = zone.value || {};
    $('t-posixTz').value = typeof z.posixTz === 'string' ? z.posixTz : '';
    saved.zone = $('t-posixTz').value;
    showZoneChoice();
  } else {
    report('t-status', zone.reason, context);
  }
  setForms(policy.status === 'fulfilled', zone.status === 'fulfilled');
  announce('retention-loaded', {
    ...target, policy: policy.status === 'fulfilled', zone: zone.status === 'fulfilled',
  });
}

// The counts of the form, or null after marking the first one at fault.
function readCounts() {
  const counts = {};
  for (const input of countInputs()) markInvalid(input, false);
  for (const input of countInputs()) {
    const key = input.id.slice(2);
    const text = input.value.trim();
    let problem = '';
    if (/^-\d+$/.test(text)) problem = 'The ' + COUNT_WORDS[key] + ' count cannot be below zero.';
    else if (!/^\d+$/.test(text)) problem = 'The ' + COUNT_WORDS[key] + ' count must be a whole number.';
    else if (!Number.isSafeInteger(Number(text))) problem = 'The ' + COUNT_WORDS[key] + ' count is too large.';
    if (problem) {
      markInvalid(input, true);
      setStatus('p-status', problem);
      $('p-status').classList.add('error');
      input.focus();
      return null;
    }
    counts[key] = Number(text);
  }
  return counts;
}

// Whether the policy |params| may be sent: saving one whose run removes
// snapshots asks first, every time, naming the target and the count, as
// the appliance's preview counts them now in the stored time zone (the
// run's).
async function mayRemove(params) {
  if (params.policyType === 0) return true;
  const target = { kind: params.type, name: params.name };
  const blind = (why) => confirmDialog({ ...blindRunQuestion({ ...target, why }), danger: true });
  if (saved.zone === null) {
    return blind('The stored time zone of this ' + KIND_WORDS[target.kind] + ' could not be read.');
  }
  let preview;
  try {
    preview = await readPreview({ ...params, posixTz: saved.zone });
  } catch (e) {
    return blind(errorSentence(e).text);
  }
  if (!preview || !Number.isInteger(preview.saveRemoves) || !Array.isArray(preview.snapshots)) {
    return blind('The preview answered in a form the console does not know.');
  }
  const removes = preview.saveRemoves;
  if (removes === 0) return true;
  const question = removalQuestion({ ...target, removes, total: preview.snapshots.length });
  if ($('t-posixTz').value.trim() !== saved.zone) {
    const where = saved.zone ? 'the stored time zone, ' + saved.zone : "the appliance's time zone, as none is stored";
    question.text += ' Its periods are counted in ' + where + '; the time zone typed is not saved yet.';
  }
  return confirmDialog({ ...question, danger: true });
}

async function savePolicy() {
  if (saving) return;
  setStatus('p-status', '');
  const counts = readCounts();
  if (!counts) return;
  const target = shown;
  const policyType = Number.parseInt($('p-policyType').value, 10);
  const params = Object.assign({
    type: target.kind, name: target.name, policyType: Number.isInteger(policyType) ? policyType : 0,
  }, counts);
  const sum = showSum();
  saving = true;
  $('p-save').disabled = true;
  try {
    for (const check of saveChecks) {
      if (!(await check({ ...params }))) return;
    }
    if (!(await mayRemove(params))) {
      setStatus('p-status', 'Not saved; nothing was removed.');
      return;
    }
    try {
      await request(RETENTION_API, 'set', params);
    } catch (e) {
      report('p-status', e, { kind: target.kind, sum, limit: limitOf(target.kind) });
      return;
    }
  } finally {
    saving = false;
    $('p-save').disabled = $('p-policyType').disabled;
  }
  saved.policy = policyValues();
  setStatus('p-status', params.policyType !== 0
    ? 'Saved. A retention run has been started for this ' + KIND_WORDS[target.kind] + '.'
    : 'Saved.');
  announce('retention-saved', { ...target, run: params.policyType !== 0 });
}

// The zone is checked by the appliance, as its store and its preview check
// it, before it is sent; a refusal says the appliance's sentence.
async function saveZone() {
  setStatus('t-status', '');
  const input = $('t-posixTz');
  const posixTz = input.value.trim();
  const target = shown;
  if (posixTz !== '') {
    let check;
    try {
      check = await checkZone(posixTz);
    } catch (e) {
      report('t-status', e, { kind: target.kind });
      return;
    }
    if (!check || check.usable !== true) {
      markInvalid(input, true);
      const why = check && typeof check.why === 'string' ? check.why : 'the appliance does not take this time zone';
      setStatus('t-status', 'Not saved: ' + why + '.');
      $('t-status').classList.add('error');
      input.focus();
      return;
    }
  }
  markInvalid(input, false);
  try {
    await request(RETENTION_API, 'set_timezone', { type: target.kind, name: target.name, posixTz });
  } catch (e) {
    report('t-status', e, { kind: target.kind });
    return;
  }
  input.value = posixTz;
  saved.zone = posixTz;
  showZoneChoice();
  setStatus('t-status', posixTz ? 'Saved.' : 'Saved; the time zone is now empty.');
}

// Switching to another target asks first when edits would be lost; the
// choice goes to the view, which then loads it.
async function chooseTarget(kind, name) {
  if (!(await mayDiscard())) {
    fillTargets(shown.kind, shown.name);
    return;
  }
  store.navigate({ kind, target: name });
}

async function start() {
  if (started) return;
  started = true;
  attempted = true;
  loadZones();
  setForms(false, false);
  setStatus('r-targets-note', 'Loading the targets…');
  $('r-targets-note').hidden = false;
  try {
    await loadRegistry();
  } catch (e) {
    registry = null;
    started = false;
    const info = errorSentence(e);
    fillTargets(store.view().kind, '');
    announce('retention-target', null);
    setStatus('r-targets-note', '', { error: e, prefix: 'The targets cannot be loaded, so no policy can be shown. ',
      retry: () => retry() });
    $('r-targets-note').hidden = false;
    if (e instanceof UnreachableError) showBanner(info);
    return;
  }
  showTarget(store.view());
}

// Loads the target |view| names, or the first of its kind, and keeps the
// one shown in the URL.
function showTarget(view) {
  const target = targetOf(view);
  if (target.kind !== shown.kind || target.name !== shown.name) loadTarget(target);
  if (target.name !== view.target) store.navigate({ kind: target.kind, target: target.name }, { replace: true });
}

// Loads again what could not be loaded (after the server came back).
export function retry() {
  if (!attempted) return;
  if (!registry) {
    start();
    return;
  }
  loadTarget(shown.name ? shown : targetOf(store.view()));
}

export function bind() {
  $('r-kind').addEventListener('change', () => {
    const kind = $('r-kind').value;
    const targets = registry ? registry[kind].targets : [];
    chooseTarget(kind, targets[0] || '');
  });
  $('r-name').addEventListener('change', () => chooseTarget($('r-kind').value, $('r-name').value));
  $('p-reload').addEventListener('click', async () => {
    if (await mayDiscard()) loadTarget(shown);
  });
  for (const input of countInputs()) {
    input.addEventListener('input', () => {
      markInvalid(input, false);
      showSum();
    });
  }
  $('t-zone').addEventListener('change', () => {
    if ($('t-zone').value) $('t-posixTz').value = $('t-zone').value;
    markInvalid($('t-posixTz'), false);
  });
  $('t-posixTz').addEventListener('input', () => {
    showZoneChoice();
    markInvalid($('t-posixTz'), false);
  });
  for (const option of $('p-policyType').options) option.textContent = policyTypeWords(Number(option.value));
  $('policy-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    savePolicy();
  });
  $('tz-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    saveZone();
  });
  window.addEventListener('beforeunload', (ev) => {
    if (isDirty()) ev.preventDefault();
  });
}

// Draws the target of |view| when the tab is shown.
export function show(view) {
  if (view.tab !== 'retention') return;
  if (!started) {
    start();
    return;
  }
  if (registry) showTarget(view);
}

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
//   qumo:retention-saved   detail {kind, name, run}: the zone or the policy
//                          was stored, run true when a retention run was
//                          started
//   qumo:retention-ran     detail {kind, name, run}: Run now ran the stored
//                          policy (run: its record)
// It listens for qumo:retention-preview (detail {kind, name, view}) to tell
// a stored policy from the defaults. previewQuery() gives those panels the
// preview of exactly what Save would send; addSaveCheck() lets them ask
// before a policy is sent.
import { checkZone, readPreview, readZones, RETENTION_API, request, runNow, UnreachableError } from './transport.js';
import * as appliance from './appliance.js';
import { confirmDialog } from './dialogs.js';
import { errorSentence, formatCount, KIND_WORDS } from './messages.js';
import { setStatus, showBanner } from './notices.js';
import { blindRunQuestion, policyTypeWords, removalQuestion, runNowQuestion } from './plan.js';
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
// The zone text last checked, and whether the appliance can use it.
let zoneCheck = { text: '', usable: true };
let zoneChecking = null;
const ZONE_CHECK_DELAY_MS = 250;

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

const policyChanged = () => saved.policy !== null && policyValues() !== saved.policy;
const zoneChanged = () => saved.zone !== null && $('t-posixTz').value.trim() !== saved.zone;

function isDirty() {
  return policyChanged() || zoneChanged();
}

// Marks each field that differs from what is stored, and says which.
function showUnsaved() {
  const stored = saved.policy === null ? null : saved.policy.split('|');
  const fields = [['p-policyType', 'the policy type'], ...ALL_COUNT_KEYS.map((key) =>
    ['p-' + key, 'the ' + COUNT_WORDS[key] + ' count'])];
  const changed = [];
  fields.forEach(([id, words], i) => {
    const differs = stored !== null && $(id).value !== stored[i];
    $(id).toggleAttribute('data-unsaved', differs);
    if (differs) changed.push(words);
  });
  const zone = zoneChanged();
  $('t-posixTz').toggleAttribute('data-unsaved', zone);
  if (zone) changed.push('the time zone');
  const list = changed.length > 1 ? changed.slice(0, -1).join(', ') + ' and ' + changed[changed.length - 1]
    : changed.join('');
  $('r-unsaved').textContent = changed.length ? 'Not saved yet: ' + list + '.' : '';
  showRunNow();
}

// The zone that Save would store and the preview counts in: the one typed,
// unless the appliance cannot use it; then the stored one, which a run
// keeps using.
function zoneToSend() {
  const text = $('t-posixTz').value.trim();
  if (zoneCheck.text === text && !zoneCheck.usable && saved.zone !== null) return saved.zone;
  return text;
}

// The stored zone text, or null when it could not be read.
export function storedZone() {
  return saved.zone;
}

// The preview's query for what Save would send: the counts, the zone and,
// when the policy differs from the stored one, its type (a save sends the
// policy only then); { why } when the forms cannot be previewed.
export function previewQuery() {
  if (!shown.name) return { why: 'No target is chosen.' };
  const query = { type: shown.kind, name: shown.name };
  for (const key of ALL_COUNT_KEYS) {
    const text = $('p-' + key).value.trim();
    const count = /^\d+$/.test(text) ? Number(text) : NaN;
    if (!Number.isSafeInteger(count)) {
      return { why: 'Enter whole numbers of zero or more in the policy to see what it keeps.' };
    }
    query[key] = count;
  }
  const policyType = Number.parseInt($('p-policyType').value, 10);
  if (policyChanged() && Number.isInteger(policyType)) query.policyType = policyType;
  query.posixTz = zoneToSend();
  return { query };
}

// The zone typed, checked by the appliance (as its store checks it) a
// moment after the last keystroke: one sentence next to the field when it
// cannot be used, nothing once it can.
function checkTypedZone() {
  clearTimeout(zoneChecking);
  const input = $('t-posixTz');
  const text = input.value.trim();
  if (text === '' || text === saved.zone) {
    zoneCheck = { text, usable: true };
    showZoneProblem('');
    return;
  }
  zoneChecking = setTimeout(async () => {
    let check;
    try {
      check = await checkZone(text);
    } catch {
      return;
    }
    if (input.value.trim() !== text) return;
    zoneCheck = { text, usable: Boolean(check && check.usable === true) };
    showZoneProblem(zoneCheck.usable ? '' : zoneProblem(text));
  }, ZONE_CHECK_DELAY_MS);
}

function zoneProblem(text) {
  const stored = saved.zone ? 'the stored time zone, ' + saved.zone : "the appliance's time zone";
  return '"' + text + '" is not a time zone of this machine nor a POSIX TZ text such as ' +
    'CET-1CEST,M3.5.0,M10.5.0/3; the snapshots below are still counted in ' + stored + '.';
}

function showZoneProblem(text) {
  markInvalid($('t-posixTz'), Boolean(text));
  setStatus('t-status', text);
  $('t-status').classList.toggle('error', Boolean(text));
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
  $('p-save').disabled = !policy && !zone;
  $('t-posixTz').disabled = !zone;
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
  showZoneProblem('');
  $('p-sum').textContent = '';
  $('p-stored').hidden = true;
  saved = { policy: null, zone: null };
  zoneCheck = { text: '', usable: true };
  showUnsaved();
}

function report(statusId, e, context, prefix = '') {
  if (e instanceof UnreachableError) {
    showBanner(errorSentence(e));
    setStatus(statusId, '');
    return;
  }
  setStatus(statusId, '', { error: e, context, prefix, retry: () => loadTarget(shown) });
}

// The stored policy and zone of |target|, as get and get_timezone answer.
function readStored(target, signal) {
  const params = { type: target.kind, name: target.name };
  return Promise.allSettled([
    request(RETENTION_API, 'get', params, { signal }),
    request(RETENTION_API, 'get_timezone', params, { signal }),
  ]);
}

// Puts the answers of readStored() into the forms; a part that could not
// be read says why in |policyStatus| and 't-status'.
function showStored(target, [policy, zone], policyStatus) {
  const context = { kind: target.kind };
  if (policy.status === 'fulfilled') {
    const p = policy.value || {};
    setPolicyType(Number.isInteger(p.policyType) ? p.policyType : 0);
    for (const key of ALL_COUNT_KEYS) {
      $('p-' + key).value = Number.isInteger(p[key]) ? String(p[key]) : '';
      markInvalid($('p-' + key), false);
    }
    showSum();
    saved.policy = policyValues();
  } else {
    saved.policy = null;
    report(policyStatus, policy.reason, context);
  }
  if (zone.status === 'fulfilled') {
    const z = zone.value || {};
    $('t-posixTz').value = typeof z.posixTz === 'string' ? z.posixTz : '';
    saved.zone = $('t-posixTz').value;
    zoneCheck = { text: saved.zone, usable: true };
    showZoneProblem('');
    showZoneChoice();
  } else {
    saved.zone = null;
    report('t-status', zone.reason, context);
  }
  setForms(policy.status === 'fulfilled', zone.status === 'fulfilled');
  showUnsaved();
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
  setStatus('p-status', '');
  if (!usable) {
    setStatus('t-status', '');
    return;
  }
  setStatus('p-status', 'Loading the policy…');
  setStatus('t-status', 'Loading the time zone…');
  $('policy-form').setAttribute('aria-busy', 'true');
  $('tz-form').setAttribute('aria-busy', 'true');
  const signal = controller.signal;
  const answers = await readStored(target, signal);
  if (signal.aborted) return;
  loading = null;
  $('policy-form').setAttribute('aria-busy', 'false');
  $('tz-form').setAttribute('aria-busy', 'false');
  setStatus('p-status', '');
  setStatus('t-status', '');
  showStored(target, answers, 'p-status');
  const [policy, zone] = answers;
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

// The refusal of a policy whose periodic counts exceed the kind's limit,
// which the appliance refuses too; empty when within it.
function overLimit(params) {
  const limit = limitOf(params.type);
  const sum = COUNT_KEYS.reduce((total, key) => total + params[key], 0);
  if (!Number.isFinite(limit) || sum <= limit) return '';
  return 'Not saved: the hourly, daily, weekly, monthly and yearly counts add up to ' + formatCount(sum) +
    ', more than the limit of ' + formatCount(limit) + ' snapshots of a ' + KIND_WORDS[params.type] +
    '. Lower them; nothing was sent.';
}

// Whether the policy |params| may be sent with the zone |posixTz| stored
// first: saving one whose run removes snapshots asks first, every time,
// naming the target and the count of the preview of exactly these values
// (the one the snapshot list shows). Answers true, false, or the sentence
// of a refusal the preview foresees.
async function mayRemove(params, posixTz) {
  const target = { kind: params.type, name: params.name };
  const blind = (why) => confirmDialog({ ...blindRunQuestion({ ...target, why }), danger: true });
  let preview;
  try {
    preview = await readPreview({ ...params, posixTz });
  } catch (e) {
    if (params.policyType === 0) return true;
    return blind(errorSentence(e).text);
  }
  if (preview && typeof preview.saveRefused === 'string') return preview.saveRefused;
  if (params.policyType === 0) return true;
  if (!preview || !Number.isInteger(preview.saveRemoves) || !Array.isArray(preview.snapshots)) {
    return blind('The preview answered in a form the console does not know.');
  }
  const removes = preview.saveRemoves;
  if (removes === 0) return true;
  return confirmDialog({ ...removalQuestion({ ...target, removes, total: preview.snapshots.length }), danger: true });
}

function savedSentence(zone, policy, kind) {
  const parts = [zone ? 'the time zone' : '', policy ? 'the policy' : ''].filter(Boolean).join(' and ');
  let text = 'Saved ' + parts + '.';
  if (zone && $('t-posixTz').value.trim() === '') text += " The time zone is now empty: the appliance's zone counts.";
  if (policy && policy.policyType !== 0) {
    text += ' A retention run has been started for this ' + KIND_WORDS[kind] + '.';
  }
  return text;
}

// The one Save: the zone when it differs from the stored one
// (set_timezone), then the policy when it differs (set, which starts a run
// in the zone just stored); then the page shows what is stored.
async function save() {
  if (saving) return;
  setStatus('p-status', '');
  const target = shown;
  const sendPolicy = policyChanged();
  const sendZone = zoneChanged();
  if (!sendPolicy && !sendZone) {
    setStatus('p-status', 'Nothing to save: the policy and the time zone shown are the stored ones.');
    return;
  }
  const posixTz = $('t-posixTz').value.trim();
  let params = null;
  if (sendPolicy) {
    const counts = readCounts();
    if (!counts) return;
    const policyType = Number.parseInt($('p-policyType').value, 10);
    params = Object.assign({
      type: target.kind, name: target.name, policyType: Number.isInteger(policyType) ? policyType : 0,
    }, counts);
    const refusal = overLimit(params);
    if (refusal) {
      setStatus('p-status', refusal);
      $('p-status').classList.add('error');
      return;
    }
  }
  saving = true;
  $('p-save').disabled = true;
  try {
    if (sendZone && posixTz !== '') {
      let check;
      try {
        check = await checkZone(posixTz);
      } catch (e) {
        report('p-status', e, { kind: target.kind }, 'Nothing was saved: the time zone could not be checked. ');
        return;
      }
      if (!check || check.usable !== true) {
        showZoneProblem(zoneProblem(posixTz));
        setStatus('p-status', 'Nothing was saved: the time zone typed cannot be used.');
        $('p-status').classList.add('error');
        $('t-posixTz').focus();
        return;
      }
    }
    if (params) {
      for (const check of saveChecks) {
        if (!(await check({ ...params }))) return;
      }
      const answer = await mayRemove(params, sendZone ? posixTz : saved.zone);
      if (typeof answer === 'string') {
        setStatus('p-status', 'Not saved: ' + answer.replace(/^Saving is refused: /, '') + ' Nothing was sent.');
        $('p-status').classList.add('error');
        return;
      }
      if (!answer) {
        setStatus('p-status', 'Not saved; nothing was removed.');
        return;
      }
    }
    if (sendZone) {
      try {
        await request(RETENTION_API, 'set_timezone', { type: target.kind, name: target.name, posixTz });
      } catch (e) {
        report('p-status', e, { kind: target.kind },
          params ? 'Nothing was saved: the time zone was refused, so the policy was not sent. ' : '');
        return;
      }
    }
    if (params) {
      const sum = COUNT_KEYS.reduce((total, key) => total + params[key], 0);
      try {
        await request(RETENTION_API, 'set', params);
      } catch (e) {
        if (sendZone) await showStoredAgain(target);
        report('p-status', e, { kind: target.kind, sum, limit: limitOf(target.kind) },
          sendZone ? 'The time zone was saved, the policy was not. ' : '');
        return;
      }
    }
  } finally {
    saving = false;
    $('p-save').disabled = $('p-policyType').disabled && $('t-posixTz').disabled;
  }
  await showStoredAgain(target);
  setStatus('p-status', savedSentence(sendZone, params, target.kind));
  announce('retention-saved', { ...target, run: Boolean(params && params.policyType !== 0) });
}

// After a save the forms show what the appliance answers now.
async function showStoredAgain(target) {
  const answers = await readStored(target);
  if (shown !== target) return;
  showStored(target, answers, 'p-status');
}

// Switching to another target asks first when edits would be lost; the
// choice goes to the view, which then loads it.
export async function openTarget(kind, name) {
  return chooseTarget(kind, name);
}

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

// An edit makes the save's last answer stale.
function edited() {
  if (!saving && !$('confirm').open) setStatus('p-status', '');
  showUnsaved();
}

// Run now is for the stored policy: not while it cannot be read, while
// edits are unsaved, or while a save or a run is under way.
function showRunNow() {
  $('r-run-now').disabled = saving || saved.policy === null || saved.zone === null || isDirty();
}

// Whether Run now may go ahead: it asks first with the count of the
// preview of the stored policy and zone, when snapshots would go.
async function mayRunNow(target) {
  const [policyType, ...counts] = saved.policy.split('|');
  const params = { type: target.kind, name: target.name, posixTz: saved.zone, policyType: Number(policyType) };
  ALL_COUNT_KEYS.forEach((key, i) => { params[key] = Number(counts[i]); });
  const ask = (question) => confirmDialog({ ...question, danger: true });
  let preview;
  try {
    preview = await readPreview(params);
  } catch (e) {
    return ask(runNowQuestion({ ...target, why: errorSentence(e).text }));
  }
  // A run removes what saving the stored policy would: nothing for type 0.
  if (!preview || !Number.isInteger(preview.saveRemoves) || !Array.isArray(preview.snapshots)) {
    return ask(runNowQuestion({ ...target, why: 'The preview answered in a form the console does not know.' }));
  }
  const removes = preview.saveRemoves;
  if (removes === 0) return true;
  return ask(runNowQuestion({ ...target, removes, total: preview.snapshots.length }));
}

async function runStoredPolicy() {
  if (saving || isDirty() || saved.policy === null) return;
  const target = shown;
  setStatus('p-status', '');
  saving = true;
  showRunNow();
  try {
    if (!(await mayRunNow(target))) {
      setStatus('p-status', 'Not run; nothing was removed.');
      return;
    }
    setStatus('p-status', 'Running retention…');
    let answer;
    try {
      answer = await runNow({ type: target.kind, name: target.name });
    } catch (e) {
      report('p-status', e, { kind: target.kind }, 'The retention run did not take place. ');
      return;
    }
    if (shown !== target) return;
    const run = answer.run || {};
    setStatus('p-status', Number.isInteger(run.kept)
      ? 'Ran retention: kept ' + formatCount(run.kept) + ', removed ' + formatCount(run.removed) + '.'
      : 'Ran retention: ' + String(run.outcome || 'done').replace(/_/g, ' ') + '.');
    announce('retention-ran', { ...target, run });
  } finally {
    saving = false;
    showRunNow();
  }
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
      edited();
    });
  }
  $('p-policyType').addEventListener('change', edited);
  $('r-run-now').addEventListener('click', runStoredPolicy);
  $('t-zone').addEventListener('change', () => {
    if ($('t-zone').value) $('t-posixTz').value = $('t-zone').value;
    checkTypedZone();
    edited();
  });
  $('t-posixTz').addEventListener('input', () => {
    showZoneChoice();
    checkTypedZone();
    edited();
  });
  for (const option of $('p-policyType').options) option.textContent = policyTypeWords(Number(option.value));
  $('retention-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    save();
  });
  document.addEventListener('qumo:retention-preview', (ev) => {
    const d = ev.detail;
    if (!d || d.kind !== shown.kind || d.name !== shown.name) return;
    $('p-stored').hidden = d.view.policyStored !== false;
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

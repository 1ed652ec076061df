// The Log tab: the records of the view, its filters and pager drawn from
// the view (store.js), the downloads, clearing, and the live view. Every
// text that comes from the appliance reaches the page through textContent,
// never as markup.
import { isAbort, LOG_API, request, startExport, UnreachableError } from './transport.js';
import * as appliance from './appliance.js';
import { confirmDialog } from './dialogs.js';
import { BrokenDownload, fileNameOf, progressText, saveResponse } from './downloads.js';
import { bindHistogram, blankHistogram, showHistogram } from './histogram.js';
import { highlightPieces } from './highlight.js';
import { errorSentence, formatBytes, formatCount } from './messages.js';
import { setStatus, showBanner, showMore } from './notices.js';
import { bindRecordContext, showRecord } from './record-context.js';
import { bindSavedViews } from './saved-views.js';
import * as store from './store.js';
import {
  boundLocalTimes, boundProblems, DEFAULT_PAGE_SIZE, defaultView, filterParams, isFiltered, LEVELS, liveAllowed, needsZone,
  pageCount, parseBound, RANGES, rangeText, sameLogQuery,
} from './view.js';

const $ = (id) => document.getElementById(id);
const LEVEL_OF_KEY = Object.fromEntries(LEVELS.map((l) => [l.key, l]));
// A request shorter than this shows no busy state, so quick pages do not flicker.
const BUSY_DELAY_MS = 150;
// Typing in a filter field applies it once the typing pauses this long.
export const TYPING_PAUSE_MS = 400;
export const LIVE_PERIOD_MS = 10000;

let shown = null; // the view whose records the table holds or is loading
let total = 0;
let loading = null; // the AbortController of the list request under way
let busy = false;
let busyTimer = 0;
let liveTimer = 0;
let lastRows = new Set(); // the records of the page shown, to mark new ones
let exporting = null; // { controller, button } of the export under way
let typingTimer = 0; // the change typed in a filter field, not yet applied
let pagedTo = false; // a page was asked for: its table's top is brought into view

// The paging buttons, below the table and above it.
const PAGE_BUTTONS = ['page-first', 'page-prev', 'page-next', 'page-last'];
const pageButtons = (name) => [$(name), $(name + '-top')];

const nowSeconds = () => Math.floor(Date.now() / 1000);
const recordKey = (r) => JSON.stringify([r.time, r.level, r.user, r.event]);

// Controls.

// The date and time fields take the table's form, "2027/01/03" and
// "22:01" (or "22:01:05"), whatever the browser's locale; a date written
// with "-" is taken too. The view keeps YYYY-MM-DDTHH:MM:SS; a text of
// another form is kept as it is, for boundProblems to refuse.
const DATE_FORM = /^(\d{4})[/-](\d{2})[/-](\d{2})$/;
const TIME_FORM = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/;

function dateOfField(text) {
  const m = DATE_FORM.exec(text.trim());
  return m ? m[1] + '-' + m[2] + '-' + m[3] : text.trim();
}

function timeOfField(text) {
  const m = TIME_FORM.exec(text.trim());
  if (!m) return text.trim();
  return m[1].padStart(2, '0') + ':' + m[2] + (m[3] === undefined ? '' : ':' + m[3]);
}

// Whether a field holds a whole date or time (or nothing), so that a pause
// in typing applies it; a part of one waits for more, or for leaving it.
function fieldComplete(id) {
  const text = $(id).value.trim();
  return !text || (id.endsWith('-time') ? TIME_FORM : DATE_FORM).test(text);
}

function boundText(dateId, timeId) {
  const date = dateOfField($(dateId).value);
  const time = timeOfField($(timeId).value);
  return date && time ? date + 'T' + time : date;
}

function setBound(text, dateId, timeId) {
  const bound = parseBound(text);
  $(dateId).value = bound ? bound.date.replace(/-/g, '/') : '';
  $(timeId).value = bound && bound.precision !== 'day' ? text.slice(11) : '';
}

function markInvalid(input, invalid) {
  if (invalid) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
}

const TIME_NOTE = 'YYYY/MM/DD and HH:MM, in the appliance\'s time zone, the one beside the times below. To ' +
  'includes its whole day, or its whole minute when a time is given.';

// Flags the time fields named by |problems| and says why; none restores them.
function showTimeProblems(problems) {
  for (const id of ['f-from', 'f-from-time', 'f-to', 'f-to-time']) {
    markInvalid($(id), problems.some((p) => id.startsWith('f-' + p.field)));
  }
  const note = $('f-time-note');
  note.textContent = problems.length ? problems.map((p) => p.text).join(' ') : TIME_NOTE;
  note.classList.toggle('error', problems.length > 0);
}

// The controls show |view|. A text field keeps what is typed in it and not
// yet applied unless the view changes that filter (back, forward).
function showControls(view, previous) {
  if (!previous || previous.keyword !== view.keyword) $('f-keyword').value = view.keyword;
  if (!previous || previous.from !== view.from || previous.range !== view.range) {
    setBound(view.range ? '' : view.from, 'f-from', 'f-from-time');
  }
  if (!previous || previous.to !== view.to || previous.range !== view.range) {
    setBound(view.range ? '' : view.to, 'f-to', 'f-to-time');
  }
  $('f-range').value = view.range || (view.from || view.to ? 'custom' : '');
  for (const level of LEVELS) {
    const on = view.levels.includes(level.code);
    $('f-level-' + level.code).checked = on;
    $('chip-' + level.code).setAttribute('aria-pressed', String(on));
  }
  $('page-size').value = String(view.size);
  $('page-number').value = String(view.page);
  for (const th of document.querySelectorAll('#log-table th[data-key]')) {
    const key = th.dataset.key;
    th.setAttribute('aria-sort', key !== view.sortBy ? 'none'
      : view.sortDir === 'ASC' ? 'ascending' : 'descending');
  }
  $('f-summary').textContent = filterSummary(view);
  const live = $('live');
  live.checked = view.live && liveAllowed(view);
  live.disabled = !liveAllowed(view);
  guardLevels();
}

// The filters of |view| in a few words, for the line they fold into.
function filterSummary(view) {
  const parts = [];
  if (view.keyword) parts.push('"' + view.keyword + '"');
  if (view.levels.length < LEVELS.length) {
    parts.push(LEVELS.filter((l) => view.levels.includes(l.code)).map((l) => l.word).join(', '));
  }
  if (view.range) parts.push(RANGES[view.range].words);
  else if (view.from || view.to) parts.push((view.from || '…').replace('T', ' ') + ' to ' + (view.to || '…').replace('T', ' '));
  return parts.length ? parts.join('; ') : 'all records';
}

// At least one level stays chosen: the last one cannot be cleared, and
// says why.
function guardLevels() {
  const checked = LEVELS.filter((l) => $('f-level-' + l.code).checked);
  const last = checked.length === 1 ? checked[0].code : '';
  for (const level of LEVELS) {
    const box = $('f-level-' + level.code);
    const isLast = level.code === last;
    box.disabled = busy || isLast;
    const chip = $('chip-' + level.code);
    chip.setAttribute('aria-disabled', String(busy || isLast));
    const why = isLast ? 'At least one level stays chosen: choose another level before clearing this one.' : '';
    box.title = why;
    chip.title = why || (chip.getAttribute('aria-pressed') === 'true' ? 'Hide ' : 'Show ') +
      level.word.toLowerCase() + ' records';
  }
  // The help keeps its room when not shown, so that nothing moves when it is.
  $('f-levels-help').classList.toggle('unneeded', !last);
}

// The view the filter form describes, from the first page; null after
// flagging what is wrong with it.
function formView() {
  const range = $('f-range').value;
  const changes = {
    keyword: $('f-keyword').value.trim(),
    levels: LEVELS.map((l) => l.code).filter((code) => $('f-level-' + code).checked),
    range: range === 'custom' ? '' : range,
    from: range && range !== 'custom' ? '' : boundText('f-from', 'f-from-time'),
    to: range && range !== 'custom' ? '' : boundText('f-to', 'f-to-time'),
    page: 1,
  };
  const problems = boundProblems(changes);
  for (const [field, words] of [['from', 'From'], ['to', 'To']]) {
    if ($('f-' + field + '-time').value && !$('f-' + field).value) {
      problems.push({ field, text: 'Choose a ' + words + ' date for its time of day.' });
    }
  }
  showTimeProblems(problems);
  return problems.length ? null : changes;
}

// Every filter applies as it changes: a level or period choice at once, a
// typed keyword, date or time when the typing pauses. Until then the rows
// are shown faded, as no longer matching the fields. |reload| loads them
// again even when the filter stays the same (Refresh).
function applyForm({ reload = false } = {}) {
  clearTimeout(typingTimer);
  typingTimer = 0;
  const changes = formView();
  if (changes) {
    store.navigate(changes, { reload });
  }
  // Rows under a field that is refused stay faded: they are not its rows.
  if (!changes) $('log-table').classList.add('loading');
  else if (!loading) $('log-table').classList.remove('loading');
}

function applyWhenTypingPauses() {
  clearTimeout(typingTimer);
  $('log-table').classList.add('loading');
  typingTimer = setTimeout(() => applyForm(), TYPING_PAUSE_MS);
}

// Busy state: while a request runs nothing that starts another one can be
// used; a request that takes a while also shows that the table loads.
function controls() {
  return [
    $('f-apply'), $('f-reset'), $('f-range'), $('page-size'), ...PAGE_BUTTONS.flatMap(pageButtons),
    $('page-number'), $('clear-log'),
    ...document.querySelectorAll('#log-table th[data-key] button'),
  ];
}

function setBusy(on) {
  busy = on;
  clearTimeout(busyTimer);
  const table = $('log-table');
  table.setAttribute('aria-busy', String(on));
  if (on) {
    busyTimer = setTimeout(() => {
      table.classList.add('loading');
      $('log-busy').hidden = false;
    }, BUSY_DELAY_MS);
  } else {
    table.classList.remove('loading');
    $('log-busy').hidden = true;
  }
  for (const control of controls()) control.disabled = on;
  guardLevels();
}

// The zone, named once in the view: beside the times. One that cannot be
// read is said so. A POSIX zone text ("CET-1CEST,M3.5.0,M10.5.0/3") may
// break after a comma or a space, never at its hyphen: each part with a
// hyphen is one box, as the hyphenated names of the table are.
function showZone(zone) {
  const label = zone.failure ? 'zone unknown' : zone.known ? zone.label : zone.label + ', read as UTC';
  const parts = ('(' + label + ')').split(/(?<=[,\s])/);
  $('time-zone-label').replaceChildren(...parts.flatMap((part, i) => {
    let node = document.createTextNode(part);
    if (part.includes('-')) {
      node = document.createElement('span');
      node.className = 'word';
      node.textContent = part;
    }
    return i ? [document.createElement('wbr'), node] : [node];
  }));
}

// The table.

function showMessage(text, isError) {
  const tr = document.createElement('tr');
  const td = document.createElement('td');
  td.colSpan = 4;
  td.className = isError ? 'empty error' : 'empty';
  td.textContent = text;
  tr.appendChild(td);
  $('log-rows').replaceChildren(tr);
}

function clearSummary() {
  for (const id of ['count-info', 'count-warn', 'count-error']) $(id).textContent = '–';
  $('page-range').textContent = '';
  $('page-range-top').textContent = '';
  $('page-count').textContent = 'of –';
  for (const button of PAGE_BUTTONS.flatMap(pageButtons)) button.disabled = true;
}

// A cell of |text| with |keyword| marked. A word with a hyphen in it
// ("lun-db01", "backup-svc") is kept whole on its line, as one box that
// breaks inside only when it is wider than the whole cell.
function cell(text, keyword) {
  const td = document.createElement('td');
  let word = null;
  const put = (node) => (word || td).appendChild(node);
  for (const piece of highlightPieces(String(text ?? ''), keyword)) {
    for (const part of piece.text.split(/(\s+)/)) {
      if (!part) continue;
      if (/^\s+$/.test(part)) {
        word = null;
      } else if (!word) {
        word = document.createElement('span');
        word.className = 'word';
        td.appendChild(word);
      }
      if (piece.match) {
        const mark = document.createElement('mark');
        mark.textContent = part;
        put(mark);
      } else {
        put(document.createTextNode(part));
      }
      if (/^\s+$/.test(part)) word = null;
    }
  }
  // Only words with a hyphen need their box; the others are text again.
  for (const span of [...td.querySelectorAll('span.word')]) {
    if (!span.textContent.includes('-')) span.replaceWith(...span.childNodes);
  }
  td.normalize();
  return td;
}

function recordRow(record, keyword, isNew) {
  const level = LEVEL_OF_KEY[record.level] || LEVEL_OF_KEY.info;
  const tr = document.createElement('tr');
  tr.className = 'row-' + level.key + (isNew ? ' new' : '');
  // The date and the time of day each stay whole; a narrow screen breaks
  // the cell between them.
  const time = document.createElement('td');
  time.className = 'time';
  String(record.time ?? '').split(' ').forEach((part, i) => {
    if (i) time.appendChild(document.createTextNode(' '));
    const span = document.createElement('span');
    span.textContent = part;
    time.appendChild(span);
  });
  const levelCell = document.createElement('td');
  const badge = document.createElement('span');
  badge.className = 'badge level-' + level.key;
  badge.textContent = level.word;
  levelCell.appendChild(badge);
  tr.append(time, levelCell, cell(record.user, keyword), cell(record.event, keyword));
  // Choosing a record, by click or from the keyboard, shows its context.
  tr.tabIndex = 0;
  tr.addEventListener('click', () => {
    if (!getSelection().toString()) showRecord(record);
  });
  tr.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    showRecord(record);
  });
  return tr;
}

function render(view, list, data, offset, live) {
  const keys = list.map(recordKey);
  const fresh = live ? keys.filter((k) => !lastRows.has(k)).length : 0;
  $('log-rows').replaceChildren(...list.map((r, i) => recordRow(r, view.keyword, live && !lastRows.has(keys[i]))));
  lastRows = new Set(keys);
  if (list.length === 0) {
    showMessage(isFiltered(view) ? 'No record matches the filter.' : 'The disaster-recovery log is empty.');
  }
  $('live-status').textContent = live
    ? (fresh ? formatCount(fresh) + (fresh === 1 ? ' new record.' : ' new records.') : 'No new record.')
    : '';
  $('count-info').textContent = formatCount(data.info_count ?? 0);
  $('count-warn').textContent = formatCount(data.warn_count ?? 0);
  $('count-error').textContent = formatCount(data.error_count ?? 0);
  $('page-range').textContent = rangeText(offset, list.length, total);
  $('page-range-top').textContent = rangeText(offset, list.length, total);
  const pages = pageCount(total, view.size);
  $('page-number').max = String(pages);
  $('page-count').textContent = 'of ' + formatCount(pages);
  const atStart = offset === 0;
  const atEnd = offset + list.length >= total;
  for (const button of [...pageButtons('page-first'), ...pageButtons('page-prev')]) button.disabled = atStart;
  for (const button of [...pageButtons('page-next'), ...pageButtons('page-last')]) button.disabled = atEnd;
  if (pagedTo) {
    pagedTo = false;
    const table = $('log-table');
    if (table.getBoundingClientRect().top < 0) table.scrollIntoView({ block: 'start' });
  }
}

function showFailure(e, retry) {
  clearSummary();
  const info = errorSentence(e);
  if (e instanceof UnreachableError) {
    $('log-rows').replaceChildren();
    showMore($('log-more'), null);
    showBanner(info);
    return;
  }
  showMessage('The log cannot be shown. ' + info.text, true);
  showMore($('log-more'), info, retry);
}

// Loading.

// Loads the records of |view|; |live| for a refresh of the live view,
// which keeps the controls usable and marks what is new.
async function load(view, { live = false, reload = false } = {}) {
  if (loading) loading.abort();
  const controller = new AbortController();
  loading = controller;
  showMore($('log-more'), null);
  const problems = boundProblems(view);
  showTimeProblems(problems);
  if (problems.length) {
    loading = null;
    setBusy(false);
    clearSummary();
    showMessage(problems.map((p) => p.text).join(' '), true);
    blankHistogram('No period to count: ' + problems.map((p) => p.text).join(' '));
    lastRows = new Set();
    return;
  }
  if (!live) setBusy(true);
  const done = () => {
    if (loading === controller) loading = null;
    if (!live) setBusy(false);
  };
  const zoneRead = appliance.zone();
  const offset = (view.page - 1) * view.size;
  let filter;
  let data;
  try {
    // The zone is needed first only to count the From and To times.
    const bounds = needsZone(view) ? await logBounds(view, controller.signal) : null;
    if (controller.signal.aborted) return;
    const now = nowSeconds();
    filter = filterParams(view, bounds, now);
    showHistogram(view, filter, now, { reload: live || reload });
    data = await request(LOG_API, 'list', Object.assign({}, filter, {
      offset, limit: view.size, sort_by: view.sortBy, sort_dir: view.sortDir,
    }), { signal: controller.signal });
  } catch (e) {
    if (isAbort(e) || controller.signal.aborted) return;
    done();
    if (!live) lastRows = new Set();
    showFailure(e, () => load(store.view()));
    zoneRead.then((read) => {
      if (!controller.signal.aborted) showZone(read);
    });
    return;
  }
  if (controller.signal.aborted) return;
  const readZone = await zoneRead;
  if (controller.signal.aborted) return;
  showZone(readZone);
  if (readZone.failure && readZone.failure instanceof UnreachableError) {
    showBanner(errorSentence(readZone.failure));
  }
  if (view.range) showRangeStart(view, readZone, filter.datefrom, controller.signal);
  const list = Array.isArray(data && data.log_list) ? data.log_list : [];
  total = Number.isInteger(data && data.total) ? data.total : list.length;
  if (list.length === 0 && view.page > 1 && total > 0) {
    // The page is past the end (the log shrank, or an old link): the last page.
    done();
    store.navigate({ page: pageCount(total, view.size) }, { replace: true });
    return;
  }
  done();
  render(view, list, data, offset, live);
}

// The times of the From and To of |view| in the appliance's zone, as the
// appliance counts them; throws what failed.
async function logBounds(view, signal) {
  const zone = await appliance.zone();
  if (zone.failure) throw zone.failure;
  return appliance.zoneTimes(zone, boundLocalTimes(view), { signal });
}

// A preset range shows where it starts (to the minute), in the
// appliance's zone; without an answer the note stays as it is.
async function showRangeStart(view, zone, from, signal) {
  if (zone.failure || !from) return;
  let answer;
  try {
    answer = await appliance.zoneTimes(zone, { time: from - (from % 60) }, { signal });
  } catch {
    return;
  }
  if (signal.aborted || !sameLogQuery(store.view(), view) || !answer || typeof answer.local !== 'string') return;
  $('f-time-note').textContent = RANGES[view.range].words + ': from ' + answer.local.slice(0, 16).replace(/-/g, '/') +
    ' on.';
}

// The live view: a refresh every LIVE_PERIOD_MS while it is on, allowed
// for the view and the page is seen.
function liveWanted() {
  const view = store.view();
  return Boolean(view && view.tab === 'log' && view.live && liveAllowed(view) &&
    document.visibilityState === 'visible');
}

function showLiveHelp(view) {
  let text = 'Every 10 seconds.';
  if (!liveAllowed(view)) text = 'Only on the first page, newest first.';
  else if (view.live && document.visibilityState !== 'visible') text = 'Paused while this tab is hidden.';
  $('live-help').textContent = text;
}

function scheduleLive() {
  clearTimeout(liveTimer);
  liveTimer = 0;
  const view = store.view();
  if (view) showLiveHelp(view);
  if (!liveWanted()) return;
  liveTimer = setTimeout(async () => {
    liveTimer = 0;
    if (!liveWanted() || busy || loading) {
      scheduleLive();
      return;
    }
    await load(store.view(), { live: true });
    scheduleLive();
  }, LIVE_PERIOD_MS);
}

// Downloads.

function exportButtons() {
  return [$('export-csv'), $('export-html')];
}

function finishExport() {
  for (const button of exportButtons()) {
    button.disabled = false;
    button.textContent = button.dataset.label;
    button.classList.remove('cancel');
    button.removeAttribute('aria-describedby');
  }
  exporting = null;
}

async function runExport(button) {
  if (exporting) {
    if (exporting.button === button) exporting.controller.abort();
    return;
  }
  const view = store.view();
  const problems = boundProblems(view);
  if (problems.length) {
    setStatus('export-status', problems.map((p) => p.text).join(' '));
    return;
  }
  const type = button.dataset.type;
  const controller = new AbortController();
  exporting = { controller, button };
  for (const other of exportButtons()) other.disabled = other !== button;
  button.textContent = 'Cancel';
  button.classList.add('cancel');
  button.setAttribute('aria-describedby', 'export-status');
  const what = type === 'csv' ? 'CSV' : 'HTML';
  setStatus('export-status', 'Preparing the ' + what + ' download…');
  try {
    const bounds = needsZone(view) ? await logBounds(view, controller.signal) : null;
    const params = Object.assign(filterParams(view, bounds, nowSeconds()), {
      exporttype: type, filename: 'drlog', title: 'drlog_title',
    });
    const response = await startExport(params, { signal: controller.signal });
    const name = fileNameOf(response.headers.get('Content-Disposition'), 'drlog.' + type);
    const saved = await saveResponse(response, name, {
      onProgress: (received, size) => setStatus('export-status', 'Downloading ' + name + ': ' +
        progressText(received, size)),
    });
    setStatus('export-status', (saved.how === 'file' ? 'Saved ' : 'Downloaded ') + name + ' (' +
      formatBytes(saved.bytes) + ').');
  } catch (e) {
    if (isAbort(e) || controller.signal.aborted) {
      setStatus('export-status', 'The ' + what + ' download was cancelled; nothing was saved.');
    } else if (e instanceof BrokenDownload) {
      setStatus('export-status', 'The ' + what + ' download failed: ' + e.message + '; nothing was saved. ' +
        'Try again.');
    } else {
      setStatus('export-status', '', {
        error: e, prefix: 'The ' + what + ' download failed; nothing was saved. ', retry: () => runExport(button),
      });
    }
  } finally {
    finishExport();
  }
}

// Clearing.

async function clearLog() {
  const agreed = await confirmDialog({
    title: 'Clear the disaster-recovery log?',
    text: 'Every record of the log is deleted. This cannot be undone; download an export first if you need ' +
      'the records.',
    ok: 'Clear log',
    danger: true,
  });
  if (!agreed) return;
  if (loading) loading.abort();
  setBusy(true);
  try {
    await request(LOG_API, 'clear', {});
  } catch (e) {
    setBusy(false);
    const info = errorSentence(e);
    // Retry reloads the log: clearing again takes a new confirmation.
    showBanner({ ...info, text: 'The log was not cleared. ' + info.text, retry: true }, { tab: 'log' });
    load(store.view());
    return;
  }
  setBusy(false);
  store.navigate({ page: 1 }, { replace: true, reload: true });
}

// Clicking a heading sorts on it; again, the other way.
function sortOn(key) {
  const view = store.view();
  const sortDir = view.sortBy === key
    ? (view.sortDir === 'ASC' ? 'DESC' : 'ASC')
    : (key === 'time' ? 'DESC' : 'ASC');
  store.navigate({ sortBy: key, sortDir, page: 1 });
}

function toggleLevel(code) {
  const view = store.view();
  const levels = view.levels.includes(code) ? view.levels.filter((c) => c !== code) : [...view.levels, code].sort();
  if (busy || levels.length === 0) return;
  store.navigate({ levels, page: 1 });
}

function goToPage(page) {
  const view = store.view();
  const last = pageCount(total, view.size);
  const target = Math.min(Math.max(1, page), last);
  if (target !== view.page) {
    pagedTo = true;
    store.navigate({ page: target });
  }
  else $('page-number').value = String(view.page);
}

export function bind() {
  $('log-filter').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (!busy) applyForm({ reload: true });
  });
  $('f-keyword').addEventListener('input', () => applyWhenTypingPauses());
  $('f-toggle').addEventListener('click', () => {
    const open = $('f-toggle').getAttribute('aria-expanded') !== 'true';
    $('f-toggle').setAttribute('aria-expanded', String(open));
  });
  $('f-reset').addEventListener('click', () => {
    clearTimeout(typingTimer);
    typingTimer = 0;
    $('log-filter').reset();
    showTimeProblems([]);
    const d = defaultView();
    store.navigate({
      keyword: d.keyword, levels: d.levels, range: d.range, from: d.from, to: d.to, sortBy: d.sortBy,
      sortDir: d.sortDir, size: d.size, page: 1, live: d.live,
    });
  });
  $('f-range').addEventListener('change', () => {
    if ($('f-range').value === 'custom') {
      $('f-from').focus();
      return;
    }
    for (const id of ['f-from', 'f-from-time', 'f-to', 'f-to-time']) $(id).value = '';
    applyForm();
  });
  for (const id of ['f-from', 'f-from-time', 'f-to', 'f-to-time']) {
    $(id).addEventListener('input', () => {
      $('f-range').value = 'custom';
      if (fieldComplete(id)) applyWhenTypingPauses();
      else $('log-table').classList.add('loading');
    });
    // Leaving a field applies what it holds, a part of a date too (refused).
    $(id).addEventListener('change', () => {
      if (!fieldComplete(id)) applyForm();
    });
  }
  for (const level of LEVELS) {
    $('f-level-' + level.code).addEventListener('change', () => toggleLevel(level.code));
    $('chip-' + level.code).addEventListener('click', () => toggleLevel(level.code));
  }
  for (const th of document.querySelectorAll('#log-table th[data-key]')) {
    th.querySelector('button').addEventListener('click', () => sortOn(th.dataset.key));
  }
  $('page-size').addEventListener('change', () => {
    store.navigate({ size: Number.parseInt($('page-size').value, 10) || DEFAULT_PAGE_SIZE, page: 1 });
  });
  for (const suffix of ['', '-top']) {
    $('page-first' + suffix).addEventListener('click', () => goToPage(1));
    $('page-prev' + suffix).addEventListener('click', () => goToPage(store.view().page - 1));
    $('page-next' + suffix).addEventListener('click', () => goToPage(store.view().page + 1));
    $('page-last' + suffix).addEventListener('click', () => goToPage(pageCount(total, store.view().size)));
  }
  $('page-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const page = Number($('page-number').value);
    if (!busy && Number.isSafeInteger(page)) goToPage(page);
  });
  $('page-number').addEventListener('change', () => $('page-form').requestSubmit());
  $('live').addEventListener('change', () => store.navigate({ live: $('live').checked }, { replace: true }));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && liveWanted() && !busy) load(store.view(), { live: true });
    scheduleLive();
  });
  for (const button of exportButtons()) {
    button.dataset.label = button.textContent;
    button.addEventListener('click', () => runExport(button));
  }
  $('clear-log').addEventListener('click', () => clearLog());
  bindSavedViews();
  bindRecordContext();
  bindHistogram((fromLocal, toLocal) => {
    store.navigate({ range: '', from: fromLocal.replace(' ', 'T'), to: toLocal.replace(' ', 'T'), page: 1 });
  });
}

// Draws |view|; loads its records when they are not the ones shown.
export function show(view, previous, { reload }) {
  showControls(view, previous);
  const same = !reload && shown && sameLogQuery(view, shown);
  if (!same) {
    shown = view;
    load(view, { reload });
  }
  scheduleLive();
}

// Loads the records shown again (after the server came back).
export function retry() {
  if (store.view()) load(store.view(), { reload: true });
}

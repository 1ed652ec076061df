// The histogram above the log table: the records of the view's period and
// levels counted by the appliance (histogram.cgi) in about 50 buckets,
// stacked by level. Dragging across it chooses a period; a screen reader
// reads it as a table of the same numbers. The keyword is not applied to
// it, and it says so.
import { isAbort, readHistogram } from './transport.js';
import { errorSentence, formatCount } from './messages.js';
import { LEVELS } from './view.js';

const $ = (id) => document.getElementById(id);
const SVG = 'http://www.w3.org/2000/svg';
export const BUCKETS = 50;
// The answer's member of each level, bottom to top.
const STACK = [
  { code: '1', key: 'info', member: 'info', one: 'information', many: 'information' },
  { code: '2', key: 'warn', member: 'warn', one: 'warning', many: 'warnings' },
  { code: '3', key: 'err', member: 'error', one: 'error', many: 'errors' },
];

let shownKey = '';
let loading = null;
let buckets = [];
let levels = [];
let drag = null; // { start, end } bucket indexes while dragging
let choose = () => {};

// "2027/01/03 22:01:05", the table's form of the appliance's local times.
export const timeText = (local) => String(local).replace(/-/g, '/');

export function bucketWords(bucket, shownLevels) {
  const counts = STACK.filter((s) => shownLevels.includes(s.code))
    .map((s) => formatCount(bucket[s.member]) + ' ' + (bucket[s.member] === 1 ? s.one : s.many));
  return timeText(bucket.fromLocal) + ' to ' + timeText(bucket.toLocal) + ': ' + counts.join(', ');
}

function indexAt(clientX) {
  const box = $('histogram-chart').getBoundingClientRect();
  const i = Math.floor((clientX - box.left) / box.width * buckets.length);
  return Math.min(Math.max(i, 0), buckets.length - 1);
}

function drawSelection() {
  const mark = $('histogram-chart').querySelector('.selection');
  if (!mark) return;
  if (!drag) {
    mark.setAttribute('width', '0');
    return;
  }
  const low = Math.min(drag.start, drag.end);
  const high = Math.max(drag.start, drag.end);
  mark.setAttribute('x', String(low * 10));
  mark.setAttribute('width', String((high - low + 1) * 10));
}

function showTip(i, clientX) {
  const tip = $('histogram-tip');
  tip.textContent = bucketWords(buckets[i], levels);
  tip.hidden = false;
  const box = $('histogram-chart').getBoundingClientRect();
  const left = Math.min(Math.max(clientX - box.left - tip.offsetWidth / 2, 0), box.width - tip.offsetWidth);
  tip.style.left = Math.max(left, 0) + 'px';
}

function draw() {
  const chart = $('histogram-chart');
  const most = Math.max(0, ...buckets.map((b) => STACK.reduce((sum, s) => sum + b[s.member], 0)));
  const max = Math.max(most, 1);
  chart.setAttribute('viewBox', `0 0 ${Math.max(buckets.length, 1) * 10} 100`);
  const parts = [];
  buckets.forEach((bucket, i) => {
    let base = 100;
    for (const s of STACK) {
      if (!levels.includes(s.code) || bucket[s.member] === 0) continue;
      const height = bucket[s.member] / max * 100;
      const rect = document.createElementNS(SVG, 'rect');
      rect.setAttribute('class', 'bar bar-' + s.key);
      rect.setAttribute('x', String(i * 10 + 1));
      rect.setAttribute('width', '8');
      rect.setAttribute('y', String(base - height));
      rect.setAttribute('height', String(height));
      base -= height;
      parts.push(rect);
    }
  });
  const selection = document.createElementNS(SVG, 'rect');
  selection.setAttribute('class', 'selection');
  selection.setAttribute('y', '0');
  selection.setAttribute('height', '100');
  selection.setAttribute('width', '0');
  parts.push(selection);
  chart.replaceChildren(...parts);
  $('histogram-max').textContent = formatCount(most);
  $('histogram-start').textContent = buckets.length ? timeText(buckets[0].fromLocal) : '';
  $('histogram-end').textContent = buckets.length ? timeText(buckets[buckets.length - 1].toLocal) : '';
  const rows = buckets.map((bucket) => {
    const tr = document.createElement('tr');
    tr.dataset.from = String(bucket.from);
    tr.dataset.to = String(bucket.to);
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = timeText(bucket.fromLocal) + ' to ' + timeText(bucket.toLocal);
    tr.appendChild(th);
    for (const s of STACK) {
      const td = document.createElement('td');
      td.dataset.level = s.code;
      td.textContent = levels.includes(s.code) ? formatCount(bucket[s.member]) : '–';
      tr.appendChild(td);
    }
    return tr;
  });
  $('histogram-rows').replaceChildren(...rows);
}

function setState(text, isError = false) {
  const state = $('histogram-state');
  state.textContent = text;
  state.classList.toggle('error', isError);
}

// The histogram of |view|: |filter| the web API parameters of its list
// (filterParams), |now| the time a preset range ends at. Asks again only
// when the period or levels changed, or when |reload|.
export async function showHistogram(view, filter, now, { reload = false } = {}) {
  const keyword = view.keyword;
  $('histogram-keyword').hidden = !keyword;
  $('histogram-keyword').textContent = keyword
    ? 'The keyword "' + keyword + '" is not applied to this chart: it counts every record of the period and levels.'
    : '';
  const params = { buckets: BUCKETS };
  if (Number.isSafeInteger(filter.datefrom)) params.from = filter.datefrom;
  if (Number.isSafeInteger(filter.dateto)) params.to = filter.dateto;
  else if (view.range) params.to = now;
  if (view.levels.length < LEVELS.length) params.loglevel = view.levels.join(',');
  const key = JSON.stringify([params.from, params.to, params.loglevel, view.range]);
  if (!reload && key === shownKey && !view.range) return;
  if (loading) loading.abort();
  const controller = new AbortController();
  loading = controller;
  shownKey = key;
  $('histogram').setAttribute('aria-busy', 'true');
  try {
    const answer = await readHistogram(params, { signal: controller.signal });
    if (controller.signal.aborted) return;
    buckets = answer.buckets;
    levels = [...view.levels];
    setState(buckets.length ? '' : 'No record to count.');
    draw();
  } catch (e) {
    if (isAbort(e) || controller.signal.aborted) return;
    shownKey = '';
    buckets = [];
    draw();
    setState('The chart cannot be shown. ' + errorSentence(e).text, true);
  } finally {
    if (loading === controller) {
      loading = null;
      $('histogram').setAttribute('aria-busy', 'false');
    }
  }
}

// Shows no chart, saying |why|; the next showHistogram asks again.
export function blankHistogram(why) {
  if (loading) loading.abort();
  loading = null;
  shownKey = '';
  buckets = [];
  draw();
  $('histogram').setAttribute('aria-busy', 'false');
  setState(why, true);
}

// |onChoose(fromLocal, toLocal)| gets the period dragged across, as the
// appliance's local times "YYYY-MM-DD HH:MM:SS" of its first and last
// second.
export function bindHistogram(onChoose) {
  choose = onChoose;
  const chart = $('histogram-chart');
  chart.addEventListener('pointerdown', (ev) => {
    if (!buckets.length || ev.button !== 0) return;
    ev.preventDefault();
    chart.setPointerCapture(ev.pointerId);
    const i = indexAt(ev.clientX);
    drag = { start: i, end: i };
    drawSelection();
  });
  chart.addEventListener('pointermove', (ev) => {
    if (!buckets.length) return;
    const i = indexAt(ev.clientX);
    if (drag) {
      drag.end = i;
      drawSelection();
    }
    showTip(i, ev.clientX);
  });
  chart.addEventListener('pointerup', (ev) => {
    if (!drag) return;
    drag.end = indexAt(ev.clientX);
    const low = Math.min(drag.start, drag.end);
    const high = Math.max(drag.start, drag.end);
    drag = null;
    drawSelection();
    choose(buckets[low].fromLocal, buckets[high].toLocal);
  });
  chart.addEventListener('pointercancel', () => {
    drag = null;
    drawSelection();
  });
  chart.addEventListener('pointerleave', () => {
    $('histogram-tip').hidden = true;
  });
}

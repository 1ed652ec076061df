// The console's view: which tab, which records of the log (filters, order,
// page) and which retention target. It lives in the URL, so that back,
// forward, reload and a pasted link show the same; these functions read it
// from a query string, write it back and derive the log query from it. No
// page access here, so that it can be tested outside the browser.
import { formatCount } from './messages.js';

export const LEVELS = [
  { code: '1', key: 'info', word: 'Information' },
  { code: '2', key: 'warn', word: 'Warning' },
  { code: '3', key: 'err', word: 'Error' },
];
export const PAGE_SIZES = [10, 25, 50, 100];
export const DEFAULT_PAGE_SIZE = 25;
export const SORT_KEYS = ['time', 'level', 'user', 'event'];
export const KINDS = ['Share', 'Lun', 'Volume'];
// The preset time ranges: the records of the last so many seconds.
export const RANGES = {
  '1h': { seconds: 3600, words: 'Last hour' },
  '24h': { seconds: 86400, words: 'Last 24 hours' },
  '7d': { seconds: 7 * 86400, words: 'Last 7 days' },
  '30d': { seconds: 30 * 86400, words: 'Last 30 days' },
};
// The view's members that choose the log's records and page.
export const LOG_KEYS = ['keyword', 'levels', 'range', 'from', 'to', 'sortBy', 'sortDir', 'size', 'page'];

export function defaultView() {
  return {
    tab: 'log',
    keyword: '',
    levels: ['1', '2', '3'],
    range: '',
    from: '',
    to: '',
    sortBy: 'time',
    sortDir: 'DESC',
    size: DEFAULT_PAGE_SIZE,
    page: 1,
    live: false,
    kind: 'Share',
    target: '',
  };
}

// The view a query string (location.search) names. The From and To texts
// are kept as they are, valid or not, for boundProblems to judge: a date
// that is no date is refused, never read as another one.
export function readView(search) {
  const q = new URLSearchParams(search);
  const view = defaultView();
  if (q.get('tab') === 'retention') view.tab = 'retention';
  view.keyword = q.get('q') || '';
  const levels = (q.get('levels') || '').split('').filter((c) => LEVELS.some((l) => l.code === c));
  if (levels.length) view.levels = [...new Set(levels)].sort();
  if (Object.hasOwn(RANGES, q.get('range') || '')) view.range = q.get('range');
  view.from = q.get('from') || '';
  view.to = q.get('to') || '';
  if (SORT_KEYS.includes(q.get('sort'))) view.sortBy = q.get('sort');
  if (q.get('dir') === 'ASC') view.sortDir = 'ASC';
  const size = Number(q.get('size'));
  if (PAGE_SIZES.includes(size)) view.size = size;
  const page = /^\d+$/.test(q.get('page') || '') ? Number(q.get('page')) : NaN;
  if (Number.isSafeInteger(page) && page > 0) view.page = page;
  view.live = q.get('live') === '1';
  if (KINDS.includes(q.get('kind'))) view.kind = q.get('kind');
  view.target = q.get('target') || '';
  return view;
}

// The URL of |view| on the page |pathname|; the defaults stay out of it.
export function viewUrl(view, pathname) {
  const d = defaultView();
  const q = new URLSearchParams();
  if (view.tab !== d.tab) q.set('tab', view.tab);
  if (view.keyword) q.set('q', view.keyword);
  if (view.levels.length < LEVELS.length) q.set('levels', view.levels.join(''));
  if (view.range) q.set('range', view.range);
  if (!view.range && view.from) q.set('from', view.from);
  if (!view.range && view.to) q.set('to', view.to);
  if (view.sortBy !== d.sortBy) q.set('sort', view.sortBy);
  if (view.sortDir !== d.sortDir) q.set('dir', view.sortDir);
  if (view.size !== d.size) q.set('size', String(view.size));
  if (view.page !== 1) q.set('page', String(view.page));
  if (view.live) q.set('live', '1');
  if (view.kind !== d.kind || view.target) q.set('kind', view.kind);
  if (view.target) q.set('target', view.target);
  const search = q.toString();
  return pathname + (search ? '?' + search : '');
}

export function sameLogQuery(a, b) {
  return Boolean(a && b) && LOG_KEYS.every((key) => String(a[key]) === String(b[key]));
}

function daysInMonth(year, month) {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

// A From or To text: YYYY-MM-DD, optionally with THH:MM or THH:MM:SS, as
// { date, seconds, precision } (precision: 'day', 'minute' or 'second'),
// or null when it names no moment of the calendar.
export function parseBound(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?$/.exec(text || '');
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  const hour = m[4] === undefined ? 0 : Number(m[4]);
  const minute = m[5] === undefined ? 0 : Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  if (hour > 23 || minute > 59 || second > 59) return null;
  const precision = m[4] === undefined ? 'day' : m[6] === undefined ? 'minute' : 'second';
  return { date: m[1] + '-' + m[2] + '-' + m[3], seconds: hour * 3600 + minute * 60 + second, precision };
}

// The seconds of the day a bound starts at, or, for an end, ends at: a To
// of a day takes the whole day, one of a minute the whole minute.
function boundSeconds(bound, end) {
  if (!end) return bound.seconds;
  return bound.seconds + { day: 86399, minute: 59, second: 0 }[bound.precision];
}

// What is wrong with the time filter of |view|: [{ field: 'from' | 'to',
// text }], empty when nothing is.
export function boundProblems(view) {
  if (view.range) return [];
  const problems = [];
  const bounds = {};
  for (const [field, words] of [['from', 'From'], ['to', 'To']]) {
    const text = view[field];
    if (!text) continue;
    bounds[field] = parseBound(text);
    if (!bounds[field]) {
      problems.push({
        field,
        text: 'The ' + words + ' time "' + text + '" is not a date of the calendar (YYYY/MM/DD, ' +
          'with HH:MM if a time of day), so no record was asked for. Choose the dates again or reset the filter.',
      });
    }
  }
  if (bounds.from && bounds.to) {
    const local = (b, end) => Date.UTC(...b.date.split('-').map((n, i) => Number(n) - (i === 1 ? 1 : 0))) / 1000 +
      boundSeconds(b, end);
    if (local(bounds.from, false) > local(bounds.to, true)) {
      problems.push({ field: 'to', text: 'From is later than To, so no record can match. Change one of them.' });
    }
  }
  return problems;
}

// The local times ("YYYY-MM-DD HH:MM:SS") of the appliance that the From
// and To of |view| name: From's first second and To's last one. The
// view's bounds must be valid (boundProblems empty).
export function boundLocalTimes(view) {
  const local = {};
  for (const [field, end] of [['from', false], ['to', true]]) {
    const bound = view.range ? null : parseBound(view[field]);
    if (!bound) continue;
    const seconds = boundSeconds(bound, end);
    const clock = [Math.floor(seconds / 3600), Math.floor(seconds / 60) % 60, seconds % 60];
    local[field] = bound.date + ' ' + clock.map((n) => String(n).padStart(2, '0')).join(':');
  }
  return local;
}

// True when the time filter of |view| needs the appliance's zone.
export function needsZone(view) {
  return Boolean(view.from || view.to) && !view.range;
}

// The filter of |view| as web API parameters: the From and To times as
// |bounds| gives them ({from, to} in epoch seconds, the times of
// boundLocalTimes in the appliance's zone), a preset range back from |now|
// (epoch seconds).
export function filterParams(view, bounds, now) {
  const params = {};
  if (view.keyword) params.keyword = view.keyword;
  if (view.levels.length < LEVELS.length) params.loglevel = view.levels.join(',');
  if (view.range) {
    params.datefrom = now - RANGES[view.range].seconds;
  } else if (bounds) {
    if (Number.isSafeInteger(bounds.from)) params.datefrom = bounds.from;
    if (Number.isSafeInteger(bounds.to)) params.dateto = bounds.to;
  }
  return params;
}

export function isFiltered(view) {
  return Boolean(view.keyword || view.levels.length < LEVELS.length || view.range || view.from || view.to);
}

export function pageCount(total, size) {
  return Math.max(1, Math.ceil(total / size));
}

// "records 1,001–1,050 of 1,000,360".
export function rangeText(offset, shown, total) {
  if (!shown) return total ? 'records 0 of ' + formatCount(total) : '0 records';
  return 'records ' + formatCount(offset + 1) + '–' + formatCount(offset + shown) + ' of ' + formatCount(total);
}

// Auto-refresh shows what is new, so it runs only where new records appear:
// on the first page, newest first.
export function liveAllowed(view) {
  return view.page === 1 && view.sortBy === 'time' && view.sortDir === 'DESC';
}

// The disaster-recovery console: the log and the retention policies of the
// appliance, through its web API. Every text that comes from the appliance
// reaches the page through textContent or a form value, never as markup.
// The view (tab, filters, order and page) lives in the URL, so that back,
// forward, reload and a pasted link show the same records.
import {
  ApiError, exportUrl, LOG_API, readRegistry, readZones, request, RETENTION_API, UnreachableError,
} from './api.js';
import { applianceZone, dayEnd, dayStart, isPosixTz } from './time-zone.js';

const LEVELS = [
  { code: '1', key: 'info', word: 'Information' },
  { code: '2', key: 'warn', word: 'Warning' },
  { code: '3', key: 'err', word: 'Error' },
];
const LEVEL_OF_KEY = Object.fromEntries(LEVELS.map((l) => [l.key, l]));
const KIND_WORDS = { Share: 'shared folder', Lun: 'iSCSI LUN', Volume: 'volume' };
const COUNT_KEYS = ['hourly', 'daily', 'weekly', 'monthly', 'yearly'];
const COUNT_WORDS = {
  hourly: 'hourly', daily: 'daily', weekly: 'weekly', monthly: 'monthly', yearly: 'yearly',
  recently: 'most recent',
};
const PAGE_SIZES = [10, 25, 50, 100];
const DEFAULT_PAGE_SIZE = 25;
// A request shorter than this shows no busy state, so quick pages do not flicker.
const BUSY_DELAY_MS = 150;

// Answers of the host itself, below the module's own codes.
const HOST_ERRORS = {
  101: 'the request did not say which API, version and method it is for',
  102: 'the appliance does not offer this API',
  103: 'the API has no such method',
  104: 'the appliance does not offer this version of the API',
  105: 'the appliance failed while handling the request',
  106: 'the appliance gave no answer to the request',
  107: 'the disaster-recovery module of the appliance could not be loaded',
  108: 'the appliance could not read the request',
  109: 'the request is larger than the appliance accepts',
  110: 'the appliance is busy with other log requests; try again in a moment',
};

const $ = (id) => document.getElementById(id);
const numberFormat = new Intl.NumberFormat('en-US');
const formatCount = (n) => numberFormat.format(n);

// Messages.

function unreachableText(e) {
  return 'The web API cannot be reached (' + e.message + '). ' +
    'Check that the console\'s server is running, then try again.';
}

// What a failed module method means, by method and code.
function moduleErrorSentence(e, what, context) {
  switch (e.method + ' ' + e.code) {
    case 'list 1002':
    case 'export 1002':
      return 'The appliance cannot read its log store, so no record can be shown; ' +
        'the records are not lost by this (error 1002).';
    case 'clear 1003':
      return 'The appliance could not clear its log store; every record is still there (error 1003).';
    case 'get 1002':
      return 'The stored retention policy of ' + what + ' cannot be read (error 1002).';
    case 'get_timezone 1002':
      return 'The stored time zone of ' + what + ' cannot be read (error 1002).';
    case 'set_timezone 1003':
      return 'The appliance could not store the time zone (error 1003).';
    case 'set 1003':
      if (context && Number.isFinite(context.sum) && Number.isFinite(context.limit) && context.sum > context.limit) {
        return 'The policy was not saved: its hourly, daily, weekly, monthly and yearly counts add up to ' +
          formatCount(context.sum) + ', more than the snapshot limit of ' + formatCount(context.limit) +
          ' for ' + what + ' (error 1003).';
      }
      return 'The policy was not saved: it exceeds the snapshot limit of ' + what +
        ', or the appliance could not store it (error 1003).';
    default:
      if (e.code === 1001) {
        return 'The appliance refused the request: a value is missing or is not of the right type (error 1001).';
      }
      return 'The appliance answered with an error the console does not know (error ' + e.code + ').';
  }
}

// A sentence for a failed request; |context| adds what the console knows
// about it (the kind, the sum and the limit).
function errorSentence(e, context) {
  if (e instanceof UnreachableError) return unreachableText(e);
  if (!(e instanceof ApiError)) return 'Something went wrong in the console: ' + e.message + '.';
  if (HOST_ERRORS[e.code]) {
    return 'The request failed because ' + HOST_ERRORS[e.code] + ' (error ' + e.code + ').';
  }
  const what = context && context.kind ? 'this ' + KIND_WORDS[context.kind] : 'this target';
  return moduleErrorSentence(e, what, context);
}

// The one banner: a lost server (with Retry) or a failed action.
const banner = {
  retryAction: null,

  show(text, retry) {
    $('banner-text').textContent = text;
    this.retryAction = retry || null;
    $('banner-retry').hidden = !retry;
    $('banner').hidden = false;
  },

  hide() {
    $('banner').hidden = true;
  },

  // A failure of |e| that only a retry can mend goes here; false otherwise.
  unreachable(e, retry) {
    if (!(e instanceof UnreachableError)) return false;
    this.show(unreachableText(e), retry);
    return true;
  },

  bind() {
    $('banner-retry').addEventListener('click', () => {
      const retry = this.retryAction;
      this.hide();
      if (retry) retry();
    });
  },
};

function setStatus(id, text, isError) {
  const status = $(id);
  status.textContent = text;
  status.classList.toggle('error', Boolean(isError));
}

// The appliance: its registry (targets, limits) and its time zone, read
// once and again after a failure.
const appliance = {
  pending: null,

  read() {
    if (!this.pending) {
      this.pending = readRegistry().catch((e) => {
        this.pending = null;
        throw e;
      });
    }
    return this.pending;
  },

  async zone() {
    try {
      const data = await this.read();
      return applianceZone(data && typeof data.timeZone === 'string' ? data.timeZone : '');
    } catch (e) {
      return { label: '', known: false, offsetAt: () => 0, failure: e };
    }
  },
};

// The view in the URL.

function readView() {
  const q = new URLSearchParams(location.search);
  const levels = (q.get('levels') || '123').split('').filter((c) => LEVELS.some((l) => l.code === c));
  const size = Number.parseInt(q.get('size'), 10);
  const page = Number.parseInt(q.get('page'), 10);
  const date = (name) => (/^\d{4}-\d{2}-\d{2}$/.test(q.get(name) || '') ? q.get(name) : '');
  return {
    tab: q.get('tab') === 'retention' ? 'retention' : 'log',
    keyword: q.get('q') || '',
    levels: levels.length ? [...new Set(levels)].sort() : ['1', '2', '3'],
    from: date('from'),
    to: date('to'),
    sortBy: ['time', 'level', 'user', 'event'].includes(q.get('sort')) ? q.get('sort') : 'time',
    sortDir: q.get('dir') === 'ASC' ? 'ASC' : 'DESC',
    size: PAGE_SIZES.includes(size) ? size : DEFAULT_PAGE_SIZE,
    page: Number.isSafeInteger(page) && page > 0 ? page : 1,
  };
}

// The URL of |view|; the defaults stay out of it.
function viewUrl(view) {
  const q = new URLSearchParams();
  if (view.tab !== 'log') q.set('tab', view.tab);
  if (view.keyword) q.set('q', view.keyword);
  if (view.levels.length < 3) q.set('levels', view.levels.join(''));
  if (view.from) q.set('from', view.from);
  if (view.to) q.set('to', view.to);
  if (view.sortBy !== 'time') q.set('sort', view.sortBy);
  if (view.sortDir !== 'DESC') q.set('dir', view.sortDir);
  if (view.size !== DEFAULT_PAGE_SIZE) q.set('size', String(view.size));
  if (view.page !== 1) q.set('page', String(view.page));
  const search = q.toString();
  return location.pathname + (search ? '?' + search : '');
}

// Tabs: the usual pattern, arrow keys, Home and End move between them.

const tabs = {
  all() {
    return [...document.querySelectorAll('[role="tab"]')];
  },

  show(name) {
    for (const tab of this.all()) {
      const selected = tab.id === 'tab-' + name;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
      $(tab.getAttribute('aria-controls')).hidden = !selected;
    }
    if (name === 'retention') retention.start();
  },

  bind() {
    const all = this.all();
    all.forEach((tab, i) => {
      tab.addEventListener('click', () => nav.navigate({ tab: tab.id.slice(4) }));
      tab.addEventListener('keydown', (ev) => {
        const next = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: all.length - 1 }[ev.key];
        if (next === undefined) return;
        ev.preventDefault();
        const target = all[(next + all.length) % all.length];
        target.focus();
        target.click();
      });
    });
  },
};

// Log tab.

const log = {
  view: null,
  total: 0,
  seq: 0,
  busy: false,
  busyTimer: 0,

  // The filter of the view as API parameters, the days counted in |zone|.
  filterParams(view, zone) {
    const params = {};
    if (view.keyword) params.keyword = view.keyword;
    if (view.levels.length < 3) params.loglevel = view.levels.join(',');
    const from = dayStart(zone, view.from);
    const to = dayEnd(zone, view.to);
    if (from) params.datefrom = from;
    if (to) params.dateto = to;
    return params;
  },

  filtered(view) {
    return Boolean(view.keyword || view.levels.length < 3 || view.from || view.to);
  },

  // The controls show |view|. A text field keeps what is typed in it and
  // not yet applied unless the view changes that filter (back, forward).
  showView(view, previous) {
    for (const id of ['keyword', 'from', 'to']) {
      if (!previous || previous[id] !== view[id]) $('f-' + id).value = view[id];
    }
    for (const level of LEVELS) $('f-level-' + level.code).checked = view.levels.includes(level.code);
    $('page-size').value = String(view.size);
    for (const th of document.querySelectorAll('#log-table th[data-key]')) {
      const key = th.dataset.key;
      th.setAttribute('aria-sort', key !== view.sortBy ? 'none'
        : view.sortDir === 'ASC' ? 'ascending' : 'descending');
    }
  },

  // The view the filter form describes, from the first page.
  formView() {
    return {
      keyword: $('f-keyword').value.trim(),
      levels: LEVELS.map((l) => l.code).filter((code) => $('f-level-' + code).checked),
      from: $('f-from').value,
      to: $('f-to').value,
      page: 1,
    };
  },

  // The zone beside the times; a zone that cannot be read is said so once.
  showZone(zone) {
    if (zone.failure) banner.unreachable(zone.failure, () => nav.retry());
    const label = zone.failure ? 'unknown' : zone.known ? zone.label : zone.label + ', read as UTC';
    $('log-zone').textContent = label;
    $('time-zone-label').textContent = '(' + (zone.failure ? 'zone unknown' : zone.label) + ')';
  },

  // While a request runs, nothing that starts another one can be used; a
  // request that takes a while also shows that the table is being loaded.
  setBusy(busy) {
    this.busy = busy;
    clearTimeout(this.busyTimer);
    const table = $('log-table');
    table.setAttribute('aria-busy', String(busy));
    if (busy) {
      this.busyTimer = setTimeout(() => {
        table.classList.add('loading');
        $('log-busy').hidden = false;
      }, BUSY_DELAY_MS);
    } else {
      table.classList.remove('loading');
      $('log-busy').hidden = true;
    }
    for (const control of this.controls()) control.disabled = busy;
    if (!busy) this.guardLevels();
  },

  controls() {
    return [
      $('f-apply'), $('f-reset'), $('page-size'), $('page-prev'), $('page-next'), $('clear-log'),
      ...LEVELS.map((l) => $('f-level-' + l.code)),
      ...document.querySelectorAll('#log-table th[data-key] button'),
    ];
  },

  async load(view) {
    this.showView(view, this.view);
    this.view = view;
    const seq = ++this.seq;
    this.setBusy(true);
    // The zone is needed first only to count the days of a date filter.
    const zoneRead = appliance.zone();
    const zone = view.from || view.to ? await zoneRead : null;
    if (seq !== this.seq) return;
    const filter = this.filterParams(view, zone);
    $('export-csv').href = exportUrl(Object.assign({}, filter, {
      exporttype: 'csv', filename: 'drlog', title: 'drlog_title',
    }));
    $('export-html').href = exportUrl(Object.assign({}, filter, {
      exporttype: 'html', filename: 'drlog', title: 'drlog_title',
    }));
    const offset = (view.page - 1) * view.size;
    let data;
    try {
      data = await request(LOG_API, 'list', Object.assign({}, filter, {
        offset, limit: view.size, sort_by: view.sortBy, sort_dir: view.sortDir,
      }));
    } catch (e) {
      if (seq !== this.seq) return;
      this.setBusy(false);
      this.showFailure(e);
      return;
    }
    if (seq !== this.seq) return;
    this.showZone(await zoneRead);
    const list = Array.isArray(data && data.log_list) ? data.log_list : [];
    this.total = Number.isInteger(data && data.total) ? data.total : list.length;
    if (list.length === 0 && view.page > 1 && this.total > 0) {
      // The page is past the end (the log shrank, or an old link): show the last page.
      const page = Math.max(1, Math.ceil(this.total / view.size));
      nav.navigate({ page }, { replace: true });
      return;
    }
    this.setBusy(false);
    this.render(list, data, offset);
  },

  // One row across the table holding |text|.
  showMessage(text, isError) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 4;
    td.className = isError ? 'empty error' : 'empty';
    td.textContent = text;
    tr.appendChild(td);
    $('log-rows').replaceChildren(tr);
  },

  render(list, data, offset) {
    const rows = list.map((record) => {
      const level = LEVEL_OF_KEY[record.level] || LEVEL_OF_KEY.info;
      const tr = document.createElement('tr');
      tr.className = 'row-' + level.key;
      for (const text of [record.time, null, record.user, record.event]) {
        const td = document.createElement('td');
        if (text === null) {
          const badge = document.createElement('span');
          badge.className = 'badge level-' + level.key;
          badge.textContent = level.word;
          td.appendChild(badge);
        } else {
          td.textContent = String(text ?? '');
        }
        tr.appendChild(td);
      }
      return tr;
    });
    $('log-rows').replaceChildren(...rows);
    if (list.length === 0) {
      this.showMessage(this.filtered(this.view)
        ? 'No record matches the filter.'
        : 'The disaster-recovery log is empty.');
    }
    $('count-info').textContent = formatCount(data.info_count ?? 0);
    $('count-warn').textContent = formatCount(data.warn_count ?? 0);
    $('count-error').textContent = formatCount(data.error_count ?? 0);
    const last = offset + list.length;
    $('page-range').textContent = list.length
      ? formatCount(offset + 1) + '–' + formatCount(last) + ' of ' + formatCount(this.total)
      : '0 of ' + formatCount(this.total);
    $('page-prev').disabled = offset === 0;
    $('page-next').disabled = last >= this.total;
  },

  showFailure(e) {
    for (const id of ['count-info', 'count-warn', 'count-error']) $(id).textContent = '–';
    $('page-range').textContent = '';
    $('page-prev').disabled = true;
    $('page-next').disabled = true;
    if (banner.unreachable(e, () => nav.retry())) {
      $('log-rows').replaceChildren();
      return;
    }
    this.showMessage('The log cannot be shown. ' + errorSentence(e), true);
  },

  // Clicking a heading sorts on it; again, the other way.
  sortOn(key) {
    const view = this.view;
    const sortDir = view.sortBy === key
      ? (view.sortDir === 'ASC' ? 'DESC' : 'ASC')
      : (key === 'time' ? 'DESC' : 'ASC');
    nav.navigate({ sortBy: key, sortDir, page: 1 });
  },

  // At least one level stays chosen: the last checked box cannot be cleared.
  guardLevels() {
    const checked = LEVELS.filter((l) => $('f-level-' + l.code).checked);
    for (const level of LEVELS) {
      const box = $('f-level-' + level.code);
      box.disabled = this.busy || (checked.length === 1 && box.checked);
    }
  },

  async clear() {
    this.setBusy(true);
    try {
      await request(LOG_API, 'clear', {}, true);
    } catch (e) {
      this.setBusy(false);
      // Retry reloads the log: clearing again takes a new confirmation.
      if (!banner.unreachable(e, () => nav.retry())) {
        banner.show('The log was not cleared. ' + errorSentence(e));
      }
      this.load(this.view);
      return;
    }
    this.setBusy(false);
    nav.navigate({ page: 1 }, { replace: true, reload: true });
  },

  bind() {
    $('log-filter').addEventListener('submit', (ev) => {
      ev.preventDefault();
      if (!this.busy) nav.navigate(this.formView(), { reload: true });
    });
    $('f-reset').addEventListener('click', () => {
      $('log-filter').reset();
      this.guardLevels();
      nav.navigate(this.formView());
    });
    for (const level of LEVELS) {
      $('f-level-' + level.code).addEventListener('change', () => {
        this.guardLevels();
        nav.navigate(this.formView());
      });
    }
    for (const th of document.querySelectorAll('#log-table th[data-key]')) {
      th.querySelector('button').addEventListener('click', () => this.sortOn(th.dataset.key));
    }
    $('page-size').addEventListener('change', () => {
      nav.navigate({ size: Number.parseInt($('page-size').value, 10) || DEFAULT_PAGE_SIZE, page: 1 });
    });
    $('page-prev').addEventListener('click', () => nav.navigate({ page: Math.max(1, this.view.page - 1) }));
    $('page-next').addEventListener('click', () => {
      if (this.view.page * this.view.size < this.total) nav.navigate({ page: this.view.page + 1 });
    });
    const dialog = $('confirm-clear');
    $('clear-log').addEventListener('click', () => dialog.showModal());
    dialog.addEventListener('close', () => {
      if (dialog.returnValue === 'clear') this.clear();
    });
  },
};

// Retention tab. Choosing a target announces it with the event
// "retention-target" ({kind, name}) on the tab's panel, for panels that
// other scripts add to #retention-cards.

const retention = {
  registry: null,
  started: false,
  seq: 0,
  shown: { kind: '', name: '' },
  // The values loaded or last saved, to tell unsaved edits.
  saved: { policy: null, zone: null },

  kind() {
    return $('r-kind').value;
  },

  name() {
    return $('r-name').value;
  },

  limit() {
    const entry = this.registry && this.registry[this.kind()];
    return entry && Number.isInteger(entry.limit) ? entry.limit : NaN;
  },

  async loadRegistry() {
    const data = await appliance.read();
    const registry = {};
    for (const kind of Object.keys(KIND_WORDS)) {
      const entry = data && data[kind];
      registry[kind] = {
        limit: entry && Number.isInteger(entry.limit) ? entry.limit : NaN,
        targets: entry && Array.isArray(entry.targets) ? entry.targets.map(String) : [],
      };
    }
    this.registry = registry;
  },

  async loadZones() {
    let zones;
    try {
      zones = await readZones();
    } catch {
      zones = [];
    }
    const select = $('t-zone');
    for (const zone of zones) {
      const option = document.createElement('option');
      option.value = zone.posixTz;
      option.textContent = zone.name.replace(/_/g, ' ') + ' (' + zone.posixTz + ')';
      option.dataset.zone = zone.name;
      select.appendChild(option);
    }
    select.disabled = zones.length === 0;
  },

  fillTargets() {
    const select = $('r-name');
    const previous = select.value;
    select.replaceChildren();
    const entry = this.registry ? this.registry[this.kind()] : null;
    const targets = entry ? entry.targets : [];
    for (const name of targets) {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      select.appendChild(option);
    }
    if (targets.includes(previous)) select.value = previous;
    const note = $('r-targets-note');
    note.hidden = targets.length > 0;
    note.textContent = targets.length ? '' : 'No ' + KIND_WORDS[this.kind()] + ' is registered on the appliance.';
    const limit = this.limit();
    $('r-limit').textContent = Number.isFinite(limit) ? formatCount(limit) : 'unknown';
    $('r-limit-note').textContent = 'snapshots per ' + KIND_WORDS[this.kind()] +
      ', counting hourly, daily, weekly, monthly and yearly ones';
    return targets.length > 0;
  },

  countInputs() {
    return COUNT_KEYS.concat(['recently']).map((key) => $('p-' + key));
  },

  policyValues() {
    return [$('p-policyType').value, ...this.countInputs().map((input) => input.value)].join('|');
  },

  isDirty() {
    return (this.saved.policy !== null && this.policyValues() !== this.saved.policy) ||
      (this.saved.zone !== null && $('t-posixTz').value !== this.saved.zone);
  },

  // True when nothing unsaved is lost, or the user agrees to lose it.
  mayDiscard() {
    return !this.isDirty() ||
      window.confirm('The policy or time zone shown has changes that are not saved. Discard them?');
  },

  showSum() {
    let sum = 0;
    for (const key of COUNT_KEYS) {
      const n = Number($('p-' + key).value);
      sum += Number.isFinite(n) ? n : 0;
    }
    const limit = this.limit();
    const text = Number.isFinite(limit)
      ? 'The five periodic counts add up to ' + formatCount(sum) + ' of at most ' + formatCount(limit) + '.'
      : 'The five periodic counts add up to ' + formatCount(sum) + '.';
    const sumNote = $('p-sum');
    sumNote.textContent = text;
    sumNote.classList.toggle('error', Number.isFinite(limit) && sum > limit);
    return sum;
  },

  setPolicyType(value) {
    const select = $('p-policyType');
    const text = String(value);
    for (const option of [...select.options]) {
      if (option.dataset.extra) option.remove();
    }
    if (![...select.options].some((o) => o.value === text)) {
      const option = document.createElement('option');
      option.value = text;
      option.textContent = text;
      option.dataset.extra = '1';
      select.appendChild(option);
    }
    select.value = text;
  },

  markInvalid(input, invalid) {
    if (invalid) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
  },

  clearForms() {
    this.setPolicyType(0);
    for (const input of this.countInputs()) {
      input.value = '';
      this.markInvalid(input, false);
    }
    $('t-posixTz').value = '';
    $('t-zone').value = '';
    this.markInvalid($('t-posixTz'), false);
    $('p-sum').textContent = '';
    this.saved = { policy: null, zone: null };
  },

  enableSaving(policy, zone) {
    $('p-save').disabled = !policy;
    $('t-save').disabled = !zone;
  },

  async loadTarget() {
    const seq = ++this.seq;
    setStatus('p-status', '');
    setStatus('t-status', '');
    this.clearForms();
    this.enableSaving(false, false);
    const usable = this.fillTargets();
    $('p-reload').disabled = !usable;
    this.shown = { kind: this.kind(), name: this.name() };
    $('panel-retention').dispatchEvent(new CustomEvent('retention-target', {
      detail: usable ? { ...this.shown } : null,
    }));
    if (!usable) return;
    const kind = this.kind();
    const target = { type: kind, name: this.name() };
    const [policy, zone] = await Promise.allSettled([
      request(RETENTION_API, 'get', target),
      request(RETENTION_API, 'get_timezone', target),
    ]);
    if (seq !== this.seq) return;
    if (policy.status === 'fulfilled') {
      const p = policy.value || {};
      this.setPolicyType(Number.isInteger(p.policyType) ? p.policyType : 0);
      for (const key of COUNT_KEYS.concat(['recently'])) {
        $('p-' + key).value = Number.isInteger(p[key]) ? String(p[key]) : '';
      }
      this.showSum();
      this.saved.policy = this.policyValues();
    } else {
      this.report('p-status', policy.reason, { kind });
    }
    if (zone.status === 'fulfilled') {
      const z = zone.value || {};
      $('t-posixTz').value = typeof z.posixTz === 'string' ? z.posixTz : '';
      this.saved.zone = $('t-posixTz').value;
    } else {
      this.report('t-status', zone.reason, { kind });
    }
    this.enableSaving(policy.status === 'fulfilled', zone.status === 'fulfilled');
    // Hook of the snapshot list (snapshots.js).
    document.dispatchEvent(new CustomEvent('qumo:retention-loaded'));
  },

  report(statusId, e, context) {
    if (banner.unreachable(e, () => nav.retry())) return;
    setStatus(statusId, errorSentence(e, context), true);
  },

  // The counts of the form, or null after marking the first one at fault.
  readCounts() {
    const counts = {};
    for (const input of this.countInputs()) this.markInvalid(input, false);
    for (const input of this.countInputs()) {
      const key = input.id.slice(2);
      const text = input.value.trim();
      let problem = '';
      if (/^-\d+$/.test(text)) problem = 'The ' + COUNT_WORDS[key] + ' count cannot be below zero.';
      else if (!/^\d+$/.test(text)) problem = 'The ' + COUNT_WORDS[key] + ' count must be a whole number.';
      else if (!Number.isSafeInteger(Number(text))) problem = 'The ' + COUNT_WORDS[key] + ' count is too large.';
      if (problem) {
        this.markInvalid(input, true);
        setStatus('p-status', problem, true);
        input.focus();
        return null;
      }
      counts[key] = Number(text);
    }
    return counts;
  },

  async savePolicy() {
    setStatus('p-status', '');
    const counts = this.readCounts();
    if (!counts) return;
    const kind = this.kind();
    const policyType = Number.parseInt($('p-policyType').value, 10);
    const params = Object.assign({
      type: kind, name: this.name(), policyType: Number.isInteger(policyType) ? policyType : 0,
    }, counts);
    const sum = this.showSum();
    try {
      await request(RETENTION_API, 'set', params, true);
    } catch (e) {
      this.report('p-status', e, { kind, sum, limit: this.limit() });
      return;
    }
    this.saved.policy = this.policyValues();
    setStatus('p-status', params.policyType !== 0
      ? 'Saved. A retention run has been started for this ' + KIND_WORDS[kind] + '.'
      : 'Saved.');
    // Hook of the snapshot list (snapshots.js).
    document.dispatchEvent(new CustomEvent('qumo:retention-saved', { detail: { run: params.policyType !== 0 } }));
  },

  async saveZone() {
    setStatus('t-status', '');
    const input = $('t-posixTz');
    const posixTz = input.value.trim();
    const valid = posixTz === '' || isPosixTz(posixTz);
    this.markInvalid(input, !valid);
    if (!valid) {
      setStatus('t-status', '"' + posixTz + '" is not a POSIX time zone such as UTC0 or ' +
        'CET-1CEST,M3.5.0,M10.5.0/3; choose a zone or correct it. Nothing was saved.', true);
      input.focus();
      return;
    }
    const kind = this.kind();
    try {
      await request(RETENTION_API, 'set_timezone', { type: kind, name: this.name(), posixTz }, true);
    } catch (e) {
      this.report('t-status', e, { kind });
      return;
    }
    input.value = posixTz;
    this.saved.zone = posixTz;
    setStatus('t-status', posixTz ? 'Saved.' : 'Saved; the time zone is now empty.');
  },

  // Switching to another target, or reloading, asks first when edits would be lost.
  changeTarget(select) {
    if (!this.mayDiscard()) {
      if (select === $('r-kind')) {
        select.value = this.shown.kind;
        this.fillTargets();
      }
      $('r-name').value = this.shown.name;
      return;
    }
    this.loadTarget();
  },

  bind() {
    $('r-kind').addEventListener('change', (ev) => this.changeTarget(ev.target));
    $('r-name').addEventListener('change', (ev) => this.changeTarget(ev.target));
    $('p-reload').addEventListener('click', () => {
      if (this.mayDiscard()) this.loadTarget();
    });
    for (const input of this.countInputs()) {
      input.addEventListener('input', () => {
        this.markInvalid(input, false);
        this.showSum();
      });
    }
    $('t-zone').addEventListener('change', () => {
      if ($('t-zone').value) $('t-posixTz').value = $('t-zone').value;
      this.markInvalid($('t-posixTz'), false);
    });
    $('t-posixTz').addEventListener('input', () => {
      $('t-zone').value = '';
      this.markInvalid($('t-posixTz'), false);
    });
    $('policy-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.savePolicy();
    });
    $('tz-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      this.saveZone();
    });
    window.addEventListener('beforeunload', (ev) => {
      if (this.isDirty()) ev.preventDefault();
    });
  },

  async start() {
    if (this.started) return;
    this.started = true;
    this.loadZones();
    try {
      await this.loadRegistry();
    } catch (e) {
      this.registry = null;
      this.started = false;
      this.fillTargets();
      this.enableSaving(false, false);
      if (!banner.unreachable(e, () => nav.retry())) {
        banner.show('The list of targets cannot be loaded. ' + errorSentence(e));
      }
      return;
    }
    this.loadTarget();
  },
};

// The page as a whole: the view in the URL, and retrying after a lost server.
const nav = {
  // Shows |changes| applied to the current view, as a new history entry
  // unless |replace|.
  navigate(changes, { replace = false, reload = false } = {}) {
    const view = Object.assign({}, log.view || readView(), changes);
    const url = viewUrl(view);
    if (replace) history.replaceState(null, '', url);
    else if (url !== location.pathname + location.search) history.pushState(null, '', url);
    this.show(view, reload);
  },

  // Switching tabs alone keeps the log as it is.
  show(view, reload = false) {
    const before = log.view;
    tabs.show(view.tab);
    const same = !reload && before && Object.keys(view).every((key) => key === 'tab' ||
      String(view[key]) === String(before[key]));
    if (same) log.view = view;
    else log.load(view);
  },

  retry() {
    banner.hide();
    log.load(log.view || readView());
    if (retention.started && retention.registry) retention.loadTarget();
    else if (log.view && log.view.tab === 'retention') retention.start();
  },

  start() {
    banner.bind();
    tabs.bind();
    log.bind();
    retention.bind();
    window.addEventListener('popstate', () => this.show(readView()));
    const view = readView();
    history.replaceState(null, '', viewUrl(view));
    this.show(view);
  },
};

nav.start();

// The disaster-recovery console: the log and the retention policies of the
// appliance, through its web API at /webapi/entry.cgi. Every text that comes
// from the appliance reaches the page through textContent or a form value,
// never as markup.
'use strict';

(function () {
  const ENTRY = 'webapi/entry.cgi';
  const REGISTRY = 'appliance/registry.cgi';
  const LOG_API = 'QUMO.DisasterRecovery.Log';
  const RETENTION_API = 'QUMO.DisasterRecovery.Retention';

  const LEVEL_WORDS = { err: 'Error', warn: 'Warning', info: 'Information' };
  const KIND_WORDS = { Share: 'shared folder', Lun: 'iSCSI LUN', Volume: 'volume' };
  const COUNT_KEYS = ['hourly', 'daily', 'weekly', 'monthly', 'yearly'];
  const COUNT_WORDS = {
    hourly: 'hourly', daily: 'daily', weekly: 'weekly', monthly: 'monthly', yearly: 'yearly',
    recently: 'most recent',
  };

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
  };

  const $ = (id) => document.getElementById(id);

  // Talking to the web API.

  class ApiError extends Error {
    constructor(code, method) {
      super('error ' + code);
      this.code = code;
      this.method = method;
    }
  }

  class UnreachableError extends Error {}

  // Every text parameter is sent as a JSON string, so that the host never
  // takes a keyword such as 10 or true for a number or a boolean; integers
  // are sent as they are.
  function encodeParams(api, method, params) {
    const body = new URLSearchParams();
    body.set('api', api);
    body.set('version', '1');
    body.set('method', method);
    for (const [name, value] of Object.entries(params || {})) {
      if (typeof value === 'number') {
        body.set(name, String(Math.trunc(value)));
      } else {
        body.set(name, JSON.stringify(String(value)));
      }
    }
    return body;
  }

  async function call(api, method, params, post) {
    const body = encodeParams(api, method, params);
    let response;
    try {
      response = post
        ? await fetch(ENTRY, {
          method: 'POST',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: body.toString(),
          cache: 'no-store',
        })
        : await fetch(ENTRY + '?' + body.toString(), { cache: 'no-store' });
    } catch (e) {
      throw new UnreachableError('no connection to the server');
    }
    if (!response.ok) {
      throw new UnreachableError('the server answered HTTP ' + response.status);
    }
    let answer;
    try {
      answer = await response.json();
    } catch (e) {
      throw new UnreachableError('the server did not answer with JSON');
    }
    if (!answer || typeof answer !== 'object' || typeof answer.success !== 'boolean') {
      throw new UnreachableError('the answer has an unknown form');
    }
    if (!answer.success) {
      const code = answer.error && Number.isInteger(answer.error.code) ? answer.error.code : 0;
      throw new ApiError(code, method);
    }
    hideBanner();
    return answer.data;
  }

  function exportUrl(type, filter) {
    const params = Object.assign({}, filter.exportParams, {
      exporttype: type,
      filename: 'drlog',
      title: 'drlog_title',
    });
    return ENTRY + '?' + encodeParams(LOG_API, 'export', params).toString();
  }

  // Messages.

  function showBanner(text) {
    const banner = $('banner');
    banner.textContent = text;
    banner.hidden = false;
  }

  function hideBanner() {
    $('banner').hidden = true;
  }

  function unreachableText(e) {
    return 'The web API cannot be reached (' + e.message + '). ' +
      'Check that the console\'s server is running, then try again.';
  }

  // A sentence for an error answer of |method|; |context| adds what the
  // console knows about the request (the kind, the sum and the limit).
  function errorSentence(e, context) {
    if (e instanceof UnreachableError) return unreachableText(e);
    if (!(e instanceof ApiError)) return 'Something went wrong in the console: ' + e.message + '.';
    const code = e.code;
    if (HOST_ERRORS[code]) {
      return 'The request failed because ' + HOST_ERRORS[code] + ' (error ' + code + ').';
    }
    const what = context && context.kind ? 'this ' + KIND_WORDS[context.kind] : 'this target';
    switch (code) {
      case 1001:
        return 'The appliance refused the request: a value is missing or is not of the right kind ' +
          '(counts must be whole numbers) (error 1001).';
      case 1002:
        return e.method === 'get_timezone'
          ? 'The stored time zone of ' + what + ' cannot be read (error 1002).'
          : 'The stored retention policy of ' + what + ' cannot be read (error 1002).';
      case 1003:
        if (e.method === 'set_timezone') {
          return 'The appliance could not store the time zone (error 1003).';
        }
        if (context && Number.isFinite(context.sum) && Number.isFinite(context.limit) &&
            context.sum > context.limit) {
          return 'The policy was not saved: its hourly, daily, weekly, monthly and yearly counts add up to ' +
            context.sum + ', more than the snapshot limit of ' + context.limit + ' for ' + what +
            ' (error 1003).';
        }
        return 'The policy was not saved: it exceeds the snapshot limit of ' + what +
          ', or the appliance could not store it (error 1003).';
      default:
        return 'The appliance answered with an unexpected error (error ' + code + ').';
    }
  }

  function setStatus(id, text, isError) {
    const status = $(id);
    status.textContent = text;
    status.classList.toggle('error', Boolean(isError));
  }

  // Tabs.

  function selectTab(name) {
    for (const tab of document.querySelectorAll('[role="tab"]')) {
      const selected = tab.id === 'tab-' + name;
      tab.setAttribute('aria-selected', String(selected));
      $(tab.getAttribute('aria-controls')).hidden = !selected;
    }
    if (name === 'retention') retention.start();
  }

  // Log tab.

  const log = {
    offset: 0,
    sortBy: 'time',
    sortDir: 'DESC',
    total: 0,
    seq: 0,

    pageSize() {
      return Number.parseInt($('page-size').value, 10) || 25;
    },

    levels() {
      return ['1', '2', '3'].filter((code) => $('f-level-' + code).checked);
    },

    // Epoch seconds of the start or the end of a local calendar day, or 0.
    dayBound(value, end) {
      const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
      if (!m) return 0;
      const day = end
        ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59)
        : new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 0, 0, 0);
      return Math.floor(day.getTime() / 1000);
    },

    filter() {
      const params = {};
      const keyword = $('f-keyword').value.trim();
      if (keyword) params.keyword = keyword;
      const levels = this.levels();
      if (levels.length < 3) params.loglevel = levels.join(',');
      const from = this.dayBound($('f-from').value, false);
      const to = this.dayBound($('f-to').value, true);
      if (from) params.datefrom = from;
      if (to) params.dateto = to;
      return { exportParams: params };
    },

    async load() {
      const seq = ++this.seq;
      const filter = this.filter();
      $('export-csv').href = exportUrl('csv', filter);
      $('export-html').href = exportUrl('html', filter);
      const params = Object.assign({}, filter.exportParams, {
        offset: this.offset,
        limit: this.pageSize(),
        sort_by: this.sortBy,
        sort_dir: this.sortDir,
      });
      let data;
      try {
        data = await call(LOG_API, 'list', params, false);
      } catch (e) {
        if (seq !== this.seq) return;
        this.showFailure(e);
        return;
      }
      if (seq !== this.seq) return;
      const list = Array.isArray(data && data.log_list) ? data.log_list : [];
      this.total = Number.isInteger(data && data.total) ? data.total : list.length;
      if (list.length === 0 && this.offset > 0 && this.total > 0) {
        // The page is past the end (the log shrank): show the last page.
        this.offset = Math.max(0, Math.floor((this.total - 1) / this.pageSize()) * this.pageSize());
        this.load();
        return;
      }
      this.render(list, data);
    },

    render(list, data) {
      const rows = $('log-rows');
      rows.replaceChildren();
      for (const record of list) {
        const tr = document.createElement('tr');
        const level = LEVEL_WORDS[record.level] ? record.level : 'info';
        tr.className = 'row-' + level;
        const cells = [
          String(record.time ?? ''),
          LEVEL_WORDS[level],
          String(record.user ?? ''),
          String(record.event ?? ''),
        ];
        cells.forEach((text, i) => {
          const td = document.createElement('td');
          if (i === 1) {
            const badge = document.createElement('span');
            badge.className = 'badge level-' + level;
            badge.textContent = text;
            td.appendChild(badge);
          } else {
            td.textContent = text;
          }
          tr.appendChild(td);
        });
        rows.appendChild(tr);
      }
      if (list.length === 0) {
        const tr = document.createElement('tr');
        const td = document.createElement('td');
        td.colSpan = 4;
        td.className = 'empty';
        td.textContent = this.total === 0 ? 'No records match the filter.' : 'No records on this page.';
        tr.appendChild(td);
        rows.appendChild(tr);
      }
      $('count-info').textContent = String(data.info_count ?? 0);
      $('count-warn').textContent = String(data.warn_count ?? 0);
      $('count-error').textContent = String(data.error_count ?? 0);
      const first = list.length ? this.offset + 1 : 0;
      const last = this.offset + list.length;
      $('page-range').textContent = list.length
        ? first + '–' + last + ' of ' + this.total
        : '0 of ' + this.total;
      $('page-prev').disabled = this.offset === 0;
      $('page-next').disabled = last >= this.total;
      for (const th of document.querySelectorAll('#log-table th[data-key]')) {
        const key = th.dataset.key;
        th.setAttribute('aria-sort', key !== this.sortBy ? 'none'
          : this.sortDir === 'ASC' ? 'ascending' : 'descending');
      }
    },

    showFailure(e) {
      const text = errorSentence(e);
      if (e instanceof UnreachableError) showBanner(text);
      const rows = $('log-rows');
      rows.replaceChildren();
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = 4;
      td.className = 'empty error';
      td.textContent = 'The log cannot be shown. ' + text;
      tr.appendChild(td);
      rows.appendChild(tr);
      $('page-range').textContent = '';
      $('page-prev').disabled = true;
      $('page-next').disabled = true;
    },

    sortOn(key) {
      if (this.sortBy === key) {
        this.sortDir = this.sortDir === 'ASC' ? 'DESC' : 'ASC';
      } else {
        this.sortBy = key;
        this.sortDir = key === 'time' ? 'DESC' : 'ASC';
      }
      this.offset = 0;
      this.load();
    },

    // At least one level stays chosen: the last checked box cannot be cleared.
    guardLevels() {
      const levels = this.levels();
      for (const code of ['1', '2', '3']) {
        const box = $('f-level-' + code);
        box.disabled = levels.length === 1 && box.checked;
      }
    },

    async clear() {
      try {
        await call(LOG_API, 'clear', {}, true);
      } catch (e) {
        const text = errorSentence(e);
        showBanner('The log was not cleared. ' + text);
        return;
      }
      this.offset = 0;
      this.load();
    },

    start() {
      $('log-filter').addEventListener('submit', (ev) => {
        ev.preventDefault();
        this.offset = 0;
        this.load();
      });
      $('f-reset').addEventListener('click', () => {
        $('log-filter').reset();
        this.guardLevels();
        this.offset = 0;
        this.load();
      });
      for (const code of ['1', '2', '3']) {
        $('f-level-' + code).addEventListener('change', () => {
          this.guardLevels();
          this.offset = 0;
          this.load();
        });
      }
      for (const th of document.querySelectorAll('#log-table th[data-key]')) {
        th.querySelector('button').addEventListener('click', () => this.sortOn(th.dataset.key));
      }
      $('page-size').addEventListener('change', () => {
        this.offset = 0;
        this.load();
      });
      $('page-prev').addEventListener('click', () => {
        this.offset = Math.max(0, this.offset - this.pageSize());
        this.load();
      });
      $('page-next').addEventListener('click', () => {
        if (this.offset + this.pageSize() < this.total) {
          this.offset += this.pageSize();
          this.load();
        }
      });
      const dialog = $('confirm-clear');
      $('clear-log').addEventListener('click', () => dialog.showModal());
      dialog.addEventListener('close', () => {
        if (dialog.returnValue === 'clear') this.clear();
      });
      this.guardLevels();
      this.load();
    },
  };

  // Retention tab.

  const retention = {
    registry: null,
    started: false,
    bound: false,
    seq: 0,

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
      let response;
      try {
        response = await fetch(REGISTRY, { cache: 'no-store' });
      } catch (e) {
        throw new UnreachableError('no connection to the server');
      }
      if (!response.ok) throw new UnreachableError('the target list answered HTTP ' + response.status);
      let data;
      try {
        data = await response.json();
      } catch (e) {
        throw new UnreachableError('the target list is not JSON');
      }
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
      $('r-limit').textContent = Number.isFinite(limit) ? String(limit) : 'unknown';
      $('r-limit-note').textContent = 'snapshots per ' + KIND_WORDS[this.kind()] +
        ', counting hourly, daily, weekly, monthly and yearly ones';
      const usable = targets.length > 0;
      for (const id of ['p-save', 'p-reload', 't-save']) $(id).disabled = !usable;
      return usable;
    },

    countInputs() {
      return COUNT_KEYS.concat(['recently']).map((key) => $('p-' + key));
    },

    showSum() {
      let sum = 0;
      for (const key of COUNT_KEYS) {
        const n = Number($('p-' + key).value);
        sum += Number.isFinite(n) ? n : 0;
      }
      const limit = this.limit();
      const text = Number.isFinite(limit)
        ? 'The five periodic counts add up to ' + sum + ' of at most ' + limit + '.'
        : 'The five periodic counts add up to ' + sum + '.';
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

    clearForms() {
      this.setPolicyType(0);
      for (const input of this.countInputs()) input.value = '';
      $('t-posixTz').value = '';
      $('p-sum').textContent = '';
    },

    async loadTarget() {
      const seq = ++this.seq;
      setStatus('p-status', '');
      setStatus('t-status', '');
      this.clearForms();
      if (!this.fillTargets()) return;
      const kind = this.kind();
      const name = this.name();
      const target = { type: kind, name: name };
      const [policy, zone] = await Promise.allSettled([
        call(RETENTION_API, 'get', target, false),
        call(RETENTION_API, 'get_timezone', target, false),
      ]);
      if (seq !== this.seq) return;
      if (policy.status === 'fulfilled') {
        const p = policy.value || {};
        this.setPolicyType(Number.isInteger(p.policyType) ? p.policyType : 0);
        for (const key of COUNT_KEYS.concat(['recently'])) {
          $('p-' + key).value = Number.isInteger(p[key]) ? String(p[key]) : '';
        }
        this.showSum();
      } else {
        this.report('p-status', policy.reason, { kind: kind });
      }
      if (zone.status === 'fulfilled') {
        const z = zone.value || {};
        $('t-posixTz').value = typeof z.posixTz === 'string' ? z.posixTz : '';
      } else {
        this.report('t-status', zone.reason, { kind: kind });
      }
      // Hook of the snapshot list (snapshots.js).
      document.dispatchEvent(new CustomEvent('qumo:retention-loaded'));
    },

    report(statusId, e, context) {
      const text = errorSentence(e, context);
      if (e instanceof UnreachableError) showBanner(text);
      setStatus(statusId, text, true);
    },

    async savePolicy() {
      setStatus('p-status', '');
      const kind = this.kind();
      const params = { type: kind, name: this.name() };
      const policyType = Number.parseInt($('p-policyType').value, 10);
      params.policyType = Number.isInteger(policyType) ? policyType : 0;
      for (const input of this.countInputs()) {
        const key = input.id.slice(2);
        const text = input.value.trim();
        if (!/^-?\d+$/.test(text)) {
          setStatus('p-status', 'The ' + COUNT_WORDS[key] + ' count must be a whole number.', true);
          input.focus();
          return;
        }
        params[key] = Number.parseInt(text, 10);
      }
      const sum = this.showSum();
      try {
        await call(RETENTION_API, 'set', params, true);
      } catch (e) {
        this.report('p-status', e, { kind: kind, sum: sum, limit: this.limit() });
        return;
      }
      setStatus('p-status', params.policyType !== 0
        ? 'Saved. A retention run has been started for this ' + KIND_WORDS[kind] + '.'
        : 'Saved.');
      // Hook of the snapshot list (snapshots.js).
      document.dispatchEvent(new CustomEvent('qumo:retention-saved', { detail: { run: params.policyType !== 0 } }));
    },

    async saveZone() {
      setStatus('t-status', '');
      const kind = this.kind();
      const params = { type: kind, name: this.name(), posixTz: $('t-posixTz').value.trim() };
      try {
        await call(RETENTION_API, 'set_timezone', params, true);
      } catch (e) {
        this.report('t-status', e, { kind: kind });
        return;
      }
      setStatus('t-status', params.posixTz ? 'Saved.' : 'Saved; the time zone is now empty.');
    },

    bind() {
      $('r-kind').addEventListener('change', () => this.loadTarget());
      $('r-name').addEventListener('change', () => this.loadTarget());
      $('p-reload').addEventListener('click', () => this.loadTarget());
      for (const input of this.countInputs()) input.addEventListener('input', () => this.showSum());
      $('policy-form').addEventListener('submit', (ev) => {
        ev.preventDefault();
        this.savePolicy();
      });
      $('tz-form').addEventListener('submit', (ev) => {
        ev.preventDefault();
        this.saveZone();
      });
    },

    async start() {
      if (this.started) return;
      this.started = true;
      if (!this.bound) {
        this.bound = true;
        this.bind();
      }
      try {
        await this.loadRegistry();
      } catch (e) {
        this.registry = null;
        this.started = false;
        const text = 'The list of targets cannot be loaded. ' + unreachableText(e);
        showBanner(text);
        this.fillTargets();
        return;
      }
      this.loadTarget();
    },
  };

  document.addEventListener('DOMContentLoaded', () => {
    for (const tab of document.querySelectorAll('[role="tab"]')) {
      tab.addEventListener('click', () => selectTab(tab.id.slice(4)));
    }
    log.start();
  });
})();

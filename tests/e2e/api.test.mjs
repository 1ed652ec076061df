// Every method of the disaster-recovery web API through lighttpd, with
// curl, by GET and by POST (the changes by POST only, and refused
// otherwise): the log list with its filters, order and paging, the export
// downloads, clearing, the retention policy and time zone, the host's own
// error answers, the failure rows of retention that every layer shares,
// and, run as root, the privileged section really switching ids.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { answerOf, call, CHANGES, curl, form, INTENT, LOG, RETENTION, startRequest, str } from './lib/http.mjs';
import { checkHttpAnswer } from './lib/openapi.mjs';
import { isRoot, REPO, startServer, tool, until } from './lib/server.mjs';

const VIAS = ['GET', 'POST'];
// The ways a method may be sent: a change only by POST.
const viasOf = (method) => (CHANGES.has(method) ? ['POST'] : VIAS);

// The log the tests run on.

const T0 = 1700000000; // 2023/11/14 22:13:20 UTC
const RECORDS = [
  { level: 1, at: 0, user: 'alice', event: 'Snapshot of [projects] created.' },
  { level: 2, at: 3600, user: 'bob', event: 'Replication lagging, 2 hours behind' },
  { level: 3, at: 7200, user: 'carol', event: 'Replication failed: <timeout> & retry' },
  { level: 1, at: 86400, user: 'Zed', event: 'Retention run done; nothing removed' },
  { level: 3, at: 2 * 86400, user: 'alice', event: 'Quote "x", and comma' },
  { level: 2, at: 3 * 86400, user: 'dave', event: 'Ünïcode event for ALICE' },
  { level: 2, at: 3 * 86400 + 1800, user: 'ops, night', event: 'Semicolon; but no comma' },
  { level: 3, at: 3 * 86400 + 2400, user: '@ops', event: '=HYPERLINK("http://attacker.example","open me")' },
];
for (let i = 0; i < 20; i++) {
  RECORDS.push({ level: (i % 3) + 1, at: 4 * 86400 + i * 600, user: `user${i % 4}`, event: `Bulk event ${i}` });
}
const LEVEL_NAMES = { 1: 'info', 2: 'warn', 3: 'err' };

const pad = (n) => String(n).padStart(2, '0');
function timeText(epoch) {
  const d = new Date(epoch * 1000);
  return `${d.getUTCFullYear()}/${pad(d.getUTCMonth() + 1)}/${pad(d.getUTCDate())} ` +
    `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
}

// The records as the web API answers them, newest first.
const ANSWERED = RECORDS
  .map((r) => ({
    time: timeText(T0 + r.at),
    user: r.user,
    event: r.event,
    log_type: 'drlog',
    level: LEVEL_NAMES[r.level],
  }))
  .sort((a, b) => (a.time < b.time ? 1 : -1));

const where = (test) => ANSWERED.filter(test);
function counts(records) {
  return {
    info_count: records.filter((r) => r.level === 'info').length,
    warn_count: records.filter((r) => r.level === 'warn').length,
    error_count: records.filter((r) => r.level === 'err').length,
  };
}

async function prepareLog(root) {
  const lines = RECORDS.map((r) => [r.level, T0 + r.at, r.user, r.event].join('\t')).join('\n') + '\n';
  await tool(root, ['log', 'import', '-'], lines);
}

// The localized texts the export documents are written with.
const STRINGS = readFileSync(join(REPO, 'standin/host_library/strings/enu.strings'), 'utf8');
function text(key) {
  const m = new RegExp('^' + key + ' = "(.*)"$', 'm').exec(STRINGS);
  assert.ok(m, `no text for ${key} in enu.strings`);
  return m[1];
}

// List.

describe('log list, export and clear', () => {
  let server;
  before(async () => {
    server = await startServer({ prepare: prepareLog });
  });
  after(async () => server && server.stop());

  const all = ANSWERED;
  const listCases = [
    {
      name: 'no parameters: every record, newest first',
      params: {},
      page: all, total: all.length, offset: all.length, matching: all,
    },
    {
      name: 'offset 20 and limit 10: the records after the twentieth',
      params: { offset: 20, limit: 10 },
      page: all.slice(20), total: all.length, offset: all.length, matching: all,
    },
    {
      name: 'a middle page',
      params: { offset: 5, limit: 5 },
      page: all.slice(5, 10), total: all.length, offset: 10, matching: all,
    },
    {
      name: 'negative offset and limit: from the start, no limit',
      params: { offset: -5, limit: -7 },
      page: all, total: all.length, offset: all.length, matching: all,
    },
    {
      name: 'limit 0: no records, all counted',
      params: { offset: 3, limit: 0 },
      page: [], total: all.length, offset: 3, matching: all,
    },
    {
      name: 'offset past the end',
      params: { offset: 100, limit: 10 },
      page: [], total: all.length, offset: 100, matching: all,
    },
    {
      name: 'ascending by time',
      params: { sort_dir: str('ASC'), limit: 4 },
      page: [...all].reverse().slice(0, 4), total: all.length, offset: 4, matching: all,
    },
    {
      name: 'sort_dir in small letters sorts descending',
      params: { sort_dir: str('asc'), limit: 4 },
      page: all.slice(0, 4), total: all.length, offset: 4, matching: all,
    },
    {
      name: 'keyword in capitals matches user names and events',
      params: { keyword: str('ALICE') },
      page: where((r) => r.user === 'alice' || r.event.includes('ALICE')),
      matching: where((r) => r.user === 'alice' || r.event.includes('ALICE')),
    },
    {
      name: 'keyword with non-ASCII letters in other case',
      params: { keyword: str('ÜNÏCODE') },
      page: where((r) => r.event.startsWith('Ünïcode')),
      matching: where((r) => r.event.startsWith('Ünïcode')),
    },
    {
      name: 'keyword that looks like JSON markup is plain text',
      params: { keyword: str('<timeout> &') },
      page: where((r) => r.event.includes('<timeout> &')),
      matching: where((r) => r.event.includes('<timeout> &')),
    },
    {
      name: 'level 3 only: errors',
      params: { loglevel: str('3') },
      page: where((r) => r.level === 'err'),
      matching: where((r) => r.level === 'err'),
    },
    {
      name: 'levels 1 and 3',
      params: { loglevel: str('1,3') },
      page: where((r) => r.level !== 'warn'),
      matching: where((r) => r.level !== 'warn'),
    },
    {
      name: 'date range with both bounds inclusive',
      params: { datefrom: T0 + 3600, dateto: T0 + 86400 },
      page: where((r) => r.time >= timeText(T0 + 3600) && r.time <= timeText(T0 + 86400)),
      matching: where((r) => r.time >= timeText(T0 + 3600) && r.time <= timeText(T0 + 86400)),
    },
    {
      name: 'every filter at once, paged',
      params: { keyword: str('bulk'), loglevel: str('2'), datefrom: T0 + 4 * 86400 + 1200, offset: 1, limit: 2 },
      page: where((r) => r.event.startsWith('Bulk') && r.level === 'warn' &&
        r.time >= timeText(T0 + 4 * 86400 + 1200)).slice(1, 3),
      matching: where((r) => r.event.startsWith('Bulk') && r.level === 'warn' &&
        r.time >= timeText(T0 + 4 * 86400 + 1200)),
      offset: 3,
    },
  ];

  for (const c of listCases) {
    for (const via of VIAS) {
      it(`list: ${c.name} (${via})`, async () => {
        const { answer } = await call(server, via, LOG, 'list', c.params);
        assert.equal(answer.success, true, JSON.stringify(answer));
        const data = answer.data;
        assert.deepEqual(data.log_list, c.page, 'the page');
        assert.equal(data.total, c.total ?? c.matching.length, 'total');
        assert.equal(data.offset, c.offset ?? c.page.length, 'offset');
        const expected = counts(c.matching);
        assert.deepEqual(
          { info_count: data.info_count, warn_count: data.warn_count, error_count: data.error_count },
          expected, 'level counts');
      });
    }
  }

  // A value the method cannot read is answered 1001 as JSON, and an export
  // then starts no download.
  const mistyped = [
    { method: 'list', params: { offset: str('20') } },
    { method: 'list', params: { offset: 1.5 } },
    { method: 'list', params: { offset: 99999999999 } },
    { method: 'list', params: { limit: 2147483648 } },
    { method: 'list', params: { limit: true } },
    { method: 'list', params: { datefrom: 'yesterday' } },
    { method: 'list', params: { dateto: '1e30' } },
    { method: 'list', params: { keyword: '["alice"]' } },
    { method: 'list', params: { sort_by: '{}' } },
    { method: 'export', params: { exporttype: 'csv', title: '{}' } },
    { method: 'export', params: { exporttype: 'csv', datefrom: str(String(T0)) } },
    { method: 'export', params: { filename: '[1]' } },
  ];
  for (const c of mistyped) {
    for (const via of VIAS) {
      it(`${c.method}: ${form(c.params)} is refused with 1001 (${via})`, async () => {
        const { answer, response } = await call(server, via, LOG, c.method, c.params);
        assert.match(response.headers['content-type'], /^application\/json/);
        assert.deepEqual(answer, { success: false, error: { code: 1001 } });
      });
    }
  }

  it('list: sorting by user orders the names byte-wise, both ways', async () => {
    for (const [dir, expected] of [
      ['ASC', all.map((r) => r.user).sort()],
      ['DESC', all.map((r) => r.user).sort().reverse()],
    ]) {
      const { answer } = await call(server, 'GET', LOG, 'list', { sort_by: str('user'), sort_dir: str(dir) });
      assert.deepEqual(answer.data.log_list.map((r) => r.user), expected, `sort_dir ${dir}`);
    }
  });

  // Export.

  const headings = ['logattr', 'log_time', 'log_account', 'log_action'].map(text);
  const words = { err: 'Error', warn: 'Warning', info: 'Information' };
  // A cell with a comma, double quote, CR or LF is quoted, inner quotes
  // doubled, so that every CSV reader splits the line right; one that a
  // spreadsheet would run (=, +, -, @, tab or CR first) begins with '.
  const csvField = (s) => {
    const text = /^[=+\-@\t\r]/.test(s) ? "'" + s : s;
    return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  };
  const csvLine = (r) => [words[r.level], csvField(r.time), csvField(r.user), csvField(r.event)].join(',');
  const html = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  const stamp = /\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}/.source;

  const exportCases = [
    {
      name: 'CSV of the errors and warnings',
      params: { exporttype: str('csv'), filename: str('drlog'), title: str('drlog_title'), loglevel: str('2,3') },
      type: 'text/csv', file: new RegExp(`^drlog-${stamp}\\.csv$`),
      records: where((r) => r.level !== 'info'),
    },
    {
      name: 'CSV ignores paging and order',
      params: { exporttype: 'csv', filename: 'drlog', title: 'drlog_title', offset: 3, limit: 2, sort_dir: 'ASC' },
      type: 'text/csv', file: new RegExp(`^drlog-${stamp}\\.csv$`),
      records: all,
    },
    {
      name: 'CSV without matching records: the title line only',
      params: { exporttype: 'csv', filename: 'drlog', title: 'drlog_title', keyword: str('no such text') },
      type: 'text/csv', file: new RegExp(`^drlog-${stamp}\\.csv$`),
      records: [],
    },
    {
      name: 'HTML of a keyword, the file name percent-encoded',
      params: { exporttype: str('html'), filename: str('dr log ä'), title: str('drlog_title'), keyword: str('replication') },
      type: 'application/xxx', file: new RegExp(`^dr%20log%20%C3%A4-${stamp}\\.html$`),
      records: where((r) => /replication/i.test(r.event)),
    },
    {
      name: 'exporttype CSV in capitals gives HTML',
      params: { exporttype: str('CSV'), filename: str('x'), title: str('drlog_title'), datefrom: T0, dateto: T0 + 7200 },
      type: 'application/xxx', file: new RegExp(`^x-${stamp}\\.html$`),
      records: where((r) => r.time <= timeText(T0 + 7200)),
    },
  ];

  for (const c of exportCases) {
    for (const via of VIAS) {
      it(`export: ${c.name} (${via})`, async () => {
        const fields = form({ api: LOG, version: 1, method: 'export', ...c.params });
        const response = via === 'POST' ? await curl(server.entry, fields) : await curl(server.entry + '?' + fields);
        assert.equal(response.status, 200);
        assert.equal(response.headers['content-type'], c.type, 'Content-Type');
        assert.equal(Number(response.headers['content-length']), response.body.length,
          'the length of the whole document, told before it');
        const disposition = /^attachment; filename="([^"]*)"$/.exec(response.headers['content-disposition'] || '');
        assert.ok(disposition, 'Content-Disposition: ' + response.headers['content-disposition']);
        assert.match(disposition[1], c.file, 'file name');
        const body = response.body.toString('utf8');
        if (c.type === 'text/csv') {
          const expected = text('drlog_title') + '\r\n' + (c.records.length
            ? headings.join(',') + ',\r\n' + c.records.map((r) => csvLine(r) + '\r\n').join('')
            : '');
          assert.equal(body, expected, 'CSV document');
        } else {
          const cells = (r) => [words[r.level], r.time, r.user, r.event]
            .map((v, i) => `<td align="${['logattr', 'log_time', 'log_account', 'log_action'][i]}" >${html(v)}</td>`)
            .join('');
          const expected = '<html><head>\n' +
            '<meta http-equiv="Content-Type" content="text/html; charset=utf-8;">\n</head>\n<body>\n' +
            `<center><h2> ${text('drlog_title')} </h2></center>\n<table border=1 width=95%>\n` +
            (c.records.length
              ? '<tr>' + headings.map((h) => `<th>${h}</th>`).join('') + '</tr>\n' +
                c.records.map((r) => `<tr>${cells(r)}</tr>`).join('')
              : '') +
            '</table></body></html>';
          assert.equal(body, expected, 'HTML document');
        }
      });
    }
  }

  // Requests that pages of other sites make a browser send: the server
  // refuses them itself (its HTML page, not an answer of the web API).

  const foreign = [
    { name: 'a cross-site fetch', headers: ['Sec-Fetch-Site: cross-site'] },
    { name: 'a page of a sibling site', headers: ['Sec-Fetch-Site: same-site'] },
    { name: 'another origin', headers: ['Origin: http://attacker.example'] },
    { name: 'another host name (DNS rebinding)', headers: ['Host: attacker.example'] },
  ];
  for (const c of foreign) {
    for (const via of VIAS) {
      it(`refused: clear from ${c.name} (${via})`, async () => {
        const fields = form({ api: LOG, version: 1, method: 'clear' });
        const response = via === 'POST'
          ? await curl(server.entry, fields, [...c.headers, INTENT])
          : await curl(server.entry + '?' + fields, undefined, c.headers);
        assert.equal(response.status, 403);
        assert.match(response.headers['content-type'], /^text\/html/);
        await logUnchanged();
      });
    }
  }

  // A change is taken only by POST with the intent header, which no form,
  // link or image of another site can send.

  const guarded = { type: str('Share'), name: str('guarded') };
  const changes = [
    { method: 'clear', params: {} },
    { method: 'set', params: { ...guarded, policyType: 1, hourly: 0, daily: 0, weekly: 0, monthly: 0, yearly: 0, recently: 0 } },
    { method: 'set_timezone', params: { ...guarded, posixTz: str('UTC0') } },
  ];
  const apiOf = (method) => (method === 'clear' ? LOG : RETENTION);

  // Nothing changed: the log keeps its records, the guarded target has no
  // stored policy (the default one is answered) and no time zone.
  async function logUnchanged() {
    const { answer } = await call(server, 'GET', LOG, 'list', { limit: 0 });
    assert.equal(answer.data.total, ANSWERED.length, 'the log keeps its records');
  }
  async function nothingChanged() {
    await logUnchanged();
    const { answer: policy } = await call(server, 'GET', RETENTION, 'get', guarded);
    assert.equal(policy.data.recently, 256, 'the default policy: none stored');
    const { answer: zone } = await call(server, 'GET', RETENTION, 'get_timezone', guarded);
    assert.equal(zone.data.posixTz, '', 'no time zone stored');
  }

  it('the changes refused below are those the description takes by POST only', () => {
    assert.deepEqual(new Set(changes.map((c) => c.method)), CHANGES);
  });

  for (const c of changes) {
    for (const method of ['GET', 'HEAD', 'OPTIONS', 'PUT']) {
      it(`refused: ${c.method} by ${method} answers 405 and changes nothing`, async () => {
        const fields = form({ api: apiOf(c.method), version: 1, method: c.method, ...c.params });
        const response = await curl(server.entry + '?' + fields, undefined, [INTENT], { method });
        assert.equal(response.status, 405);
        assert.equal(response.headers.allow, 'POST');
        assert.equal(response.headers['access-control-allow-origin'], undefined, 'no CORS grant');
        if (method !== 'HEAD') {
          assert.deepEqual(answerOf(response, apiOf(c.method), c.method), { success: false, error: { code: 111 } });
        }
        await nothingChanged();
      });
    }

    it(`refused: ${c.method} by POST without the intent header answers 403 and changes nothing`, async () => {
      const fields = form({ api: apiOf(c.method), version: 1, method: c.method, ...c.params });
      const response = await curl(server.entry, fields);
      assert.equal(response.status, 403);
      assert.deepEqual(answerOf(response, apiOf(c.method), c.method), { success: false, error: { code: 112 } });
      await nothingChanged();
    });

    it(`refused: ${c.method} by a cross-site form changes nothing`, async () => {
      // What a form of another site posts: its fields, its origin, no header of ours.
      const fields = form({ api: apiOf(c.method), version: 1, method: c.method, ...c.params });
      const response = await curl(server.entry, fields,
        ['Origin: http://attacker.example', 'Sec-Fetch-Site: cross-site', 'Sec-Fetch-Mode: navigate',
          'Referer: http://attacker.example/form.html']);
      assert.equal(response.status, 403);
      await nothingChanged();
    });

    it(`refused: ${c.method} by a GET with only a foreign Referer changes nothing`, async () => {
      // What a browser without Fetch Metadata sends for an image of another site.
      const fields = form({ api: apiOf(c.method), version: 1, method: c.method, ...c.params });
      const response = await curl(server.entry + '?' + fields, undefined, ['Referer: http://attacker.example/']);
      assert.equal(response.status, 405);
      await nothingChanged();
    });
  }

  it('the console itself may call the web API', async () => {
    const origin = server.url.replace(/\/$/, '');
    const fields = form({ api: LOG, version: 1, method: 'list', limit: 0 });
    const response = await curl(server.entry, fields, ['Origin: ' + origin, 'Sec-Fetch-Site: same-origin']);
    assert.equal(response.status, 200);
    assert.equal(answerOf(response, LOG, 'list').data.total, ANSWERED.length);
  });

  // Clear (last: it empties the log).

  it('clear by POST empties the log but for its own record; list and export then find only that', async () => {
    const { answer } = await call(server, 'POST', LOG, 'clear', { keyword: str('ignored') });
    assert.deepEqual(answer, { success: true, data: null });
    const { answer: listed } = await call(server, 'GET', LOG, 'list', {});
    assert.deepEqual({ ...listed.data, log_list: listed.data.log_list.map((r) => [r.level, r.user, r.event]) }, {
      log_list: [['warn', server.login.username, 'The disaster-recovery log was cleared.']],
      total: 1, offset: 1, info_count: 0, warn_count: 1, error_count: 0,
    });
    const csv = await curl(server.entry + '?' + form({ api: LOG, version: 1, method: 'export', exporttype: 'csv', title: 'drlog_title' }));
    const record = listed.data.log_list[0];
    assert.equal(csv.body.toString('utf8'), text('drlog_title') + '\r\n' + headings.join(',') + ',\r\n' +
      csvLine(record) + '\r\n');
  });
});

// Pages over equal keys, against an order of the test's own: by the key's
// text as bytes, records of equal keys by their place in the log (oldest
// first, records of one time in the order they came), the whole order
// reversed when descending. Every page is a slice of that one order.

describe('log list pages over ties', () => {
  const TIES = [
    { level: 1, at: 0, user: 'ann', event: 'tie a' },
    { level: 2, at: 0, user: 'bob', event: 'tie b' },
    { level: 3, at: 0, user: 'ann', event: 'tie c' },
    { level: 1, at: 60, user: 'bob', event: 'tie d' },
    { level: 2, at: 60, user: 'ann', event: 'tie e' },
    { level: 3, at: 0, user: 'bob', event: 'tie f' },
    { level: 1, at: 120, user: 'ann', event: 'tie g' },
  ];
  let server;
  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        const lines = TIES.map((r) => [r.level, T0 + r.at, r.user, r.event].join('\t')).join('\n') + '\n';
        await tool(root, ['log', 'import', '-'], lines);
      },
    });
  });
  after(async () => server && server.stop());

  const places = TIES.map((r, i) => ({ ...r, i })).sort((a, b) => a.at - b.at || a.i - b.i);
  const keyOf = {
    time: (r) => timeText(T0 + r.at),
    user: (r) => r.user,
    level: (r) => LEVEL_NAMES[r.level],
  };
  function order(sortBy, dir) {
    const ranked = places.map((r, place) => ({ r, place }));
    ranked.sort((a, b) => Buffer.compare(Buffer.from(keyOf[sortBy](a.r)), Buffer.from(keyOf[sortBy](b.r))) ||
      a.place - b.place);
    const events = ranked.map((x) => x.r.event);
    return dir === 'ASC' ? events : events.reverse();
  }
  const total = TIES.length;
  const pages = [
    { offset: 0, limit: 1 },
    { offset: 3, limit: 1 },
    { offset: total - 1, limit: 1 },
    { offset: 0, limit: total - 1 },
    { offset: 2, limit: total - 3 },
    { offset: 1, limit: 2 },
  ];

  for (const sortBy of Object.keys(keyOf)) {
    for (const dir of ['ASC', 'DESC']) {
      it(`pages by ${sortBy} ${dir} are slices of one order`, async () => {
        const expected = order(sortBy, dir);
        for (const { offset, limit } of pages) {
          const { answer } = await call(server, 'GET', LOG, 'list',
            { sort_by: str(sortBy), sort_dir: str(dir), offset, limit });
          const page = expected.slice(offset, offset + limit);
          assert.deepEqual(answer.data.log_list.map((r) => r.event), page, `offset ${offset} limit ${limit}`);
          assert.equal(answer.data.total, total, 'total');
          assert.equal(answer.data.offset, offset + page.length, 'the next offset');
        }
      });
    }
  }
});

// Retention.

describe('retention policy and time zone', () => {
  const SHARE_MAX = 64;
  const LUN_LIMIT = 20;
  let server;
  before(async () => {
    server = await startServer({
      prepare: async (root) => {
        await tool(root, ['limits', 'set', 'Share', String(SHARE_MAX)]);
        await tool(root, ['conf', 'set', 'max_snapshot_per_lun', String(LUN_LIMIT)]);
        await tool(root, ['target', 'add', 'Share', 'projects']);
      },
    });
  });
  after(async () => server && server.stop());

  const policy = (type, name, counts, extra = {}) => ({
    type: str(type), name: str(name), policyType: 0,
    hourly: counts[0], daily: counts[1], weekly: counts[2], monthly: counts[3], yearly: counts[4], ...extra,
  });

  it('get of a target without a stored policy answers the default policy (GET and POST)', async () => {
    for (const via of VIAS) {
      const { answer } = await call(server, via, RETENTION, 'get', { type: str('Share'), name: str('finance') });
      assert.deepEqual(answer, {
        success: true,
        data: { prefix: 'Share#', name: 'finance', policyType: 0, hourly: 12, daily: 3, weekly: 1, monthly: 0, yearly: 0, recently: SHARE_MAX },
      }, via);
    }
  });

  const setCases = [
    {
      name: 'a share policy with every count',
      params: policy('Share', 'projects', [24, 7, 4, 6, 1], { recently: 10 }),
      stored: { prefix: 'Share#', name: 'projects', policyType: 0, hourly: 24, daily: 7, weekly: 4, monthly: 6, yearly: 1, recently: 10 },
    },
    {
      name: 'without recently: the kind maximum is stored',
      params: policy('Share', 'media', [1, 2, 3, 4, 5]),
      stored: { prefix: 'Share#', name: 'media', policyType: 0, hourly: 1, daily: 2, weekly: 3, monthly: 4, yearly: 5, recently: SHARE_MAX },
    },
    {
      name: 'share counts exactly at the limit',
      params: policy('Share', 'full', [SHARE_MAX - 4, 1, 1, 1, 1], { recently: 1000 }),
      stored: { prefix: 'Share#', name: 'full', policyType: 0, hourly: SHARE_MAX - 4, daily: 1, weekly: 1, monthly: 1, yearly: 1, recently: 1000 },
    },
    { name: 'share counts one over the limit', params: policy('Share', 'over', [SHARE_MAX - 3, 1, 1, 1, 1]), code: 1003 },
    {
      name: 'LUN counts at the configured limit',
      params: policy('Lun', 'lun 1 "ä"', [LUN_LIMIT, 0, 0, 0, 0], { recently: 3 }),
      stored: { prefix: 'Lun#', name: 'lun 1 "ä"', policyType: 0, hourly: LUN_LIMIT, daily: 0, weekly: 0, monthly: 0, yearly: 0, recently: 3 },
    },
  ];

  for (const c of setCases) {
    it(`set: ${c.name}`, async () => {
      const { answer } = await call(server, 'POST', RETENTION, 'set', c.params);
      if (c.code) {
        assert.deepEqual(answer, { success: false, error: { code: c.code } });
        return;
      }
      assert.deepEqual(answer, { success: true, data: null });
      const { answer: got } = await call(server, 'GET', RETENTION, 'get',
        { type: c.params.type, name: c.params.name });
      assert.deepEqual(got, { success: true, data: c.stored }, 'the stored policy');
    });
  }

  it('set with a policy type starts a retention run of the target', async () => {
    const { answer } = await call(server, 'POST', RETENTION, 'set',
      policy('Share', 'projects', [2, 2, 2, 2, 2], { policyType: 1, recently: 5 }));
    assert.deepEqual(answer, { success: true, data: null });
    // The run is a detached process; wait for its record, with a bound only a hang reaches.
    let runs = [];
    await until('the run\'s record', async () => {
      runs = JSON.parse(await server.tool(['runs'])).filter((r) => r.prefix === 'Share#' && r.name === 'projects');
      return runs.length > 0;
    });
    assert.equal(runs.length, 1, 'one run of Share#projects');
    assert.equal(runs[0].outcome, 'target_present');
    assert.equal(JSON.parse(runs[0].policy).hourly, 2, 'the run found the new policy');
  });

  it('get_timezone of a target without one answers an empty time zone', async () => {
    const { answer } = await call(server, 'GET', RETENTION, 'get_timezone', { type: str('Volume'), name: str('volume1') });
    assert.deepEqual(answer, { success: true, data: { prefix: 'Volume#', name: 'volume1', posixTz: '' } });
  });

  const zoneCases = [
    { name: 'a share time zone', type: 'Share', target: 'projects', zone: 'CET-1CEST,M3.5.0,M10.5.0/3' },
    { name: 'a name with quotes, blanks and umlauts', type: 'Volume', target: 'Vol "Q4" ä', zone: 'UTC0' },
    { name: 'an empty time zone', type: 'Lun', target: 'lun1', zone: '' },
  ];
  for (const c of zoneCases) {
    it(`set_timezone and get_timezone: ${c.name}`, async () => {
      const target = { type: str(c.type), name: str(c.target) };
      const { answer } = await call(server, 'POST', RETENTION, 'set_timezone', { ...target, posixTz: str(c.zone) });
      assert.deepEqual(answer, { success: true, data: null });
      for (const via of VIAS) {
        const { answer: got } = await call(server, via, RETENTION, 'get_timezone', target);
        assert.deepEqual(got, { success: true, data: { prefix: c.type + '#', name: c.target, posixTz: c.zone } }, via);
      }
    });
  }

  // The host's own answers.

  const hostCases = [
    { name: 'no method', fields: { api: LOG, version: 1 }, code: 101 },
    { name: 'an unknown API', fields: { api: 'QUMO.DisasterRecovery.Nothing', version: 1, method: 'list' }, code: 102 },
    { name: 'an unknown method', fields: { api: LOG, version: 1, method: 'purge' }, code: 103 },
    { name: 'an unknown version', fields: { api: RETENTION, version: 2, method: 'get' }, code: 104 },
  ];
  // Requests the web server answers itself, before the host is asked: a
  // page of its own, with the status the document gives.
  const list = form({ api: LOG, version: 1, method: 'list', limit: 1 });
  const serverCases = [
    { name: 'an encoded NUL in the query', via: 'GET', query: list + '&keyword=%00', status: 400 },
    { name: 'a byte that never occurs in UTF-8', via: 'GET', query: list + '&keyword=%FF', status: 400 },
    { name: 'a query string past 8 KiB', via: 'GET', query: list + '&keyword=' + 'a'.repeat(9000), status: 431 },
    { name: 'a body past 1 MiB', via: 'POST', body: list + '&keyword=' + 'a'.repeat(1 << 20), status: 413 },
  ];
  for (const c of serverCases) {
    it(`server: ${c.name} is answered ${c.status} by the web server (${c.via})`, async () => {
      let response;
      if (c.via === 'POST') {
        // Too long for one argument of curl: it reads the body from a file.
        const dir = mkdtempSync(join(tmpdir(), 'qumo-e2e-body-'));
        try {
          writeFileSync(join(dir, 'body'), c.body);
          response = await curl(server.entry, '@' + join(dir, 'body'));
        } finally {
          rmSync(dir, { recursive: true, force: true });
        }
      } else {
        response = await curl(server.entry + '?' + c.query);
      }
      assert.equal(response.status, c.status);
      assert.match(response.headers['content-type'], /^text\/html/);
      checkHttpAnswer(c.via, c.status, 'text/html');
    });
  }
  it('server: the same long keyword by POST reaches the host', async () => {
    const { answer } = await call(server, 'POST', LOG, 'list', { limit: 1, keyword: str('a'.repeat(9000)) });
    assert.equal(answer.success, true);
    assert.equal(answer.data.total, 0);
  });

  for (const c of hostCases) {
    for (const via of VIAS) {
      it(`host: ${c.name} answers ${c.code} (${via})`, async () => {
        const fields = form(c.fields);
        const response = via === 'POST' ? await curl(server.entry, fields) : await curl(server.entry + '?' + fields);
        assert.equal(response.status, 200);
        assert.equal(response.headers['content-type'], 'application/json; charset=utf-8');
        assert.deepEqual(answerOf(response, c.fields.api, c.fields.method), { success: false, error: { code: c.code } });
      });
    }
  }
});

// The failure rows of the retention methods, as every layer runs them
// (tests/support/retention_failures.json), here over HTTP: the status and
// the content type, the answer by GET and by POST, and the module's lines
// in the CGI log. One server per fault, since QUMO_FAIL is the server's.

const FAILURES = JSON.parse(readFileSync(join(REPO, 'tests/support/retention_failures.json'), 'utf8'));

async function prepareFailureFixture(root) {
  const { targets, records, config } = FAILURES.fixture;
  for (const t of targets) await tool(root, ['target', 'add', t.kind, t.name]);
  for (const r of records) await tool(root, ['retention', 'put-raw', r.record, r.prefix, r.name, r.text]);
  for (const [key, value] of Object.entries(config)) await tool(root, ['conf', 'set', key, value]);
}

// The module's lines in |log|, as the table writes them: the line number
// taken off, the place of an error masked, the privileged section's lines
// left out.
function moduleLines(log) {
  return log.split('\n')
    .map((l) => /: (dr_retention\.cpp):\d+ (.*)$/.exec(l))
    .filter((m) => m && !/^(WARNING: set|ERROR: set|ERROR: ENTERCriticalSection|ERROR: LEAVECriticalSection)/.test(m[2]))
    .map((m) => `${m[1]} ${m[2]}`.replace(/\[0x([0-9A-F]{4}) [^\]]*\]$/, '[0x$1 FILE:LINE]'));
}

// A row's parameters as the console sends them: texts as JSON strings.
const sent = (params) => Object.fromEntries(Object.entries(params)
  .map(([name, value]) => [name, typeof value === 'string' ? str(value) : value]));

for (const fault of [...new Set(FAILURES.rows.map((r) => r.fault))]) {
  describe(`retention failure rows with QUMO_FAIL=${fault || '(none)'}`, () => {
    let server;
    before(async () => {
      server = await startServer({ prepare: prepareFailureFixture, env: { QUMO_FAIL: fault } });
    });
    after(async () => server && server.stop());

    for (const row of FAILURES.rows.filter((r) => r.fault === fault)) {
      for (const via of viasOf(row.method)) {
        it(`${row.label} (${via})`, async () => {
          const logged = server.cgiLog().length;
          const fields = form({ api: RETENTION, version: 1, method: row.method, ...sent(row.params) });
          const response = via === 'POST'
            ? await curl(server.entry, fields, CHANGES.has(row.method) ? [INTENT] : [])
            : await curl(server.entry + '?' + fields);
          assert.equal(response.status, 200);
          assert.equal(response.headers['content-type'], 'application/json; charset=utf-8');
          assert.deepEqual(answerOf(response, RETENTION, row.method),
            row.code ? { success: false, error: { code: row.code } } : { success: true, data: null });
          assert.deepEqual(moduleLines(server.cgiLog().slice(logged)), row.lines, 'the module\'s lines');
        });
      }
    }
  });
}

describe('log store failures behind list, export and clear', () => {
  let server;
  before(async () => {
    // The log exists, so the store is asked, and fails.
    server = await startServer({ prepare: prepareLog, env: { QUMO_FAIL: 'QUMOLogGet1,QUMOLogClean' } });
  });
  after(async () => server && server.stop());

  const failedLine = (call) =>
    new RegExp(`dr_log\\.cpp:\\d+ Failed to ${call}\\.\\[0x00FF [^ \\]]+:\\d+\\]`);

  for (const via of VIAS) {
    it(`list through ${via} when the log store cannot write the log: 1002 and the line`, async () => {
      const logged = server.cgiLog().length;
      const { answer } = await call(server, via, LOG, 'list', {});
      assert.deepEqual(answer, { success: false, error: { code: 1002 } });
      assert.match(server.cgiLog().slice(logged), failedLine('QUMOLogGet1'));
    });
  }

  it('export when the log store cannot write the log: a JSON error, no download', async () => {
    const response = await curl(server.entry + '?' + form({ api: LOG, version: 1, method: 'export', exporttype: 'csv' }));
    assert.equal(response.status, 200);
    assert.equal(response.headers['content-type'], 'application/json; charset=utf-8');
    assert.equal(response.headers['content-disposition'], undefined);
    assert.deepEqual(answerOf(response, LOG, 'export'), { success: false, error: { code: 1002 } });
  });

  it('clear when the log cannot be cleared: 1003, the line, and every record kept', async () => {
    const dumped = await server.tool(['log', 'dump']);
    const logged = server.cgiLog().length;
    const { answer } = await call(server, 'POST', LOG, 'clear', {});
    assert.deepEqual(answer, { success: false, error: { code: 1003 } });
    assert.match(server.cgiLog().slice(logged), failedLine('QUMOLogClean'));
    assert.equal(dumped.trim().split('\n').length, RECORDS.length);
    assert.equal(await server.tool(['log', 'dump']), dumped);
  });
});

// The console's read-only listings beside the web API.

describe('registry and zone listings', () => {
  let server;
  before(async () => {
    // No TZ: the appliance's zone is the one /etc/localtime names.
    server = await startServer({ prepare: async (root) => tool(root, ['target', 'add', 'Share', '2024']), env: { TZ: '' } });
  });
  after(async () => server && server.stop());

  const listing = async (name) => {
    const response = await curl(server.url + 'appliance/' + name);
    assert.equal(response.status, 200);
    assert.equal(response.headers['content-type'], 'application/json; charset=utf-8');
    return JSON.parse(response.body.toString('utf8'));
  };

  it('the registry lists the targets and tells the appliance\'s time zone', async () => {
    let link = '';
    try {
      link = readlinkSync('/etc/localtime');
    } catch {
      // No /etc/localtime: UTC.
    }
    const zone = /\/zoneinfo\/(.+)$/.exec(link)?.[1] || 'UTC';
    const registry = await listing('registry.cgi');
    assert.deepEqual(Object.keys(registry).sort(), ['Lun', 'Share', 'Volume', 'timeZone']);
    assert.deepEqual(registry.Share.targets, ['2024'], 'a numeric name stays a string');
    assert.equal(registry.timeZone, zone);
  });

  it('the zone list names the machine\'s zones, their offsets now and the POSIX text that ends their files', async () => {
    const { time, zones } = await listing('zones.cgi');
    assert.ok(Number.isInteger(time));
    const byName = new Map(zones.map((z) => [z.name, z]));
    assert.ok(zones.length > 300, `the zones of the machine's time zone database, not ${zones.length}`);
    for (const name of ['UTC', 'Europe/Berlin', 'Asia/Tokyo', 'America/Los_Angeles']) {
      const lines = readFileSync(join('/usr/share/zoneinfo', name), 'latin1').split('\n');
      assert.equal(byName.get(name).posixTz, lines[lines.length - 2], name);
    }
    assert.deepEqual(byName.get('Asia/Kolkata'),
      { name: 'Asia/Kolkata', offset: 19800, utcOffset: '+05:30', abbrev: 'IST', posixTz: 'IST-5:30' });
    assert.ok(zones.every((z) => typeof z.name === 'string' && Number.isInteger(z.offset) &&
      /^[+-]\d\d:\d\d$/.test(z.utcOffset) && (z.posixTz === undefined || /^[!-~]+$/.test(z.posixTz))));
    assert.equal(byName.get('localtime'), undefined);
  });

  it('the zone check refuses a text as the store does, with the preview\'s sentence', async () => {
    const check = await listing('zones.cgi?posixTz=' + encodeURIComponent(str('../etc/shadow')));
    assert.deepEqual(check, {
      posixTz: '../etc/shadow', usable: false,
      why: '"posixTz" must be a zone name of this machine or a POSIX TZ text: it holds ".."',
    });
    const response = await curl(server.url + 'appliance/preview.cgi?' + new URLSearchParams({
      type: str('Share'), name: str('2024'), recently: '1', hourly: '0', daily: '0', weekly: '0',
      monthly: '0', yearly: '0', posixTz: str('../etc/shadow'),
    }));
    assert.equal(response.status, 400);
    assert.deepEqual(JSON.parse(response.body.toString('utf8')), { error: check.why });
  });

  it('the zone check counts the first and last second of a local day as the C library does', async () => {
    // What the C library takes as the epoch of local time |text| under |tz|.
    const libcEpoch = (tz, text) =>
      Number(execFileSync('date', ['-d', text, '+%s'], { env: { ...process.env, TZ: tz } }).toString());
    const zones = [
      'UTC', 'Asia/Tokyo', 'America/Los_Angeles', 'Australia/Lord_Howe', 'Asia/Kolkata',
      'CET-1CEST,M3.5.0,M10.5.0/3', 'EST5EDT', 'AEST-10AEDT,M10.1.0,M4.1.0/3', '<+0330>-3:30',
      'NZST-12NZDT,M9.5.0,M4.1.0/3', 'XXX3YYY,J60/25,300', 'UTC0',
    ];
    // Days of the changes of the zones above, and a leap day.
    const days = ['2026-01-15', '2026-03-29', '2026-04-05', '2026-07-01', '2026-10-25', '2026-11-01', '2024-02-29'];
    for (const zone of zones) {
      for (const day of days) {
        const check = await listing('zones.cgi?' + new URLSearchParams({
          posixTz: str(zone), from: str(`${day} 00:00:00`), to: str(`${day} 23:59:59`),
        }));
        assert.equal(check.usable, true, zone);
        assert.deepEqual([check.from, check.to], [libcEpoch(zone, `${day} 00:00:00`), libcEpoch(zone, `${day} 23:59:59`)],
          `${zone} on ${day}`);
      }
    }
    const at = await listing('zones.cgi?' + new URLSearchParams({ posixTz: str('Asia/Kolkata'), time: '1767225600' }));
    assert.deepEqual([at.time, at.local, at.utcOffset], [1767225600, '2026-01-01 05:30:00', '+05:30']);
  });

  it('the run history of a target, newest first', async () => {
    const empty = await listing('runs.cgi?' + new URLSearchParams({ type: str('Share'), name: str('2024') }));
    assert.deepEqual(empty, { type: 'Share', name: '2024', zone: empty.zone, runs: [] });
    assert.equal(typeof empty.zone, 'string');
    await server.tool(['snapshot', 'take', 'Share', '2024', '--time', '1685577600']);
    await server.tool(['snapshot', 'take', 'Share', '2024', '--time', '1685599200']);
    const { answer } = await call(server, 'POST', RETENTION, 'set', {
      type: str('Share'), name: str('2024'), policyType: 1, recently: 1, hourly: 0, daily: 0, weekly: 0, monthly: 0, yearly: 0,
    });
    assert.deepEqual(answer, { success: true, data: null });
    let runs = [];
    await until('the run, logged', async () => {
      ({ runs } = await listing('runs.cgi?' + new URLSearchParams({ type: str('Share'), name: str('2024') })));
      return runs.length === 1 && runs[0].logged;
    });
    assert.equal(runs.length, 1);
    assert.equal(runs[0].outcome, 'target_present');
    assert.equal(runs[0].kept, 1);
    assert.equal(runs[0].removed, 1);
    assert.match(runs[0].local, /^\d{4}-\d\d-\d\d \w{3} \d\d:\d\d \S+$/, 'the run\'s local time');
    const preview = await listing('preview.cgi?' + new URLSearchParams({
      type: str('Share'), name: str('2024'), recently: '0', hourly: '0', daily: '0', weekly: '0',
      monthly: '0', yearly: '0', policyType: '1',
    }));
    assert.deepEqual(preview.lastRun, runs[0], 'the last run beside the snapshots it left');
    assert.equal(preview.snapshots.length, 1);
    assert.equal(preview.emptyPolicy, true);
    assert.equal(preview.saveRemoves, 0);
  });
});

// A client that leaves.

describe('a list whose client leaves', () => {
  let server;
  before(async () => {
    // Each query sleeps in the log store, its dump made, until it is stopped.
    server = await startServer({ prepare: prepareLog, env: { QUMO_DELAY: 'QUMOLogGet1=20000' } });
  });
  after(async () => server && server.stop());

  function dumps() {
    try {
      return readdirSync(join(server.root, 'tmp')).filter((name) => name.startsWith('qumolog'));
    } catch {
      return [];
    }
  }
  for (const via of VIAS) {
    it(`${via}: the query stops and its dump is removed`, async () => {
      const logged = server.cgiLog().length;
      const request = startRequest(server, via, LOG, 'list', {});
      await until('query started', () => dumps().length === 1);
      request.leave();
      await request.ended;
      // lighttpd signals the host for some requests; for the others the host
      // sees the connection to the client closed.
      const stopped = /method list (lost its client|was asked to end by signal 15): its worker was killed, 1 temporary file removed/;
      await until('stop logged', () => stopped.test(server.cgiLog().slice(logged)));
      assert.deepEqual(dumps(), []);
    });
  }
});

// Privileges.

describe('privileged section under lighttpd run as root', { skip: !isRoot && 'needs root' }, () => {
  let server;
  before(async () => {
    // An empty state root: the first store call through the web API
    // creates the retention store.
    server = await startServer({ prepare: async () => {} });
  });
  after(async () => server && server.stop());

  function filesBelow(dir, skip) {
    return readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (path === skip) return [];
      return statSync(path).isDirectory() ? filesBelow(path, skip) : [path];
    });
  }

  it('the store files the web API creates belong to root, created between raised ids', async () => {
    assert.deepEqual(filesBelow(server.root, join(server.root, 'serve')), [], 'the state root starts empty');
    const { answer } = await call(server, 'POST', RETENTION, 'set_timezone',
      { type: str('Share'), name: str('projects'), posixTz: str('UTC0') });
    assert.deepEqual(answer, { success: true, data: null });

    const created = filesBelow(server.root, join(server.root, 'serve'));
    assert.ok(created.some((f) => f.endsWith('.db')), 'a store file was created: ' + created.join(', '));
    for (const file of created) {
      const { uid, gid } = statSync(file);
      assert.deepEqual({ file, uid, gid }, { file, uid: 0, gid: 0 });
    }

    // The host lowered its effective ids before the handler ran: Enter had
    // to raise both, and Leave raised the user again to restore the group.
    const lines = server.cgiLog().split('\n')
      .map((l) => /qumo-webapi\[(\d+)\]: (dr_retention\.cpp):\d+ (WARNING|ERROR): (.*)$/.exec(l))
      .filter(Boolean);
    assert.deepEqual(lines.map((m) => m[3] + ' ' + m[4]), [
      'WARNING setresgid(-1, 0, -1)',
      'WARNING setresuid(-1, 0, -1)',
      'WARNING setresuid(-1, 0, -1)',
    ]);
    assert.equal(new Set(lines.map((m) => m[1])).size, 1, 'all from one request');
  });

  it('reading the log raises the ids around the log store too', async () => {
    await call(server, 'GET', LOG, 'list', {});
    const lines = server.cgiLog().split('\n').filter((l) => /dr_log\.cpp:\d+ /.test(l));
    assert.deepEqual(lines.map((l) => l.replace(/^.*dr_log\.cpp:\d+ /, '')), [
      'WARNING: setresgid(-1, 0, -1)',
      'WARNING: setresuid(-1, 0, -1)',
      'WARNING: setresuid(-1, 0, -1)',
    ]);
  });
});

// A stand-in for the console's server, for the browser tests of answers the
// real one gives only on a bad day: it serves the console from web/ and
// answers the web API and the read-only views with whatever the test sets.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { REPO } from './server.mjs';

const WEB = join(REPO, 'web');
const DESCRIPTION = 'QUMO.DisasterRecovery.json';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css' };

export const REGISTRY = {
  Share: { limit: 256, targets: ['projects', 'media'] },
  Lun: { limit: 256, targets: ['lun-db01'] },
  Volume: { limit: 4096, targets: [] },
  timeZone: 'UTC',
};

export function json(res, body, status = 200) {
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify(body));
}

// An answer of the web API's list with |records| ({time, user, event, level}).
export function listAnswer(records, total = records.length) {
  const count = (level) => records.filter((r) => r.level === level).length;
  return {
    success: true,
    data: {
      log_list: records.map((r) => ({ log_type: 'drlog', ...r })), total, offset: records.length,
      info_count: count('info'), warn_count: count('warn'), error_count: count('err'),
    },
  };
}

const defaults = {
  // (req, res, fields): fields are the request's parameters, from its body or query.
  entry: (req, res, fields) => {
    if (fields.get('method') === 'list') return json(res, listAnswer([]));
    if (fields.get('method') === 'get') {
      return json(res, { success: true, data: { prefix: 'Share#', name: 'projects', policyType: 0, hourly: 1, daily: 1, weekly: 1, monthly: 0, yearly: 0, recently: 1 } });
    }
    if (fields.get('method') === 'get_timezone') return json(res, { success: true, data: { prefix: 'Share#', name: 'projects', posixTz: '' } });
    return json(res, { success: true, data: null });
  },
  registry: (req, res) => json(res, REGISTRY),
  // The check of a zone text takes the stub's only zone, UTC.
  zones: (req, res, fields) => (fields.has('posixTz')
    ? json(res, { posixTz: JSON.parse(fields.get('posixTz')), usable: true, offset: 0, utcOffset: '+00:00', abbrev: 'UTC' })
    : json(res, { time: 0, zones: [] })),
  preview: (req, res) => json(res, {
    type: 'Share', name: 'projects', posixTz: '', zone: 'UTC', kept: 0, removed: 0, snapshots: [], lastRun: null,
  }),
  runs: (req, res) => json(res, { type: 'Share', name: 'projects', zone: 'UTC', runs: [] }),
  histogram: (req, res) => json(res, { from: null, to: null, width: null, zone: 'UTC0', levels: [1, 2, 3], buckets: [] }),
};

// Starts the stub on a free loopback port. Its |handlers| (entry, registry,
// zones, preview, runs, histogram) can be replaced by the test at any time; reset() puts
// the defaults back.
export async function startStub() {
  const handlers = { ...defaults };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://stub');
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const fields = new URLSearchParams(req.method === 'POST' ? Buffer.concat(chunks).toString() : url.search);
      const route = { '/webapi/entry.cgi': 'entry', '/appliance/registry.cgi': 'registry',
        '/appliance/zones.cgi': 'zones', '/appliance/preview.cgi': 'preview', '/appliance/runs.cgi': 'runs',
        '/appliance/histogram.cgi': 'histogram' }[url.pathname];
      if (route) return handlers[route](req, res, fields);
      const file = normalize(url.pathname === '/' ? '/index.html' : url.pathname);
      try {
        // The plug-in's description lies beside the console once installed.
        const body = readFileSync(file === `/${DESCRIPTION}` ? join(REPO, 'module', DESCRIPTION) : join(WEB, file));
        res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
      return undefined;
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    handlers,
    reset() {
      Object.assign(handlers, defaults);
    },
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A short run that shows a served tree works: every method of the web API
// once over HTTP on the demo state root, one export as a download, and the
// console's first page in Chromium. The installed tree and the packages run
// this instead of the whole suite (tests/install/install_test.py); the other
// test files check each method, the console and the downloads in depth.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launch, openPage, visibleRows } from './lib/browser.mjs';
import { call, curl, form, LOG, RETENTION, str } from './lib/http.mjs';
import { startServer } from './lib/server.mjs';

const PROJECTS = { type: str('Share'), name: str('projects') };

describe('smoke run of a served tree', () => {
  let server;

  before(async () => {
    server = await startServer();
  });

  after(async () => {
    if (server) await server.stop();
  });

  it('answers list, get and get_timezone by GET', async () => {
    const { answer: listed } = await call(server, 'GET', LOG, 'list', { limit: 5 });
    assert.equal(listed.success, true);
    assert.ok(listed.data.total > 0, 'the demo log has records');
    assert.equal(listed.data.log_list.length, Math.min(5, listed.data.total));
    const { answer: policy } = await call(server, 'GET', RETENTION, 'get', PROJECTS);
    assert.equal(policy.success, true);
    assert.equal(policy.data.name, 'projects');
    const { answer: zone } = await call(server, 'GET', RETENTION, 'get_timezone', PROJECTS);
    assert.equal(zone.success, true);
  });

  it('stores a policy and a time zone by POST with the intent header', async () => {
    const counts = { policyType: 0, hourly: 24, daily: 7, weekly: 4, monthly: 6, yearly: 1 };
    const { answer: set } = await call(server, 'POST', RETENTION, 'set', { ...PROJECTS, ...counts });
    assert.deepEqual(set, { success: true, data: null });
    const { answer: stored } = await call(server, 'GET', RETENTION, 'get', PROJECTS);
    assert.deepEqual({ ...stored.data, prefix: undefined, name: undefined, recently: undefined },
      { ...counts, prefix: undefined, name: undefined, recently: undefined });

    const { answer: zoneSet } = await call(server, 'POST', RETENTION, 'set_timezone', { ...PROJECTS, posixTz: str('UTC0') });
    assert.deepEqual(zoneSet, { success: true, data: null });
    const { answer: zone } = await call(server, 'GET', RETENTION, 'get_timezone', PROJECTS);
    assert.equal(zone.data.posixTz, 'UTC0');
  });

  it('downloads the log as CSV, its length told before it', async () => {
    const fields = form({ api: LOG, version: 1, method: 'export', exporttype: str('csv'), filename: str('drlog'), title: str('drlog_title') });
    const response = await curl(server.entry + '?' + fields);
    assert.equal(response.status, 200);
    assert.equal(response.headers['content-type'], 'text/csv');
    assert.match(response.headers['content-disposition'] || '', /^attachment; filename="drlog-[\d-]+\.csv"$/);
    assert.equal(Number(response.headers['content-length']), response.body.length);
    assert.match(response.body.toString('utf8'), /^Disaster Recovery Log\r\nLevel,Time,User,Event,\r\n/);
  });

  it("shows the console's first page with the newest records", async () => {
    const { answer } = await call(server, 'GET', LOG, 'list', { limit: 25 });
    const browser = await launch();
    try {
      const { page, problems } = await openPage(browser);
      await page.goto(server.url);
      await page.waitForFunction(() => /of [\d,]+$/.test(document.getElementById('page-range').textContent) &&
        document.getElementById('log-table').getAttribute('aria-busy') === 'false');
      const rows = await visibleRows(page);
      assert.equal(rows.length, answer.data.log_list.length, 'one row per record of the first page');
      assert.deepEqual(rows.map((row) => row[3]), answer.data.log_list.map((r) => r.event), 'the newest records, in order');
      assert.deepEqual(problems, [], 'no script errors, and every answer fits docs/openapi.yaml');
    } finally {
      await browser.close();
    }
  });

  it('clears the log by POST with the intent header', async () => {
    const { answer } = await call(server, 'POST', LOG, 'clear', {});
    assert.deepEqual(answer, { success: true, data: null });
    const { answer: listed } = await call(server, 'GET', LOG, 'list', {});
    assert.ok(listed.data.total <= 1, 'at most the record of the clearing is left');
  });
});

// Click to rows in headless Chromium against the served console, on a log of
// RECORDS records (default 1,000,000): the first page (page load to rows),
// the next page, the last page and a keyword search. For each action: the
// time from the action (navigation start, or the click) to the rows on
// screen; the time from the `list` answer's arrival (the Resource Timing
// responseEnd of its request) to the rows on screen, with how long the
// request itself took (its startTime to its responseEnd); and the `list`
// requests the action sent, with any that asked for the same page twice.
//
// "On screen" is the first frame after the console put the rows in the
// table: a requestAnimationFrame callback, then a message posted from it.
// An action's requests are those sent until 0.5 s after its rows showed.
//
// usage: node bench/console_timing.mjs [--records N] [--rounds R]
//
// Needs the e2e tests' npm packages (tests/e2e/run installs them) and the
// programs built in $QUMO_BUILD_DIR (default build/), qumo-bench among them.
// Each round opens the console in a new browser context; the first page of
// round 1 is the first query after the import, shown apart.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { contextOptions, launch, requestFields } from '../tests/e2e/lib/browser.mjs';
import { BUILD, startServer } from '../tests/e2e/lib/server.mjs';

const { values } = parseArgs({ options: { records: { type: 'string', default: '1000000' }, rounds: { type: 'string', default: '5' } } });
const RECORDS = Number(values.records);
const ROUNDS = Number(values.rounds);
const BENCH = join(BUILD, 'bin', 'qumo-bench');
const KEYWORD = 'timeout';
const QUIET_MS = 500;

const count = (n) => n.toLocaleString('en-US');
const LAST_FIRST = RECORDS - ((RECORDS - 1) % 25);

// Runs in the page before its scripts: the times of clicks and of the
// frames that showed new rows, on the page's own clock.
function recorder() {
  window.qumoClicks = [];
  window.qumoShown = [];
  document.addEventListener('click', (e) => window.qumoClicks.push(e.timeStamp), true);
  new MutationObserver((changes) => {
    if (!changes.some((c) => c.target.id === 'log-rows')) return;
    const range = document.getElementById('page-range').textContent;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => window.qumoShown.push({ at: performance.now(), range });
      channel.port2.postMessage(0);
    });
  }).observe(document, { childList: true, subtree: true });
}

// Runs |act| on |page| and waits for rows whose range matches |range|;
// answers the action's timings and its list requests.
async function measure(page, act, range, { navigation = false } = {}) {
  const sent = [];
  const listen = (request) => {
    if (/webapi\/entry\.cgi/.test(request.url()) && requestFields(request).get('method') === 'list') sent.push(request);
  };
  page.on('request', listen);
  const shownBefore = navigation ? 0 : await page.evaluate(() => window.qumoShown.length);
  const clicksBefore = navigation ? 0 : await page.evaluate(() => window.qumoClicks.length);
  await act();
  const shown = await page.waitForFunction(([n, source]) => {
    const hit = window.qumoShown.slice(n).find((s) => new RegExp(source).test(s.range));
    return hit && hit.at;
  }, [shownBefore, range.source], { timeout: 60000 }).then((h) => h.jsonValue());
  await page.waitForTimeout(QUIET_MS);
  page.off('request', listen);
  const actedAt = navigation ? 0 : await page.evaluate((n) => window.qumoClicks[n], clicksBefore);
  // Each list request's Resource Timing entry: the one that started nearest
  // to it on the wall clock; its answer is the last to end before the rows.
  const entries = await page.evaluate(() => ({
    origin: performance.timeOrigin,
    all: performance.getEntriesByType('resource').filter((e) => /entry\.cgi/.test(e.name))
      .map((e) => ({ start: e.startTime, end: e.responseEnd })),
  }));
  const answers = [];
  for (const request of sent) {
    const started = request.timing().startTime - entries.origin;
    const nearest = entries.all.reduce((a, b) => (Math.abs(b.start - started) < Math.abs(a.start - started) ? b : a), { start: Infinity });
    if (nearest.end > 0 && nearest.end <= shown) answers.push(nearest);
  }
  const answer = answers.length ? answers.reduce((a, b) => (b.end > a.end ? b : a)) : { start: NaN, end: NaN };
  const keys = sent.map((r) => requestFields(r).toString());
  const duplicates = keys.filter((k, i) => keys.indexOf(k) !== i);
  return { toRows: shown - actedAt, request: answer.end - answer.start, answerToRows: shown - answer.end, lists: sent.length, duplicates };
}

async function round(browser, url, results) {
  const context = await browser.newContext(contextOptions());
  try {
    const page = await context.newPage();
    await page.addInitScript(recorder);
    results.first.push(await measure(page, () => page.goto(url), new RegExp(`^records 1–25 of ${count(RECORDS)}$`), { navigation: true }));
    results.next.push(await measure(page, () => page.click('#page-next'), new RegExp(`^records 26–50 of ${count(RECORDS)}$`)));
    results.last.push(await measure(page, () => page.click('#page-last'), new RegExp(`^records ${count(LAST_FIRST)}–${count(RECORDS)} of`)));
    await page.fill('#f-keyword', KEYWORD);
    results.keyword.push(await measure(page, () => page.click('#f-apply'), /^records 1–\d+ of /));
  } finally {
    await context.close();
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const ms = (x) => (Number.isNaN(x) ? '–' : String(Math.round(x)));

function line(name, runs) {
  const to = runs.map((r) => r.toRows);
  const request = runs.map((r) => r.request);
  const answer = runs.map((r) => r.answerToRows);
  const dup = runs.flatMap((r) => r.duplicates);
  return `| ${name} | ${ms(median(to))} | ${ms(Math.max(...to))} | ${ms(median(request))} | ${ms(median(answer))} | ${ms(Math.max(...answer))} ` +
    `| ${runs.map((r) => r.lists).join(', ')} | ${dup.length ? dup.join('; ') : 'none'} |`;
}

// The machine's load, as uptime shows it.
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const work = mkdtempSync(join(tmpdir(), 'qumo-console-timing-'));
let server;
let browser;
try {
  const lines = join(work, 'lines');
  execFileSync(BENCH, ['--case', 'generate', lines, String(RECORDS)]);
  server = await startServer({ prepare: (root) => execFileSync(BENCH, ['--case', 'import', lines], { env: { ...process.env, QUMO_ROOT: root } }) });
  browser = await launch();
  const results = { first: [], next: [], last: [], keyword: [] };
  const loadBefore = loadAverage();
  for (let i = 0; i < ROUNDS; i++) await round(browser, server.url, results);
  const cold = results.first.shift();
  console.log(`Console click to rows, ${count(RECORDS)} records, ${ROUNDS} rounds (median and worst, ms); ` +
    `load ${loadBefore} before, ${loadAverage()} after`);
  console.log('| action | action to rows | worst | list request, sent to answered | list answer to rows | worst | list requests per round | same page twice |');
  console.log('|---|---|---|---|---|---|---|---|');
  console.log(line('first page, first query after the import', [cold]));
  if (results.first.length) console.log(line('first page (page load to rows)', results.first));
  console.log(line('next page', results.next));
  console.log(line('last page', results.last));
  console.log(line(`keyword "${KEYWORD}"`, results.keyword));
} finally {
  if (browser) await browser.close();
  if (server) await server.stop();
  rmSync(work, { recursive: true, force: true });
}

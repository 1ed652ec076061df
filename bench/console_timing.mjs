// Click to rows in Chromium on a large log: the Log tab's first page (a
// page load), the next and the last page, and a typed keyword, each
// measured from the action to the rows drawn, and from the list answer
// to the rows drawn; and the list requests each action sent (one each).
//
// usage: node bench/console_timing.mjs [--records N] [--repeat R]
//   --records  the size of the log (default 1000000)
//   --repeat   runs of each action; the median is reported (default 5)
// Runs against the build in build/ (QUMO_BUILD_DIR), as tests/e2e do; needs
// tests/e2e's node modules (tests/e2e/run --only-prepare).
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { launch, openPage, requestFields } from '../tests/e2e/lib/browser.mjs';
import { startServer, tool } from '../tests/e2e/lib/server.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const RECORDS = option('--records', 1000000);
const REPEAT = option('--repeat', 5);
const WORDS = ['backup', 'replication', 'snapshot', 'retention', 'failover'];

function importFile() {
  const dir = mkdtempSync(join(tmpdir(), 'qumo-bench-console-'));
  const file = join(dir, 'lines.txt');
  const start = 1640995200;
  const lines = [];
  let state = 7;
  for (let i = 0; i < RECORDS; i++) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const when = start + Math.floor(i * (5 * 365 * 86400) / RECORDS);
    lines.push(`${1 + (state % 7 === 0 ? 2 : state % 5 === 0 ? 1 : 0)}\t${when}\tuser${state % 40}\t` +
      `${WORDS[state % 5]} of [lun-${state % 300}] finished after ${state % 900} s`);
  }
  writeFileSync(file, lines.join('\n') + '\n');
  return { dir, file };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const lines = importFile();
  const server = await startServer({ prepare: (root) => tool(root, ['log', 'import', lines.file]) });
  const browser = await launch();
  const { page } = await openPage(browser, { viewport: { width: 1280, height: 900 } });
  const results = {};
  let lists = [];
  let answeredAt = 0;
  page.on('request', (r) => {
    if (/entry\.cgi/.test(r.url()) && requestFields(r).get('method') === 'list') lists.push(requestFields(r));
  });
  page.on('response', (r) => {
    if (/entry\.cgi/.test(r.url()) && requestFields(r.request()).get('method') === 'list') answeredAt = Date.now();
  });
  const drawn = (text) => page.waitForFunction((t) => {
    const range = document.getElementById('page-range').textContent;
    return document.getElementById('log-table').getAttribute('aria-busy') === 'false' && range !== t &&
      /of [\d,]+$|^0 records$/.test(range);
  }, text, { polling: 'raf', timeout: 60000 });
  async function measure(name, action) {
    const click = [];
    const answer = [];
    for (let i = 0; i < REPEAT; i++) {
      const before = await action.setup();
      lists = [];
      const started = Date.now();
      await action.run();
      await drawn(before);
      const ended = Date.now();
      click.push(ended - started);
      answer.push(ended - answeredAt);
      if (lists.length !== 1) throw new Error(`${name}: ${lists.length} list requests for one action`);
    }
    results[name] = { clickToRowsMs: median(click), answerToRowsMs: median(answer), requests: 1 };
  }
  try {
    await measure('first page (load)', {
      setup: async () => '',
      run: () => page.goto(server.url),
    });
    await measure('next page', {
      setup: async () => {
        await page.goto(server.url);
        await drawn('');
        return page.textContent('#page-range');
      },
      run: () => page.click('#page-next-top'),
    });
    await measure('last page', {
      setup: async () => {
        await page.goto(server.url);
        await drawn('');
        return page.textContent('#page-range');
      },
      run: () => page.click('#page-last-top'),
    });
    await measure('keyword (Enter)', {
      setup: async () => {
        await page.goto(server.url);
        await drawn('');
        await page.fill('#f-keyword', 'lun-17]');
        return page.textContent('#page-range');
      },
      run: () => page.press('#f-keyword', 'Enter'),
    });
    console.log(JSON.stringify({ records: RECORDS, repeat: REPEAT, results }, null, 2));
  } finally {
    await browser.close();
    await server.stop();
    rmSync(lines.dir, { recursive: true, force: true });
  }
}

await main();

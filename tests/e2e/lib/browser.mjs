// Headless Chromium for the console tests: the system's chromium through
// playwright-core, pages whose script errors and web API answers are
// checked, and what a person sees of the log table.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import { chromium } from 'playwright-core';

import { checkAnswer, checkRequest, checkVia } from './openapi.mjs';
import { isRoot, TEST_LOGIN } from './server.mjs';

const CHROMIUM = process.env.QUMO_CHROMIUM || '/usr/bin/chromium';
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The parameters of a web API request, from its body or its query.
export function requestFields(request) {
  return request.method() === 'POST'
    ? new URLSearchParams(request.postData() || '')
    : new URL(request.url()).searchParams;
}

// Headless Chromium; |options| are added to Playwright's launch options.
export function launch(options = {}) {
  return chromium.launch({
    ...options,
    executablePath: CHROMIUM,
    // Playwright adds --headless, a fresh --user-data-dir and, without the
    // sandbox, --no-sandbox; the sandbox is given up only as root.
    chromiumSandbox: !isRoot,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// The options of a new browser context: the tests' viewport and zone, and
// the login that answers the server's prompt for one (that of TEST_LOGIN
// unless |options| gives httpCredentials).
export function contextOptions(options = {}) {
  return { viewport: { width: 1200, height: 640 }, timezoneId: 'UTC', httpCredentials: TEST_LOGIN, ...options };
}

// A page in a new context of |browser| (|options| as for newContext). Its
// script errors and the web API requests and answers that do not fit
// docs/openapi.yaml gather in |problems|, for the test to assert empty.
export async function openPage(browser, options = {}) {
  const context = await browser.newContext(contextOptions(options));
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const problems = [];
  // Leaving a page with unsaved edits asks; a test that navigates away agrees.
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'beforeunload') dialog.accept();
  });
  page.on('pageerror', (e) => problems.push('script error: ' + e.message));
  page.on('request', (request) => {
    if (!/\/webapi\/entry\.cgi/.test(request.url())) return;
    try {
      checkRequest(requestFields(request));
      checkVia(requestFields(request), request.method(), request.headers());
    } catch (e) {
      problems.push(e.message);
    }
  });
  page.on('response', async (response) => {
    const request = response.request();
    if (!/\/webapi\/entry\.cgi/.test(request.url())) return;
    if (!/application\/json/.test(response.headers()['content-type'] || '')) return;
    const fields = requestFields(request);
    try {
      checkAnswer(fields.get('api'), fields.get('method'), await response.json());
    } catch (e) {
      // A page that moved on, or a request it aborted, has no body to give
      // any more (Chromium says so in other words while a login is
      // answered for the page).
      if (!/No resource with given identifier|No data found for resource|Target closed|has been closed/.test(e.message)) {
        problems.push(e.message);
      }
    }
  });
  return { context, page, problems };
}

// The web API requests of |method| (a name, or a RegExp of names) that
// |page| sends while |action| runs, each as its parameters.
export async function requestsDuring(page, method, action) {
  const sent = [];
  const listen = (request) => {
    if (!/webapi\/entry\.cgi/.test(request.url())) return;
    const fields = requestFields(request);
    const name = fields.get('method');
    if (method instanceof RegExp ? method.test(name || '') : name === method) sent.push(fields);
  };
  page.on('request', listen);
  try {
    await action();
  } finally {
    page.off('request', listen);
  }
  return sent;
}

// The rows of the log table that a person sees: each row must have a size,
// lie inside the viewport once scrolled to, be neither hidden nor
// transparent, and be what is drawn at its cells' centres. Answers the cell
// texts as rendered; a row that is not seen throws, naming why.
export async function visibleRows(page) {
  return page.$$eval('#log-rows tr', (trs) => trs.map((tr, i) => {
    tr.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const box = tr.getBoundingClientRect();
    const why = [];
    if (box.width < 1 || box.height < 1) why.push('no size');
    if (box.top < -0.5 || box.left < -0.5 || box.bottom > innerHeight + 0.5 || box.right > innerWidth + 0.5) {
      why.push(`outside the viewport (${Math.round(box.left)},${Math.round(box.top)} to ${Math.round(box.right)},${Math.round(box.bottom)} of ${innerWidth}x${innerHeight})`);
    }
    if (!tr.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) why.push('hidden');
    const cells = [...tr.querySelectorAll('td')];
    for (const td of cells) {
      const r = td.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !td.contains(hit)) why.push('covered');
      let node = td;
      while (node) {
        if (Number(getComputedStyle(node).opacity) < 0.5) why.push('faded');
        node = node.parentElement;
      }
    }
    if (why.length) throw new Error(`row ${i + 1} is not visible: ${[...new Set(why)].join(', ')}`);
    return cells.map((td) => td.innerText.replace(/\n$/, ''));
  }));
}

// The accessibility violations axe-core finds on the page as it is.
export async function axeViolations(page) {
  // Evaluated scripts are not held to the page's content security policy.
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join('; ')})`);
}

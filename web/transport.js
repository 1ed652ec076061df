// The console's transport: the appliance's web API at /webapi/entry.cgi and
// its read-only views. It knows nothing of the page; a failure comes back as
// one of the error types below, named for the layer that failed, for
// messages.js to put in words. Every call takes an AbortSignal, so that a
// request nobody waits for any more is stopped.

export const LOG_API = 'QUMO.DisasterRecovery.Log';
export const RETENTION_API = 'QUMO.DisasterRecovery.Retention';

const ENTRY = 'webapi/entry.cgi';
// The plug-in's description, the file the host reads beside the plug-in:
// {apis: {API: {METHOD: {verbs, changes, bounded}}}}.
const DESCRIPTION = 'QUMO.DisasterRecovery.json';
const REGISTRY = 'appliance/registry.cgi';
const ZONES = 'appliance/zones.cgi';
const PREVIEW = 'appliance/preview.cgi';
const RUNS = 'appliance/runs.cgi';
const HISTOGRAM = 'appliance/histogram.cgi';

// The methods that change something, as the description says, are taken
// only by POST with this header, which no form, link or image of another
// site can send.
export const INTENT_HEADER = 'X-Qumo-Intent';

// The server could not be reached at all: no connection, or it broke off.
export class UnreachableError extends Error {
  constructor(what) {
    super(what + ' cannot be reached');
    this.what = what;
  }
}

// The server answered with an HTTP status that is no answer of the web API
// (a refusal of the web server itself, or a failed program). |detail| is
// what the server said about it, for the "Details" disclosure.
export class HttpError extends Error {
  constructor(status, what, detail = '') {
    super(what + ' answered HTTP ' + status);
    this.status = status;
    this.what = what;
    this.detail = detail;
  }
}

// An answer came, but not in a form the console knows.
export class FormatError extends Error {
  constructor(what, detail = '') {
    super(what + ' answered in an unknown form');
    this.what = what;
    this.detail = detail;
  }
}

// The web API answered with an error code: a host code (below 1000) or one
// of the method's own.
export class ApiError extends Error {
  constructor(code, method, api, status = 200) {
    super('error ' + code);
    this.code = code;
    this.method = method;
    this.api = api;
    this.status = status;
  }
}

export function isAbort(e) {
  return Boolean(e) && e.name === 'AbortError';
}

// The host types a value as JSON when it is one complete JSON text, so each
// value is sent with its type spelled out: strings as JSON strings (a share
// named 2024 stays a string), whole numbers as JSON integers.
function encodeValue(name, value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (Number.isSafeInteger(value)) return String(value);
  throw new TypeError('the parameter ' + name + ' is neither a text nor a whole number');
}

function encodeValues(params, into = new URLSearchParams()) {
  for (const [name, value] of Object.entries(params || {})) into.set(name, encodeValue(name, value));
  return into;
}

export function encodeParams(api, method, params) {
  const body = new URLSearchParams();
  body.set('api', api);
  body.set('version', '1');
  body.set('method', method);
  return encodeValues(params, body);
}

// Whether |description| (the parsed description) says that |method| of
// |api| changes state.
export function changesState(description, api, method) {
  const apis = description && description.apis;
  const methods = apis && Object.hasOwn(apis, api) ? apis[api] : null;
  return Boolean(methods && Object.hasOwn(methods, method) && methods[method].changes === true);
}

// The fetch options of a web API call, |description| the plug-in's. Every
// call goes as a form POST: a keyword of any length fits a body where the
// web server refuses a long query string (HTTP 431), and the web server
// stops the program of a request whose client went away only while the
// request has a body, so an aborted list or export frees the appliance at
// once.
export function entryRequest(api, method, params, signal, description) {
  const headers = { 'Content-Type': 'application/x-www-form-urlencoded' };
  if (changesState(description, api, method)) headers[INTENT_HEADER] = 'change';
  return {
    url: ENTRY,
    init: {
      method: 'POST', headers, body: encodeParams(api, method, params).toString(), signal, cache: 'no-store',
    },
  };
}

async function send(url, init, what) {
  try {
    return await fetch(url, Object.assign({ cache: 'no-store' }, init));
  } catch (e) {
    if (isAbort(e)) throw e;
    throw new UnreachableError(what);
  }
}

async function readText(response, what) {
  try {
    return await response.text();
  } catch (e) {
    if (isAbort(e)) throw e;
    throw new UnreachableError(what);
  }
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The web API's own answer in |body|, or null when it is not one.
function webApiAnswer(body) {
  return body && typeof body === 'object' && typeof body.success === 'boolean' ? body : null;
}

// The error of a response that is no success: a web API error answer (the
// host answers some with an HTTP status of its own, 403 or 405), else the
// HTTP status with what the server said.
export function failureOf(status, text, what, api, method) {
  const answer = webApiAnswer(parseJson(text));
  if (answer && !answer.success) return apiErrorOf(answer, api, method, status);
  const view = parseJson(text);
  const detail = view && typeof view.error === 'string' ? view.error : text.trim().slice(0, 500);
  return new HttpError(status, what, detail);
}

function apiErrorOf(answer, api, method, status) {
  const code = answer.error && Number.isInteger(answer.error.code) ? answer.error.code : 0;
  return new ApiError(code, method, api, status);
}

// The web API's answer to |text| of a call that came back with HTTP 200.
export function answerData(text, api, method) {
  const answer = webApiAnswer(parseJson(text));
  if (!answer) throw new FormatError('the web API', text.trim().slice(0, 500));
  if (!answer.success) throw apiErrorOf(answer, api, method, 200);
  return answer.data;
}

// The plug-in's description, read once for the page; a failed read is
// tried again by the next call. No call's signal stops it, since others
// may wait for it too.
let descriptionRead = null;
function readDescription() {
  if (!descriptionRead) {
    descriptionRead = (async () => {
      const response = await send(DESCRIPTION, {}, 'the web API');
      const text = await readText(response, 'the web API');
      if (!response.ok) throw failureOf(response.status, text, 'the web API');
      const description = parseJson(text);
      if (!description || typeof description.apis !== 'object') {
        throw new FormatError('the web API', text.trim().slice(0, 500));
      }
      return description;
    })();
    descriptionRead.catch(() => { descriptionRead = null; });
  }
  return descriptionRead;
}

// Calls |method| of |api| (version 1) and answers its data.
export async function request(api, method, params, { signal } = {}) {
  const { url, init } = entryRequest(api, method, params, signal, await readDescription());
  const response = await send(url, init, 'the web API');
  const text = await readText(response, 'the web API');
  if (!response.ok) throw failureOf(response.status, text, 'the web API', api, method);
  return answerData(text, api, method);
}

// Starts an export of the log; answers the response of a download, or
// throws what the appliance answered instead (a JSON answer is always a
// failure: an export that worked answers its document).
export async function startExport(params, { signal } = {}) {
  const { url, init } = entryRequest(LOG_API, 'export', params, signal, await readDescription());
  const response = await send(url, init, 'the web API');
  const type = response.headers.get('Content-Type') || '';
  if (!response.ok || /^application\/json/i.test(type)) {
    const text = await readText(response, 'the web API');
    if (!response.ok) throw failureOf(response.status, text, 'the web API', LOG_API, 'export');
    answerData(text, LOG_API, 'export');
    throw new FormatError('the web API', text.trim().slice(0, 500));
  }
  return response;
}

// The parsed JSON of a read-only view; |what| names it in a failure.
async function fetchView(url, what, signal) {
  const response = await send(url, { signal }, what);
  const text = await readText(response, what);
  if (!response.ok) throw failureOf(response.status, text, what);
  const data = parseJson(text);
  if (data === undefined) throw new FormatError(what, text.trim().slice(0, 500));
  return data;
}

// The registered targets and snapshot limit of each kind, and the
// appliance's time zone.
export function readRegistry({ signal } = {}) {
  return fetchView(REGISTRY, 'the target list', signal);
}

// The machine's time zones with their offsets now: [{name, offset,
// utcOffset, abbrev}].
export async function readZones({ signal } = {}) {
  const data = await fetchView(ZONES, 'the time zone list', signal);
  return Array.isArray(data && data.zones)
    ? data.zones.filter((z) => z && typeof z.name === 'string' && typeof z.utcOffset === 'string')
    : [];
}

// The appliance's check of the zone text |posixTz|, as its store and its
// preview check it: {posixTz, usable, why} (|why| the sentence of a
// refusal). In a usable zone, |times| may ask for the times of local times
// ("YYYY-MM-DD HH:MM:SS"): |from| (the first second at or after it) and
// |to| (the last second at or before it), and the local time of |time|
// (epoch seconds), answered as members of the same names and "local".
export function checkZone(posixTz, times = {}, { signal } = {}) {
  return fetchView(ZONES + '?' + encodeValues({ posixTz, ...times }).toString(), 'the time zone check', signal);
}

// What a retention policy, not stored yet, would keep of a target's
// snapshots, what saving it would do, and the target's last recorded run.
// |params| holds "type", "name", the six counts, "posixTz" and optionally
// "policyType", typed as the web API takes them.
export function readPreview(params, { signal } = {}) {
  return fetchView(PREVIEW + '?' + encodeValues(params).toString(), 'the snapshot preview', signal);
}

// The recorded retention runs of a target, newest first, and the zone of
// their local times: {zone, runs}.
export async function readRuns({ type, name }, { signal } = {}) {
  const data = await fetchView(RUNS + '?' + encodeValues({ type, name }).toString(), 'the run history', signal);
  if (!data || !Array.isArray(data.runs) || typeof data.zone !== 'string') {
    throw new FormatError('the run history', JSON.stringify(data).slice(0, 500));
  }
  return { zone: data.zone, runs: data.runs };
}

// The records of the log counted by time bucket and level: |params| holds
// "from" and "to" (epoch seconds, either may be left out), "loglevel" and
// "buckets". Answers {from, to, width, levels, buckets: [{from, to, info,
// warn, error}]}.
export async function readHistogram(params, { signal } = {}) {
  const data = await fetchView(HISTOGRAM + '?' + encodeValues(params).toString(), 'the log histogram', signal);
  if (!data || !Array.isArray(data.buckets) || !data.buckets.every((b) => b && Number.isSafeInteger(b.from) &&
    Number.isSafeInteger(b.to) && ['info', 'warn', 'error'].every((k) => Number.isSafeInteger(b[k])))) {
    throw new FormatError('the log histogram', JSON.stringify(data).slice(0, 500));
  }
  return data;
}

const RUN_NOW = 'appliance/run.cgi';

// Run now: the stored policy of the target |type| |name| applied at once,
// a change sent as every change is (POST, the intent header, the login);
// answers {type, name, run}, the run's record.
export async function runNow({ type, name }, { signal } = {}) {
  const what = 'the retention run';
  const response = await send(RUN_NOW, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', [INTENT_HEADER]: 'change' },
    body: encodeValues({ type, name }).toString(),
    signal,
  }, what);
  const text = await readText(response, what);
  if (!response.ok) throw failureOf(response.status, text, what);
  const data = parseJson(text);
  if (!data || typeof data.run !== 'object') throw new FormatError(what, text.trim().slice(0, 500));
  return data;
}

// Every registered target at a glance: {timeZone, time, nextRun, targets:
// [{type, name, limit, snapshots, policyStored, policy, posixTz, lastRun,
// scheduled}]}.
export async function readOverview({ signal } = {}) {
  const data = await fetchView('appliance/overview.cgi', 'the overview of the targets', signal);
  if (!data || !Array.isArray(data.targets)) {
    throw new FormatError('the overview of the targets', JSON.stringify(data).slice(0, 500));
  }
  return data;
}

// The console's transport: the appliance's web API at /webapi/entry.cgi and
// its read-only views. It knows nothing of the page; failures come
// back as the two error types below for the page to explain.

export const LOG_API = 'QUMO.DisasterRecovery.Log';
export const RETENTION_API = 'QUMO.DisasterRecovery.Retention';

const ENTRY = 'webapi/entry.cgi';
const REGISTRY = 'appliance/registry.cgi';
const ZONES = 'appliance/zones.cgi';
const PREVIEW = 'appliance/preview.cgi';

// The web API answered with an error code.
export class ApiError extends Error {
  constructor(code, method) {
    super('error ' + code);
    this.code = code;
    this.method = method;
  }
}

// No usable answer came back: no connection, an HTTP failure, or not JSON.
export class UnreachableError extends Error {}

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

function encodeParams(api, method, params) {
  const body = new URLSearchParams();
  body.set('api', api);
  body.set('version', '1');
  body.set('method', method);
  return encodeValues(params, body);
}

// The parsed JSON answer of |url|; |what| names it in a failure.
async function fetchJson(url, init, what) {
  let response;
  try {
    response = await fetch(url, Object.assign({ cache: 'no-store' }, init));
  } catch {
    throw new UnreachableError('no connection to the server');
  }
  if (!response.ok) {
    // The read-only views say why in {"error": TEXT}.
    const why = await response.json().then(
      (body) => (body && typeof body.error === 'string' ? ': ' + body.error : ''), () => '');
    throw new UnreachableError(what + ' answered HTTP ' + response.status + why);
  }
  try {
    return await response.json();
  } catch {
    throw new UnreachableError(what + ' did not answer with JSON');
  }
}

// Calls |method| of |api| (version 1) and answers its data; |post| sends
// the parameters as a form body with the header that marks a change, as
// the methods that change something must be sent.
export async function request(api, method, params, post = false) {
  const body = encodeParams(api, method, params).toString();
  const answer = post
    ? await fetchJson(ENTRY, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Qumo-Intent': 'change' },
      body,
    }, 'the web API')
    : await fetchJson(ENTRY + '?' + body, {}, 'the web API');
  if (!answer || typeof answer !== 'object' || typeof answer.success !== 'boolean') {
    throw new UnreachableError('the web API answered in an unknown form');
  }
  if (!answer.success) {
    const code = answer.error && Number.isInteger(answer.error.code) ? answer.error.code : 0;
    throw new ApiError(code, method);
  }
  return answer.data;
}

export function exportUrl(params) {
  return ENTRY + '?' + encodeParams(LOG_API, 'export', params).toString();
}

// The registered targets and snapshot limit of each kind, and the
// appliance's time zone.
export function readRegistry() {
  return fetchJson(REGISTRY, {}, 'the target list');
}

// The machine's time zones: [{name, posixTz}].
export async function readZones() {
  const data = await fetchJson(ZONES, {}, 'the time zone list');
  return Array.isArray(data && data.zones)
    ? data.zones.filter((z) => z && typeof z.name === 'string' && typeof z.posixTz === 'string')
    : [];
}

// What a retention policy, not stored yet, would keep of a target's
// snapshots, and the target's last recorded run. |params| holds "type",
// "name", the six counts and "posixTz", typed as the web API takes them.
export function readPreview(params) {
  return fetchJson(PREVIEW + '?' + encodeValues(params).toString(), {}, 'the snapshot preview');
}

// HTTP through curl, as a user of the web API would send it, logged in.
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

import { CHANGES, checkAnswer } from './openapi.mjs';
import { loginFor } from './server.mjs';

const run = promisify(execFile);

// The methods that change state are sent by POST with this header.
export { CHANGES };
export const INTENT = 'X-Qumo-Intent: change';

// curl's configuration lines for |login|, given on its standard input so
// that no password shows in a process list.
export function curlLogin(login) {
  const quoted = (text) => '"' + text.replace(/[\\"]/g, '\\$&') + '"';
  return login ? `user = ${quoted(login.username + ':' + login.password)}\n` : '';
}

// curl's arguments for one request, as curl() and startRequest() send it;
// the login comes on standard input. |method| is an HTTP method other than
// GET and POST, or undefined.
function curlArgs(url, body, extraHeaders, method) {
  const args = ['-sS', '-i', '--max-time', '120', '--noproxy', '*', '--config', '-'];
  for (const header of extraHeaders) args.push('-H', header);
  if (method === 'HEAD') args.push('--head');
  else if (method) args.push('-X', method);
  if (body !== undefined) {
    args.push('-H', 'Content-Type: application/x-www-form-urlencoded', '--data-binary', body);
  }
  args.push(url);
  return args;
}

// A web API request through GET or POST whose client can leave before the
// answer comes: the curl process sending it, which leave() ends (its
// connection closes with it) and which resolves |ended| when it is gone.
export function startRequest(server, via, api, method, params = {}) {
  const fields = form({ api, version: 1, method, ...params });
  const headers = via === 'POST' && CHANGES.has(method) ? [INTENT] : [];
  const child = via === 'POST'
    ? spawn('curl', curlArgs(server.entry, fields, headers), { stdio: ['pipe', 'ignore', 'ignore'] })
    : spawn('curl', curlArgs(server.entry + '?' + fields, undefined, []), { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(curlLogin(loginFor(server.entry)));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return { ended, leave: () => child.kill('SIGKILL') };
}

// One request; |body| (a string) makes it a form POST; |headers| are added
// header lines. It logs in as the server at |url| wants, or as |login|
// (null: without a login), and is sent by |method| when given (HEAD, PUT,
// ...). Answers the status, the header fields (names in lower case, the
// last value of each) and the body as a Buffer.
export async function curl(url, body, extraHeaders = [], { login = loginFor(url), method } = {}) {
  const child = run('curl', curlArgs(url, body, extraHeaders, method),
    { encoding: 'buffer', maxBuffer: 64 << 20 });
  child.child.stdin.end(curlLogin(login));
  const { stdout } = await child;
  const end = stdout.indexOf('\r\n\r\n');
  if (end < 0) throw new Error('no header block in the answer of ' + url);
  const head = stdout.subarray(0, end).toString('latin1').split('\r\n');
  const status = Number(/^HTTP\/[\d.]+ (\d+)/.exec(head[0])?.[1]);
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status, headers, raw: head, body: stdout.subarray(end + 4) };
}

// The form encoding of |params|; every value is sent as the text given, so
// a case decides itself whether it sends JSON ('"Share"', '10') or plain text.
export function form(params) {
  return Object.entries(params)
    .map(([name, value]) => encodeURIComponent(name) + '=' + encodeURIComponent(String(value)))
    .join('&');
}

// The JSON answer in |response| to |method| of |api|, checked against the
// web API's description.
export function answerOf(response, api, method) {
  const text = response.body.toString('utf8');
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new Error(`${method}: not JSON: ${text}`);
  }
  checkAnswer(api, method, answer);
  return answer;
}

// A web API request through GET or POST (a change by POST with the intent
// header, as the console sends it); answers the parsed JSON answer and the
// raw response.
export async function call(server, via, api, method, params = {}) {
  const fields = form({ api, version: 1, method, ...params });
  const response = via === 'POST'
    ? await curl(server.entry, fields, CHANGES.has(method) ? [INTENT] : [])
    : await curl(server.entry + '?' + fields);
  if (response.status !== 200) {
    throw new Error(`${via} ${method}: HTTP ${response.status}`);
  }
  return { answer: answerOf(response, api, method), response };
}

export const LOG = 'QUMO.DisasterRecovery.Log';
export const RETENTION = 'QUMO.DisasterRecovery.Retention';
export const str = (text) => JSON.stringify(text);

// The console's words for numbers, sizes and failures. No page access here,
// so that it can be tested outside the browser.
//
// A failure is told by the layer that failed: the server not reached, the
// web server refusing the request (an HTTP status), the host of the web API
// (its codes below 1000) or the method itself (its codes from 1001). The
// sentence says what happened and what to do; what the appliance said
// about it (codes, files and lines) goes to the detail, which the page
// keeps behind a "Details" disclosure.
import { ApiError, FormatError, HttpError, UnreachableError } from './transport.js';

const numberFormat = new Intl.NumberFormat('en-US');
export const formatCount = (n) => numberFormat.format(n);

// A byte count in the units people read: 999 bytes, 1.2 MB, 214 MB.
export function formatBytes(n) {
  if (n < 1000) return formatCount(n) + (n === 1 ? ' byte' : ' bytes');
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = n / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = value < 10 ? 1 : 0;
  return value.toFixed(digits) + ' ' + units[unit];
}

export const KIND_WORDS = { Share: 'shared folder', Lun: 'iSCSI LUN', Volume: 'volume' };

// The host's answers, below the module's own codes.
export const HOST_ERRORS = {
  101: 'the request did not say which API, version and method it is for',
  102: 'the appliance does not offer this API',
  103: 'the API has no such method',
  104: 'the appliance does not offer this version of the API',
  105: 'the appliance failed while handling the request',
  106: 'the appliance gave no answer to the request',
  107: 'the disaster-recovery module of the appliance could not be loaded',
  108: 'the appliance could not read the request',
  109: 'the request is larger than the appliance accepts',
  110: 'the appliance is busy with other log requests',
  111: 'the appliance takes changes only by POST, and the console sent this one otherwise',
  112: 'the appliance takes changes only from its own console, and this request did not say it came from there',
  113: 'the records that match would take more memory than the appliance allows for one request; narrow the filter',
};

// The web server's own refusals, by HTTP status.
const HTTP_SENTENCES = {
  400: 'The web server refused the request as malformed (HTTP 400).',
  401: 'You are not signed in to the appliance: the sign-in was cancelled or refused. ' +
    'Reload the page and sign in with the console\'s account (HTTP 401).',
  403: 'The web server refused the request (HTTP 403); it takes requests only from this console, ' +
    'at the address the server was started on.',
  404: 'The web server does not have what the console asked for (HTTP 404); ' +
    'the console and the server may be of different versions.',
  405: 'The web server does not take this kind of request here (HTTP 405).',
  413: 'The request is too large for the web server (HTTP 413); shorten the keyword.',
  414: 'The request\'s address is too long for the web server (HTTP 414); shorten the keyword.',
  431: 'The request is too large for the web server (HTTP 431); shorten the keyword.',
  502: 'The web server could not reach the appliance\'s program (HTTP 502).',
  503: 'The web server is overloaded or not ready (HTTP 503); try again in a moment.',
  504: 'The appliance took too long to answer and the web server gave up (HTTP 504).',
};

function httpSentence(e) {
  if (HTTP_SENTENCES[e.status]) return HTTP_SENTENCES[e.status];
  if (e.status >= 500) return 'The server failed while answering (HTTP ' + e.status + ').';
  return 'The web server refused the request (HTTP ' + e.status + ').';
}

// What a failed module method means, by method and code.
function moduleSentence(e, what, context) {
  switch (e.method + ' ' + e.code) {
    case 'list 1002':
    case 'export 1002':
      return 'The appliance cannot read its log store, so no record can be shown; ' +
        'the records are not lost by this (error 1002).';
    case 'clear 1003':
      return 'The appliance could not clear its log store; every record is still there (error 1003).';
    case 'get 1002':
      return 'The stored retention policy of ' + what + ' cannot be read (error 1002).';
    case 'get_timezone 1002':
      return 'The stored time zone of ' + what + ' cannot be read (error 1002).';
    case 'set_timezone 1003':
      return 'The appliance could not store the time zone (error 1003).';
    case 'set 1003':
      if (context && Number.isFinite(context.sum) && Number.isFinite(context.limit) && context.sum > context.limit) {
        return 'The policy was not saved: its hourly, daily, weekly, monthly and yearly counts add up to ' +
          formatCount(context.sum) + ', more than the snapshot limit of ' + formatCount(context.limit) +
          ' for ' + what + ' (error 1003).';
      }
      return 'The policy was not saved: it exceeds the snapshot limit of ' + what +
        ', or the appliance could not store it (error 1003).';
    default:
      if (e.code === 1001) {
        return 'The appliance refused the request: a value is missing or is not of the right type (error 1001).';
      }
      return 'The appliance answered with an error the console does not know (error ' + e.code + ').';
  }
}

function apiDetail(e) {
  const who = [e.api, e.method].filter(Boolean).join(' ');
  return (who ? who + ' answered' : 'The web API answered') + ' {"success":false,"error":{"code":' + e.code + '}}' +
    (e.status && e.status !== 200 ? ' with HTTP ' + e.status : '') + '.';
}

const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// What to tell about the failure |e|: { text, detail, retry }. |text| is
// the sentence, |detail| what the appliance said (empty when nothing),
// |retry| whether trying the same again may work. |context| adds what the
// console knows about the request: the kind of target, the counts' sum
// and the limit.
export function errorSentence(e, context = {}) {
  if (e instanceof UnreachableError) {
    return {
      text: 'The console\'s server cannot be reached. Check that it is running and that this computer ' +
        'can reach it, then retry.',
      detail: capital(e.message) + '.',
      retry: true,
    };
  }
  if (e instanceof HttpError) {
    const detail = [capital(e.message) + '.', e.detail].filter(Boolean).join(' ');
    // A failure of the server may pass; a refusal stays until the request changes.
    return { text: httpSentence(e), detail, retry: e.status >= 500 };
  }
  if (e instanceof FormatError) {
    return {
      text: 'The appliance answered in a form the console does not know; the console and the appliance ' +
        'may be of different versions.',
      detail: [capital(e.message) + '.', e.detail].filter(Boolean).join(' '),
      retry: false,
    };
  }
  if (!(e instanceof ApiError)) {
    return { text: 'Something went wrong in the console.', detail: String(e && e.message), retry: false };
  }
  if (e.code < 1000) {
    const why = HOST_ERRORS[e.code] || 'the appliance\'s web API failed';
    const more = e.code === 110 ? '; try again in a moment' : '';
    return {
      text: 'The request failed because ' + why + more + ' (error ' + e.code + ').',
      detail: apiDetail(e),
      retry: e.code === 110,
    };
  }
  const what = context.kind && KIND_WORDS[context.kind] ? 'this ' + KIND_WORDS[context.kind] : 'this target';
  return { text: moduleSentence(e, what, context), detail: apiDetail(e), retry: false };
}


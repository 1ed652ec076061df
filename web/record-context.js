// A record of the log with its context (#record in index.html): the whole
// record, its time in the appliance's zone and in UTC, the records around
// it (a link to them too), the record as one line of text to copy, and a
// search for its user or for a target its event names.
import * as appliance from './appliance.js';
import * as store from './store.js';
import { defaultView, LEVELS, viewUrl } from './view.js';

const $ = (id) => document.getElementById(id);
const LEVEL_OF_KEY = Object.fromEntries(LEVELS.map((l) => [l.key, l]));
// "Around it": this many minutes before and after its time.
export const AROUND_MINUTES = 5;

let shownRecord = null;

// The targets an event names, in its brackets: "Snapshot of LUN [lun-db01]".
export function targetsOf(event) {
  return [...new Set([...String(event).matchAll(/\[([^\][]+)\]/g)].map((m) => m[1]))];
}

// "2027/01/03 22:01:05" moved by |seconds| on the clock of its zone, as a
// From or To of the view ("2027-01-03T22:06:05").
function shiftedBound(time, seconds) {
  const [date, clock] = time.split(' ');
  const ms = Date.parse(date.replace(/\//g, '-') + 'T' + clock + 'Z') + seconds * 1000;
  return new Date(ms).toISOString().slice(0, 19);
}

// The view of the records around |record|: its period, every other
// filter cleared, newest first.
function aroundView(record) {
  const d = defaultView();
  return {
    keyword: d.keyword, levels: d.levels, range: '', sortBy: 'time', sortDir: 'DESC', size: store.view().size,
    from: shiftedBound(record.time, -AROUND_MINUTES * 60), to: shiftedBound(record.time, AROUND_MINUTES * 60),
    page: 1, live: false,
  };
}

function recordLine(record, zoneLabel) {
  const level = LEVEL_OF_KEY[record.level] || LEVEL_OF_KEY.info;
  return record.time + ' ' + zoneLabel + ' ' + level.word + ' ' + record.user + ': ' + record.event;
}

function say(text) {
  $('rc-status').textContent = text;
}

function searchFor(text) {
  $('record').close();
  store.navigate({ keyword: text, page: 1 });
}

// Its time in UTC, counted by the appliance's zone reader from its local
// time (the first such second where the clock repeats an hour).
async function showUtc(record, zone) {
  $('rc-utc').textContent = '…';
  try {
    if (zone.failure) throw zone.failure;
    const answer = await appliance.zoneTimes(zone, { from: record.time.replace(/\//g, '-') });
    if (shownRecord !== record) return;
    const iso = new Date(answer.from * 1000).toISOString();
    $('rc-utc').textContent = iso.slice(0, 19).replace(/-/g, '/').replace('T', ' ') + ' UTC';
  } catch {
    if (shownRecord === record) $('rc-utc').textContent = 'cannot be counted: the appliance\'s time zone was not read';
  }
}

export async function showRecord(record) {
  shownRecord = record;
  const zone = await appliance.zone();
  const label = zone.failure ? 'zone unknown' : zone.label;
  const level = LEVEL_OF_KEY[record.level] || LEVEL_OF_KEY.info;
  $('rc-time').textContent = record.time + ' ' + label;
  $('rc-level').textContent = level.word;
  $('rc-user').textContent = record.user;
  $('rc-user').setAttribute('aria-label', 'Search for the user ' + record.user);
  $('rc-event').textContent = record.event;
  const targets = targetsOf(record.event);
  $('rc-targets').replaceChildren(...targets.map((name) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link';
    button.textContent = name;
    button.setAttribute('aria-label', 'Search for ' + name);
    button.addEventListener('click', () => searchFor(name));
    return button;
  }));
  $('rc-targets-line').hidden = targets.length === 0;
  $('rc-line').textContent = recordLine(record, label);
  $('rc-link').href = viewUrl(Object.assign(defaultView(), aroundView(record)), location.pathname);
  say('');
  if (!$('record').open) $('record').showModal();
  $('rc-close').focus();
  showUtc(record, zone);
}

async function copyLine() {
  const line = $('rc-line').textContent;
  try {
    await navigator.clipboard.writeText(line);
    say('Copied the record as a line of text.');
  } catch {
    const range = document.createRange();
    range.selectNodeContents($('rc-line'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    say('The browser did not let the console copy; the line is selected to copy by hand.');
  }
}

export function bindRecordContext() {
  $('rc-close').addEventListener('click', () => $('record').close());
  $('rc-user').addEventListener('click', () => searchFor(shownRecord.user));
  $('rc-around').addEventListener('click', () => {
    $('record').close();
    store.navigate(aroundView(shownRecord));
  });
  $('rc-copy').addEventListener('click', () => copyLine());
}

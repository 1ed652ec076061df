// Time zones for the console: the appliance's calendar days as epoch
// seconds, whatever zone the browser is in, and the check of POSIX TZ texts.
// No page access here, so that it can be tested outside the browser.
//
// The appliance's zone is what its TZ holds (or the zone /etc/localtime
// names): a zone name, which the browser's Intl knows, or a POSIX TZ text
// such as "CET-1CEST,M3.5.0,M10.5.0/3", which Intl cannot take and which is
// computed here from its rules. A zone that is neither counts as UTC, as the
// C library does with a TZ it cannot read.

const NAME = /^(?:[A-Za-z]{3,}|<[A-Za-z0-9+-]{3,}>)/;
const OFFSET = /^([+-]?)(\d{1,3})(?::(\d{1,2})(?::(\d{1,2}))?)?/;

function readName(state) {
  const m = NAME.exec(state.text.slice(state.at));
  if (!m) return null;
  state.at += m[0].length;
  return m[0];
}

// [+-]hh[:mm[:ss]] in seconds, hours up to |maxHours|; null when malformed.
function readOffset(state, maxHours) {
  const m = OFFSET.exec(state.text.slice(state.at));
  if (!m) return null;
  const hours = Number(m[2]);
  const minutes = m[3] === undefined ? 0 : Number(m[3]);
  const seconds = m[4] === undefined ? 0 : Number(m[4]);
  if (hours > maxHours || minutes > 59 || seconds > 59) return null;
  state.at += m[0].length;
  return (m[1] === '-' ? -1 : 1) * (hours * 3600 + minutes * 60 + seconds);
}

// A change rule: Jn (day 1 to 365, no leap day), n (day 0 to 365) or
// Mm.w.d (month, week 1 to 5 with 5 the last, weekday 0 Sunday), and its
// local time, 02:00 unless given.
function readRule(state) {
  const rest = state.text.slice(state.at);
  let m;
  let rule;
  if ((m = /^J(\d{1,3})/.exec(rest))) {
    const day = Number(m[1]);
    if (day < 1 || day > 365) return null;
    rule = { kind: 'julian', day };
  } else if ((m = /^M(\d{1,2})\.(\d)\.(\d)/.exec(rest))) {
    const month = Number(m[1]);
    const week = Number(m[2]);
    const weekday = Number(m[3]);
    if (month < 1 || month > 12 || week < 1 || week > 5 || weekday > 6) return null;
    rule = { kind: 'month', month, week, weekday };
  } else if ((m = /^(\d{1,3})/.exec(rest))) {
    const day = Number(m[1]);
    if (day > 365) return null;
    rule = { kind: 'day', day };
  } else {
    return null;
  }
  state.at += m[0].length;
  rule.time = 7200;
  if (state.text[state.at] === '/') {
    state.at += 1;
    const time = readOffset(state, 167);
    if (time === null) return null;
    rule.time = time;
  }
  return rule;
}

// The parts of a POSIX TZ text, or null when it is not one. Offsets are
// seconds east of UTC (the text counts them west).
export function parsePosixTz(text) {
  if (typeof text !== 'string') return null;
  const state = { text, at: 0 };
  const stdName = readName(state);
  if (stdName === null) return null;
  const stdWest = readOffset(state, 24);
  if (stdWest === null) return null;
  const zone = { stdName, std: -stdWest, dst: null };
  if (state.at === text.length) return zone;
  const dstName = readName(state);
  if (dstName === null) return null;
  let dstWest = stdWest - 3600;
  if (state.at < text.length && text[state.at] !== ',') {
    dstWest = readOffset(state, 24);
    if (dstWest === null) return null;
  }
  // Without rules the C library takes the United States' ones.
  let start = { kind: 'month', month: 3, week: 2, weekday: 0, time: 7200 };
  let end = { kind: 'month', month: 11, week: 1, weekday: 0, time: 7200 };
  if (state.at < text.length) {
    if (text[state.at] !== ',') return null;
    state.at += 1;
    start = readRule(state);
    if (start === null || text[state.at] !== ',') return null;
    state.at += 1;
    end = readRule(state);
    if (end === null || state.at !== text.length) return null;
  }
  zone.dst = { name: dstName, offset: -dstWest, start, end };
  return zone;
}

export function isPosixTz(text) {
  return parsePosixTz(text) !== null;
}

const DAY = 86400;

function isLeap(year) {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

// Seconds from 1 January 00:00 of |year| to the day the rule names.
function ruleDay(rule, year) {
  if (rule.kind === 'julian') {
    return (rule.day - 1 + (isLeap(year) && rule.day >= 60 ? 1 : 0)) * DAY;
  }
  if (rule.kind === 'day') return rule.day * DAY;
  const yearStart = Date.UTC(year, 0, 1) / 1000;
  const monthStart = Date.UTC(year, rule.month - 1, 1) / 1000;
  const firstWeekday = new Date(monthStart * 1000).getUTCDay();
  let day = 1 + ((rule.weekday - firstWeekday + 7) % 7) + (rule.week - 1) * 7;
  const monthDays = new Date(Date.UTC(year, rule.month, 0)).getUTCDate();
  while (day > monthDays) day -= 7;
  return monthStart - yearStart + (day - 1) * DAY;
}

// Seconds east of UTC in force at |epoch| under a parsed POSIX TZ.
function posixOffsetAt(zone, epoch) {
  if (!zone.dst) return zone.std;
  const year = new Date((epoch + zone.std) * 1000).getUTCFullYear();
  const yearStart = Date.UTC(year, 0, 1) / 1000;
  // The start is given in standard time, the end in summer time.
  const start = yearStart + ruleDay(zone.dst.start, year) + zone.dst.start.time - zone.std;
  const end = yearStart + ruleDay(zone.dst.end, year) + zone.dst.end.time - zone.dst.offset;
  const summer = start < end ? epoch >= start && epoch < end : epoch >= start || epoch < end;
  return summer ? zone.dst.offset : zone.std;
}

function intlZone(name) {
  let format;
  try {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone: name, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
      hour: 'numeric', minute: 'numeric', second: 'numeric',
    });
  } catch {
    return null;
  }
  return (epoch) => {
    const parts = {};
    for (const part of format.formatToParts(new Date(epoch * 1000))) parts[part.type] = Number(part.value);
    const local = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second) / 1000;
    return local - epoch;
  };
}

// The appliance's zone from its TZ text: { label, known, offsetAt(epoch) },
// offsetAt giving seconds east of UTC. |known| is false when the text is
// neither a zone name nor a POSIX TZ text, and UTC is used.
export function applianceZone(text) {
  const label = typeof text === 'string' && text !== '' ? text : 'UTC';
  const name = label.startsWith(':') ? label.slice(1) : label;
  const byName = intlZone(name);
  if (byName) return { label, known: true, offsetAt: byName };
  const posix = parsePosixTz(name);
  if (posix) return { label, known: true, offsetAt: (epoch) => posixOffsetAt(posix, epoch) };
  return { label, known: false, offsetAt: () => 0 };
}

// Epoch seconds of the local time |seconds| after the start of the day
// |date| (YYYY-MM-DD) in |zone|, or 0 when |date| is no date. A local time
// that a change skips maps to the moment after the change.
export function zoneDayTime(zone, date, seconds) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date || '');
  if (!m) return 0;
  const local = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 1000 + seconds;
  let epoch = local - zone.offsetAt(local);
  epoch = local - zone.offsetAt(epoch);
  return epoch;
}

// The first and the last second of an appliance day, as the API's datefrom
// and dateto (both bounds are inclusive).
export function dayStart(zone, date) {
  return zoneDayTime(zone, date, 0);
}

export function dayEnd(zone, date) {
  return zoneDayTime(zone, date, DAY - 1);
}

// The local date (YYYY-MM-DD) and time of day (HH:MM:SS) of |epoch| in |zone|.
export function zoneLocalParts(zone, epoch) {
  const text = new Date((epoch + zone.offsetAt(epoch)) * 1000).toISOString();
  return { date: text.slice(0, 10), time: text.slice(11, 19) };
}

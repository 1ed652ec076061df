// The appliance's registry (targets, snapshot limits) and its time zone,
// read once for both tabs and again after a failure. Local times of the
// appliance's zone become times through the appliance's own zone reader
// (its zone check), so that the console counts no zone rules itself.
import { checkZone, FormatError, readRegistry } from './transport.js';

// What the C library counts a TZ in that it cannot read.
const UTC = 'UTC0';
// The answers kept of the conversions asked for; they never change.
const KEPT_TIMES = 100;

let pending = null;
let zonePending = null;
const times = new Map();

export function registry() {
  if (!pending) {
    pending = readRegistry().catch((e) => {
      pending = null;
      throw e;
    });
  }
  return pending;
}

async function readZone() {
  const data = await registry();
  const label = data && typeof data.timeZone === 'string' && data.timeZone !== '' ? data.timeZone : 'UTC';
  const check = await checkZone(label);
  const known = Boolean(check && check.usable === true);
  return { label, known, counted: known ? label : UTC };
}

// The appliance's zone: { label, known, counted }: |label| its TZ text,
// |known| whether the appliance's zone reader takes it, and |counted| the
// zone its local times are counted in (UTC for one it cannot read, as the
// C library does); or { failure } when it cannot be read.
export async function zone() {
  if (!zonePending) {
    zonePending = readZone().catch((e) => {
      zonePending = null;
      throw e;
    });
  }
  try {
    return await zonePending;
  } catch (e) {
    return { label: '', known: false, counted: '', failure: e };
  }
}

// The appliance's answer to |asked| ({from, to, time}, see checkZone) in
// |read|, the zone that zone() answered; throws what failed.
export async function zoneTimes(read, asked, { signal } = {}) {
  const key = JSON.stringify([read.counted, asked]);
  if (times.has(key)) return times.get(key);
  const answer = await checkZone(read.counted, asked, { signal });
  if (!answer || answer.usable !== true) {
    throw new FormatError('the time zone check', JSON.stringify(answer).slice(0, 500));
  }
  if (times.size >= KEPT_TIMES) times.clear();
  times.set(key, answer);
  return answer;
}

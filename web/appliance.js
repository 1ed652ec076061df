// The appliance's registry (targets, snapshot limits) and its time zone, read
// once for both tabs and again after a failure.
import { readRegistry } from './transport.js';
import { applianceZone } from './time-zone.js';

let pending = null;

export function registry() {
  if (!pending) {
    pending = readRegistry().catch((e) => {
      pending = null;
      throw e;
    });
  }
  return pending;
}

// The appliance's zone (time-zone.js), or { failure } when it cannot be read.
export async function zone() {
  try {
    const data = await registry();
    return applianceZone(data && typeof data.timeZone === 'string' ? data.timeZone : '');
  } catch (e) {
    return { label: '', known: false, offsetAt: () => 0, failure: e };
  }
}

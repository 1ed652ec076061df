// The console's time-zone code against the C library: the first and last
// second of a day in a zone, for zone names and POSIX TZ texts, and which
// texts count as POSIX TZ texts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';

import { applianceZone, dayEnd, dayStart, isPosixTz } from '../../web/time-zone.js';

// What the C library takes as the epoch of local time |text| under |tz|.
function libcEpoch(tz, text) {
  return Number(execFileSync('date', ['-d', text, '+%s'], { env: { ...process.env, TZ: tz } }).toString());
}

describe('appliance days', () => {
  const zones = [
    'UTC', 'Asia/Tokyo', 'America/Los_Angeles', 'Australia/Lord_Howe', 'Asia/Kolkata',
    'CET-1CEST,M3.5.0,M10.5.0/3', 'EST5EDT', 'AEST-10AEDT,M10.1.0,M4.1.0/3', '<+0330>-3:30',
    'NZST-12NZDT,M9.5.0,M4.1.0/3', 'XXX3YYY,J60/25,300', 'UTC0',
  ];
  const days = ['2026-01-15', '2026-03-29', '2026-04-05', '2026-07-01', '2026-10-25', '2026-11-01', '2024-02-29'];
  for (const tz of zones) {
    it(`counts the days of ${tz} as the C library does`, () => {
      const zone = applianceZone(tz);
      assert.equal(zone.known, true);
      for (const day of days) {
        assert.equal(dayStart(zone, day), libcEpoch(tz, `${day} 00:00:00`), `${day} starts`);
        assert.equal(dayEnd(zone, day), libcEpoch(tz, `${day} 23:59:59`), `${day} ends`);
      }
    });
  }

  it('counts an unknown zone as UTC, and no date as no bound', () => {
    const zone = applianceZone('not a zone!!');
    assert.equal(zone.known, false);
    assert.equal(dayStart(zone, '2026-01-15'), Date.UTC(2026, 0, 15) / 1000);
    assert.equal(dayStart(applianceZone('Asia/Tokyo'), ''), 0);
  });
});

describe('POSIX TZ texts', () => {
  const cases = [
    ['UTC0', true], ['CET-1CEST,M3.5.0,M10.5.0/3', true], ['<+0530>-5:30', true], ['EST5EDT', true],
    ['EET-2EEST,M4.5.5/0,M10.5.4/24', true], ['<-03>3<-02>,M3.5.0/-2,M10.5.0/-1', true],
    ['IST-1GMT0,M10.5.0,M3.5.0/1', true], ['XXX3YYY,J60/25,300', true], ['AAA-167BBB', false],
    ['', false], ['not a zone!!', false], ['UTC', false], ['CET', false], ['CET-1CEST,M3.5.0', false],
    ['CET-1CEST,M13.5.0,M10.5.0', false], ['CET-1CEST,M3.6.0,M10.5.0', false], ['AB1', false],
    ['CET-25', false], ['Europe/Berlin', false], ['CET-1CEST,M3.5.0,M10.5.0/3 ', false],
  ];
  for (const [text, valid] of cases) {
    it(`${JSON.stringify(text)} is ${valid ? '' : 'not '}one`, () => assert.equal(isPosixTz(text), valid));
  }
});

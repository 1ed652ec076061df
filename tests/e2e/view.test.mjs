// The console's view (web/view.js) outside the browser: reading it from a
// URL and writing it back, the time filter's checks and bounds, the pager's
// words.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import {
  boundLocalTimes, boundProblems, defaultView, filterParams, liveAllowed, pageCount, parseBound, rangeText, readView, sameLogQuery,
  viewUrl,
} from '../../web/view.js';

describe('readView and viewUrl', () => {
  const cases = [
    { search: '', view: {}, url: '/' },
    { search: '?tab=retention&kind=Lun&target=lun-db01', view: { tab: 'retention', kind: 'Lun', target: 'lun-db01' },
      url: '/?tab=retention&kind=Lun&target=lun-db01' },
    { search: '?q=LUN-DB01&levels=31&size=10&page=4', view: { keyword: 'LUN-DB01', levels: ['1', '3'], size: 10, page: 4 },
      url: '/?q=LUN-DB01&levels=13&size=10&page=4' },
    { search: '?sort=user&dir=ASC', view: { sortBy: 'user', sortDir: 'ASC' }, url: '/?sort=user&dir=ASC' },
    { search: '?range=24h&live=1', view: { range: '24h', live: true }, url: '/?range=24h&live=1' },
    { search: '?from=2026-01-02T03:04&to=2026-01-05', view: { from: '2026-01-02T03:04', to: '2026-01-05' },
      url: '/?from=2026-01-02T03%3A04&to=2026-01-05' },
    // Values the console does not know fall back to the defaults ...
    { search: '?tab=x&sort=nope&dir=up&size=7&page=0&levels=9&range=2h&kind=Disk', view: {}, url: '/' },
    { search: '?page=1e3', view: {}, url: '/' },
    { search: '?page=99999999999999999999', view: {}, url: '/' },
    // ... but a date is kept as it is, to be refused, not read as another.
    { search: '?from=2026-13-45', view: { from: '2026-13-45' }, url: '/?from=2026-13-45' },
  ];
  for (const c of cases) {
    it(`reads ${JSON.stringify(c.search)} and writes it back`, () => {
      const view = readView(c.search);
      assert.deepEqual(view, { ...defaultView(), ...c.view });
      assert.equal(viewUrl(view, '/'), c.url);
      assert.deepEqual(readView(c.url.slice(1)), view, 'the URL reads as the same view');
    });
  }

  it('leaves From and To out of the URL while a preset range is chosen', () => {
    assert.equal(viewUrl({ ...defaultView(), range: '7d', from: '2026-01-01' }, '/p'), '/p?range=7d');
  });

  it('tells which views ask for the same records', () => {
    const a = readView('?q=x&page=2');
    assert.equal(sameLogQuery(a, { ...a, tab: 'retention', live: true, target: 'media' }), true);
    assert.equal(sameLogQuery(a, { ...a, page: 3 }), false);
    assert.equal(sameLogQuery(a, { ...a, levels: ['1'] }), false);
    assert.equal(sameLogQuery(a, null), false);
  });
});

describe('time filter', () => {
  const bounds = [
    ['2026-01-02', { date: '2026-01-02', seconds: 0, precision: 'day' }],
    ['2026-01-02T03:04', { date: '2026-01-02', seconds: 11040, precision: 'minute' }],
    ['2026-01-02T23:59:59', { date: '2026-01-02', seconds: 86399, precision: 'second' }],
    ['2024-02-29', { date: '2024-02-29', seconds: 0, precision: 'day' }],
    ['2026-13-45', null], ['2026-02-29', null], ['2026-04-31', null], ['2026-00-10', null], ['1969-12-31', null],
    ['2026-01-02T24:00', null], ['2026-01-02T12:60', null], ['2026-1-2', null], ['2026-01-02 03:04', null],
    ['yesterday', null], ['', null],
  ];
  for (const [text, bound] of bounds) {
    it(`reads ${JSON.stringify(text)} as ${bound ? 'a moment' : 'no moment'}`, () => assert.deepEqual(parseBound(text), bound));
  }

  const problemCases = [
    { from: '', to: '', fields: [] },
    { from: '2026-01-02', to: '2026-01-02', fields: [] },
    { from: '2026-01-02T10:00', to: '2026-01-02T10:00', fields: [], why: 'To takes its whole minute' },
    { from: '2026-01-02T10:01', to: '2026-01-02T10:00', fields: ['to'] },
    { from: '2026-01-03', to: '2026-01-02', fields: ['to'] },
    { from: '2026-13-45', to: '', fields: ['from'] },
    { from: '', to: '2026-02-30', fields: ['to'] },
    { from: '2026-13-45', to: '2026-02-30', fields: ['from', 'to'] },
    { from: '2026-13-45', to: '', range: '24h', fields: [], why: 'a preset range uses no date' },
  ];
  for (const c of problemCases) {
    it(`judges From ${JSON.stringify(c.from)} and To ${JSON.stringify(c.to)}${c.range ? ' with a preset' : ''}`, () => {
      const problems = boundProblems({ ...defaultView(), from: c.from, to: c.to, range: c.range || '' });
      assert.deepEqual(problems.map((p) => p.field), c.fields, c.why);
      for (const p of problems) assert.match(p.text, /^(The (From|To) time "[^"]+" is not a date|From is later than To)/);
    });
  }

  it('asks for From\'s first second and To\'s last, To taking its whole day or minute', () => {
    const cases = [
      { from: '2026-01-02T10:30', to: '2026-01-02T14:00', local: { from: '2026-01-02 10:30:00', to: '2026-01-02 14:00:59' } },
      { from: '2026-01-02', to: '2026-01-03', local: { from: '2026-01-02 00:00:00', to: '2026-01-03 23:59:59' } },
      { from: '2026-01-02T10:30:15', to: '2026-01-02T10:30:16', local: { from: '2026-01-02 10:30:15', to: '2026-01-02 10:30:16' } },
      { from: '', to: '2024-02-29', local: { to: '2024-02-29 23:59:59' } },
      { from: '2026-01-02', to: '', range: '24h', local: {} },
    ];
    for (const c of cases) {
      assert.deepEqual(boundLocalTimes({ ...defaultView(), from: c.from, to: c.to, range: c.range || '' }), c.local,
        JSON.stringify(c));
    }
  });

  it('sends the times the appliance counted for From and To', () => {
    const view = { ...defaultView(), from: '2026-01-02T10:30', to: '2026-01-02T14:00', keyword: 'x' };
    assert.deepEqual(filterParams(view, { from: 1767349800, to: 1767362459 }, 0),
      { keyword: 'x', datefrom: 1767349800, dateto: 1767362459 });
    assert.deepEqual(filterParams({ ...defaultView(), to: '2026-01-02' }, { to: 1767398399 }, 0), { dateto: 1767398399 });
  });

  it('takes a preset range back from now, with no end, and the other filters as the API reads them', () => {
    const now = 1767323045;
    const view = { ...defaultView(), range: '1h', keyword: 'lun', levels: ['2', '3'], from: '2020-01-01' };
    assert.deepEqual(filterParams(view, null, now), { keyword: 'lun', loglevel: '2,3', datefrom: now - 3600 });
    assert.deepEqual(filterParams({ ...defaultView(), range: '30d' }, null, now), { datefrom: now - 30 * 86400 });
    assert.deepEqual(filterParams(defaultView(), null, now), {});
  });
});

describe('pager', () => {
  it('counts pages, at least one', () => {
    assert.deepEqual([[0, 25], [1, 25], [25, 25], [26, 25], [1000360, 25]].map(([t, s]) => pageCount(t, s)),
      [1, 1, 1, 2, 40015]);
  });

  it('names the records shown with thousands separators', () => {
    assert.equal(rangeText(1000, 50, 1000360), 'records 1,001–1,050 of 1,000,360');
    assert.equal(rangeText(1000350, 10, 1000360), 'records 1,000,351–1,000,360 of 1,000,360');
    assert.equal(rangeText(0, 0, 0), '0 records');
  });

  it('allows the live view only on the first page, newest first', () => {
    const base = defaultView();
    assert.equal(liveAllowed(base), true);
    assert.equal(liveAllowed({ ...base, page: 2 }), false);
    assert.equal(liveAllowed({ ...base, sortDir: 'ASC' }), false);
    assert.equal(liveAllowed({ ...base, sortBy: 'user' }), false);
  });
});

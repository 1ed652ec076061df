// The plug-in's description (module/QUMO.DisasterRecovery.json), which the
// host and the console read, says of every method what docs/openapi.yaml
// says: the HTTP methods it takes, whether it needs the intent header
// because it changes state, and whether it is a bounded query.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { parse } from 'yaml';

import { REPO } from './lib/server.mjs';

const description = JSON.parse(readFileSync(join(REPO, 'module', 'QUMO.DisasterRecovery.json'), 'utf8'));
const document = parse(readFileSync(join(REPO, 'docs', 'openapi.yaml'), 'utf8'));
const documented = document.paths['/webapi/entry.cgi']['x-api-methods'];

// {API: {METHOD: {verbs, changes, bounded}}} of the OpenAPI document.
function fromDocument() {
  return Object.fromEntries(Object.entries(documented).map(([api, methods]) => [api,
    Object.fromEntries(Object.entries(methods).map(([method, entry]) => [method,
      { verbs: entry.via, changes: entry.intent === true, bounded: entry.bounded === true }]))]));
}

describe('the plug-in\'s description', () => {
  it('describes the methods of docs/openapi.yaml, and them alike', () => {
    assert.deepEqual(description.apis, fromDocument());
  });

  it('takes a change by POST alone, as the host requires', () => {
    for (const methods of Object.values(description.apis)) {
      for (const [method, entry] of Object.entries(methods)) {
        if (entry.changes) assert.deepEqual(entry.verbs, ['POST'], method);
      }
    }
  });

  it('uses the flags of the document and no other', () => {
    for (const methods of Object.values(documented)) {
      for (const [method, entry] of Object.entries(methods)) {
        for (const flag of ['intent', 'bounded']) {
          assert.ok(!(flag in entry) || entry[flag] === true, `${method}: ${flag} is given as true or left out`);
        }
      }
    }
  });
});

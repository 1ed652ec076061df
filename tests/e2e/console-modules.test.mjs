// The console's modules (web/*.js) as a graph: every import names a module
// that exists, and no module reaches itself through its imports.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { REPO } from './lib/server.mjs';

const WEB = join(REPO, 'web');

function importsOf(file) {
  const text = readFileSync(join(WEB, file), 'utf8');
  return [...text.matchAll(/^import\s[^'"]*['"]\.\/([^'"]+)['"]/gm)].map((m) => m[1]);
}

describe('console modules', () => {
  const modules = readdirSync(WEB).filter((f) => f.endsWith('.js'));
  const graph = Object.fromEntries(modules.map((m) => [m, importsOf(m)]));

  it('import only modules that exist', () => {
    for (const [module, imports] of Object.entries(graph)) {
      for (const name of imports) assert.ok(modules.includes(name), `${module} imports ${name}`);
    }
  });

  it('form no cycle', () => {
    const done = new Set();
    const visit = (module, path) => {
      assert.ok(!path.includes(module), 'a cycle: ' + [...path, module].join(' -> '));
      if (done.has(module)) return;
      for (const name of graph[module]) visit(name, [...path, module]);
      done.add(module);
    };
    for (const module of modules) visit(module, []);
    assert.ok(graph['app.js'].includes('log-tab.js') && graph['log-tab.js'].includes('store.js'), 'the graph was read');
  });
});

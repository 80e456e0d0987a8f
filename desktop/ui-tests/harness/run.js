'use strict';
// `npm test`: the node tests of the page's pure modules, the browser tests,
// then eslint. Exits non-zero when any of them fails.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TOP } = require('./processes.js');

function testFiles(dir) {
  const full = path.join(TOP, 'desktop', 'ui-tests', dir);
  if (!fs.existsSync(full)) return [];
  return fs
    .readdirSync(full)
    .filter((f) => f.endsWith('.test.js'))
    .sort()
    .map((f) => path.join(full, f));
}

function run(label, command, args) {
  process.stdout.write(`== ${label}\n`);
  const r = spawnSync(command, args, { cwd: TOP, stdio: 'inherit' });
  if (r.status !== 0) process.stdout.write(`== ${label}: FAILED\n`);
  return r.status === 0;
}

const files = [...testFiles('unit'), ...testFiles('browser')];
// Each browser test file runs its own chromium with its own server and driver.
const jobs = Math.max(1, Math.min(4, Math.floor(os.availableParallelism() / 2)));
let ok = true;
if (files.length) {
  ok = run('page tests', process.execPath, ['--test', `--test-concurrency=${jobs}`, ...files]) && ok;
}
ok = run('eslint', path.join(TOP, 'node_modules', '.bin', 'eslint'), ['--max-warnings=0', 'desktop/ui', 'desktop/ui-tests']) && ok;
process.exit(ok ? 0 : 1);

'use strict';
// `npm test`: the node tests of the page's pure modules and of the invoke
// script, the browser tests, then eslint. Exits non-zero when any of them fails.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { TOP } = require('./processes.js');
const { testFiles, CONCURRENCY, TEST_TIMEOUT_MS } = require('./suite.js');

function run(label, command, args) {
  process.stdout.write(`== ${label}\n`);
  const r = spawnSync(command, args, { cwd: TOP, stdio: 'inherit' });
  if (r.status !== 0) process.stdout.write(`== ${label}: FAILED\n`);
  return r.status === 0;
}

const files = [...testFiles('unit'), ...testFiles('browser')];
let ok = true;
if (files.length) {
  ok = run('page tests', process.execPath, ['--test', `--test-concurrency=${CONCURRENCY}`, `--test-timeout=${TEST_TIMEOUT_MS}`, ...files]) && ok;
}
ok = run('eslint', path.join(TOP, 'node_modules', '.bin', 'eslint'), ['--max-warnings=0', 'desktop/ui', 'desktop/channel', 'desktop/ui-tests']) && ok;
process.exit(ok ? 0 : 1);

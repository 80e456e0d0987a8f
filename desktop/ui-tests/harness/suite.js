'use strict';
// The page's test files and how many of them run at once, shared by `npm test`
// (run.js) and `make check-flaky` (flaky.js).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TOP, scaled } = require('./processes.js');

function testFiles(dir) {
  const full = path.join(TOP, 'desktop', 'ui-tests', dir);
  if (!fs.existsSync(full)) return [];
  return fs
    .readdirSync(full)
    .filter((f) => f.endsWith('.test.js'))
    .sort()
    .map((f) => path.join(full, f));
}

// Each browser test file runs its own chromium with its own server and driver.
const CONCURRENCY = Math.max(1, Math.min(4, Math.floor(os.availableParallelism() / 2)));

// How long a test, and a whole test file, may run (node's --test-timeout
// bounds both). A test that waits on something that never comes then fails,
// and the runner ends its file, whose programs end with it (processes.js),
// instead of the run waiting for ever.
const TEST_TIMEOUT_MS = scaled(20 * 60 * 1000);

module.exports = { testFiles, CONCURRENCY, TEST_TIMEOUT_MS };

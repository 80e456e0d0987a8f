'use strict';
// `make check-flaky`: the browser tests several times back to back while every
// core is kept busy, as a loaded CI machine or a laptop compiling in the
// background does; any test that fails once is reported with the runs it
// failed in. A test that reads what the page writes before the page wrote it
// passes on an idle machine and fails here.
//
//   node desktop/ui-tests/harness/flaky.js [--runs N] [--no-load]
//
// The burners are separate processes that each stop by themselves after
// BURN_LIMIT_MS, so that none outlives this script even if it is killed.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TOP } = require('./processes.js');
const { testFiles, CONCURRENCY } = require('./suite.js');

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args[runsAt + 1]) : 5;
const LOAD = !args.includes('--no-load');
const BURN_LIMIT_MS = 90 * 60 * 1000;
if (!Number.isInteger(RUNS) || RUNS < 1) throw new Error('--runs takes a whole number of runs');

function startBurners() {
  if (!LOAD) return [];
  const code = `const end = Date.now() + ${BURN_LIMIT_MS}; let x = 0; while (Date.now() < end) x = (x * 31 + 7) % 1000003;`;
  return Array.from({ length: os.availableParallelism() }, () =>
    spawn(process.execPath, ['-e', code], { stdio: 'ignore' }),
  );
}

const files = testFiles('browser');
if (files.length === 0) throw new Error('no browser tests found');
const burners = startBurners();
const stopBurners = () => burners.forEach((b) => b.exitCode === null && b.kill('SIGKILL'));
process.on('exit', stopBurners);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

const reportFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-flaky-')), 'results.jsonl');
const failures = new Map(); // "file: test" -> [{ run, error }]
let passes = 0;
const started = Date.now();
for (let run = 1; run <= RUNS; run++) {
  fs.rmSync(reportFile, { force: true });
  process.stdout.write(`check-flaky: run ${run} of ${RUNS}${LOAD ? `, ${burners.length} cores kept busy` : ''}\n`);
  const r = spawnSync(
    process.execPath,
    [
      '--test',
      `--test-concurrency=${CONCURRENCY}`,
      `--test-reporter=${path.join(__dirname, 'flaky-reporter.js')}`,
      `--test-reporter-destination=${reportFile}`,
      '--test-reporter=dot',
      '--test-reporter-destination=stdout',
      ...files,
    ],
    { cwd: TOP, stdio: 'inherit' },
  );
  const results = fs.existsSync(reportFile)
    ? fs.readFileSync(reportFile, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : [];
  let failedHere = 0;
  for (const t of results) {
    if (t.passed) {
      if (t.nesting === 0) passes++;
      continue;
    }
    failedHere++;
    const key = `${path.relative(TOP, t.file)}: ${t.name}`;
    if (!failures.has(key)) failures.set(key, []);
    failures.get(key).push({ run, error: t.error });
  }
  if (r.status !== 0 && failedHere === 0) {
    const key = `run ${run}: the suite failed outside any test (status ${r.status ?? r.signal})`;
    failures.set(key, [{ run, error: null }]);
  }
  if (results.length === 0) failures.set(`run ${run}: no test ran`, [{ run, error: null }]);
}
stopBurners();

const minutes = ((Date.now() - started) / 60000).toFixed(1);
if (failures.size === 0) {
  process.stdout.write(`check-flaky: ${passes} test runs passed (${RUNS} runs of the browser suite in ${minutes} min${LOAD ? ', every core busy' : ''}); none failed\n`);
  process.exit(0);
}
process.stdout.write(`check-flaky: ${failures.size} failed at least once in ${RUNS} runs (${minutes} min); ${passes} test runs passed:\n`);
for (const [key, list] of failures) {
  process.stdout.write(`  ${key}: failed in run${list.length > 1 ? 's' : ''} ${list.map((f) => f.run).join(', ')}\n`);
  const first = list.find((f) => f.error);
  if (first) process.stdout.write(`    ${first.error}\n`);
}
process.exit(1);

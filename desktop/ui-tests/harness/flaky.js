'use strict';
// `make check-flaky`: every suite several times back to back while every core
// is kept busy, as a loaded CI machine or a laptop compiling in the background
// does: the C++ suites and the real-window tests (CTest, every label; the
// window tests run under xvfb-run there), then the page's browser tests. Any
// test that fails once is reported with the runs it failed in. A test that
// reads what the program writes before it was written, or that races a clock,
// passes on an idle machine and fails here.
//
//   node desktop/ui-tests/harness/flaky.js [--runs N] [--no-load] [--suites ctest,browser]
//
// The burners are separate processes that each stop by themselves after
// BURN_LIMIT_MS, so that none outlives this script even if it is killed.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TOP, buildDir, scaled } = require('./processes.js');
const { testFiles, CONCURRENCY, TEST_TIMEOUT_MS } = require('./suite.js');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const RUNS = Number(option('--runs', '3'));
const LOAD = !args.includes('--no-load');
const SUITES = option('--suites', 'ctest,browser').split(',');
const BURN_LIMIT_MS = 6 * 60 * 60 * 1000;
// The limit of one CTest test, as `make test` gives it.
const CTEST_TIMEOUT_S = 600;
if (!Number.isInteger(RUNS) || RUNS < 1) throw new Error('--runs takes a whole number of runs');
for (const s of SUITES) if (s !== 'ctest' && s !== 'browser') throw new Error(`--suites: no suite "${s}" (ctest, browser)`);

function startBurners() {
  if (!LOAD) return [];
  const code = `const end = Date.now() + ${BURN_LIMIT_MS}; let x = 0; while (Date.now() < end) x = (x * 31 + 7) % 1000003;`;
  return Array.from({ length: os.availableParallelism() }, () => spawn(process.execPath, ['-e', code], { stdio: 'ignore' }));
}

const files = testFiles('browser');
if (SUITES.includes('browser') && files.length === 0) throw new Error('no browser tests found');
const build = buildDir();
if (SUITES.includes('ctest') && !fs.existsSync(path.join(build, 'CTestTestfile.cmake'))) {
  throw new Error(`${build} has no tests: build the project first`);
}
const burners = startBurners();
const stopBurners = () => burners.forEach((b) => b.exitCode === null && b.kill('SIGKILL'));
process.on('exit', stopBurners);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-flaky-'));
const failures = new Map(); // "suite: test" -> [{ run, error }]
const passes = { ctest: 0, browser: 0 };
const minutes = (since) => ((Date.now() - since) / 60000).toFixed(1);
function failed(key, run, error) {
  if (!failures.has(key)) failures.set(key, []);
  failures.get(key).push({ run, error });
}

// One CTest run of every test; its results read from the JUnit file CTest
// writes, its output kept in the work folder.
function ctestRun(run) {
  const junit = path.join(work, `ctest-${run}.xml`);
  const log = path.join(work, `ctest-${run}.log`);
  const out = fs.openSync(log, 'w');
  const r = spawnSync(
    'ctest',
    ['--test-dir', build, '-j', String(os.availableParallelism()), '--timeout', String(scaled(CTEST_TIMEOUT_S)), '--output-on-failure', '--output-junit', junit],
    { cwd: TOP, stdio: ['ignore', out, out] },
  );
  fs.closeSync(out);
  const xml = fs.existsSync(junit) ? fs.readFileSync(junit, 'utf8') : '';
  const cases = Array.from(xml.matchAll(/<testcase name="([^"]*)"[^>]*time="([^"]*)"[^>]*status="([^"]*)"[^>]*>([\s\S]*?)<\/testcase>/g));
  let failedHere = 0;
  for (const [, name, time, status, body] of cases) {
    if (status === 'run') passes.ctest++;
    // A test skipped by itself (GTEST_SKIP) or disabled is neither.
    if (status !== 'fail') continue;
    failedHere++;
    const output = /<system-out>([\s\S]*?)<\/system-out>/.exec(body);
    // A window test says why it failed on a line of its own ("window_x.sh: ..."),
    // before the program's output, whose lines may hold "error" too.
    const lines = output ? output[1].split('\n') : [];
    const said = lines.find((l) => /^\S+\.sh: /.test(l)) || lines.find((l) => /Failure|FAILED|error|fail/i.test(l));
    failed(`ctest: ${name}`, run, `${said ? said.trim().slice(0, 300) : `failed after ${Math.round(time)} s`} (output: ${log})`);
  }
  if (cases.length === 0) failed(`run ${run}: CTest ran no test (status ${r.status ?? r.signal}; ${log})`, run, null);
  else if (r.status !== 0 && failedHere === 0) failed(`run ${run}: CTest failed outside any test (status ${r.status ?? r.signal}; ${log})`, run, null);
  return cases.length;
}

// One run of the browser tests, each test's end reported by flaky-reporter.js.
function browserRun(run) {
  const reportFile = path.join(work, `browser-${run}.jsonl`);
  const r = spawnSync(
    process.execPath,
    [
      '--test',
      `--test-concurrency=${CONCURRENCY}`,
      `--test-timeout=${TEST_TIMEOUT_MS}`,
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
      if (t.nesting === 0) passes.browser++;
      continue;
    }
    failedHere++;
    failed(`${path.relative(TOP, t.file)}: ${t.name}`, run, t.error);
  }
  if (r.status !== 0 && failedHere === 0) failed(`run ${run}: the browser suite failed outside any test (status ${r.status ?? r.signal})`, run, null);
  if (results.length === 0) failed(`run ${run}: no browser test ran`, run, null);
}

const started = Date.now();
for (let run = 1; run <= RUNS; run++) {
  const load = LOAD ? `, ${burners.length} cores kept busy` : '';
  if (SUITES.includes('ctest')) {
    const at = Date.now();
    process.stdout.write(`check-flaky: run ${run} of ${RUNS}: CTest${load}\n`);
    const count = ctestRun(run);
    process.stdout.write(`check-flaky: run ${run}: ${count} CTest tests in ${minutes(at)} min\n`);
  }
  if (SUITES.includes('browser')) {
    const at = Date.now();
    process.stdout.write(`check-flaky: run ${run} of ${RUNS}: browser tests${load}\n`);
    browserRun(run);
    process.stdout.write(`check-flaky: run ${run}: browser tests in ${minutes(at)} min\n`);
  }
}
stopBurners();

const what = `${RUNS} runs of ${SUITES.join(' and ')} in ${minutes(started)} min${LOAD ? ', every core busy' : ''}`;
const passed = `${passes.ctest} CTest and ${passes.browser} browser test runs passed`;
if (failures.size === 0) {
  process.stdout.write(`check-flaky: ${passed} (${what}); none failed\n`);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(0);
}
process.stdout.write(`check-flaky: ${failures.size} failed at least once (${what}); ${passed}:\n`);
for (const [key, list] of failures) {
  process.stdout.write(`  ${key}: failed in run${list.length > 1 ? 's' : ''} ${list.map((f) => f.run).join(', ')}\n`);
  const first = list.find((f) => f.error);
  if (first) process.stdout.write(`    ${first.error}\n`);
}
process.exit(1);

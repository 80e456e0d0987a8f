'use strict';
// The native side of a browser test: a zorvic-test-server on a free port and a
// zorvic-command-driver (concurrent mode) whose built-in default server it is.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const TOP = path.resolve(__dirname, '..', '..', '..');

// Every program started here that has not ended yet. Node waits on a running
// child's pipes, so one left behind would keep its test file from ever ending;
// whatever way the file ends (its tests done, a signal), none outlives it.
const running = new Set();
let watching = false;
function killRunning() {
  for (const child of running) child.kill('SIGKILL');
}
function tracked(child) {
  if (!watching) {
    watching = true;
    process.once('exit', killRunning);
    // The test runner ends a file that outlived its time with SIGTERM.
    for (const signal of ['SIGTERM', 'SIGHUP']) {
      process.once(signal, () => {
        killRunning();
        process.kill(process.pid, signal);
      });
    }
  }
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

// Registers `step` to run after test `t`, with every other step registered
// for it, in the order registered. node:test stops at the first `t.after` hook
// that throws and skips the hooks after it: a page whose check failed would
// leave the next page's command driver running, and the file would never end.
// Here every step runs; the test then fails with each step's error.
const afterSteps = new WeakMap();
function afterTest(t, step) {
  let steps = afterSteps.get(t);
  if (!steps) {
    steps = [];
    afterSteps.set(t, steps);
    t.after(async () => {
      const errors = [];
      for (const s of steps) {
        try {
          await s();
        } catch (error) {
          errors.push(error);
        }
      }
      if (errors.length === 1) throw errors[0];
      if (errors.length > 1) throw new AggregateError(errors, errors.map((e) => e.message).join('\n'));
    });
  }
  steps.push(step);
}

// The build folder: ZORVIC_BUILD_DIR (scripts/run-tests sets it), else ./build.
function buildDir() {
  return path.resolve(TOP, process.env.ZORVIC_BUILD_DIR || 'build');
}

// A build under a sanitizer (make check-asan) runs several times slower: every
// time limit of the harness and the tests is stretched by this factor there.
function slowdown() {
  try {
    const cache = fs.readFileSync(path.join(buildDir(), 'CMakeCache.txt'), 'utf8');
    return /^ZORVIC_SANITIZE:\w+=\S/m.test(cache) ? 4 : 1;
  } catch {
    return 1;
  }
}
const SLOWDOWN = slowdown();
const scaled = (ms) => ms * SLOWDOWN;

function program(relative) {
  const file = path.join(buildDir(), relative);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the project first`);
  return file;
}

// The last lines of a program's error output, and apart from them every line
// from a sanitizer's report on (ASan, LSan, UBSan), which a test must not miss
// however much the program wrote after it.
const SANITIZER_REPORT = /^==\d+==ERROR: |^SUMMARY: \w+Sanitizer|: runtime error: /;
function collectTail(stream, keep = 60) {
  const lines = [];
  lines.report = [];
  readline.createInterface({ input: stream }).on('line', (l) => {
    lines.push(l);
    if (lines.length > keep) lines.shift();
    if ((lines.report.length > 0 || SANITIZER_REPORT.test(l)) && lines.report.length < 400) lines.report.push(l);
  });
  return lines;
}

// What went wrong with a program that was stopped: a sanitizer's report, or an
// end other than its own clean one. Null when nothing did.
function endProblem(name, child, log) {
  const problems = [];
  if (log.report.length) problems.push(`${name} reported:\n${log.report.join('\n')}`);
  if (child.exitCode !== 0) {
    problems.push(`${name} ended with ${child.exitCode ?? child.signalCode} instead of 0:\n${log.join('\n')}`);
  }
  return problems.length ? problems.join('\n') : null;
}

// Starts the test server with its HTTP controls; resolves once it listens.
// By default on a free port with an empty store; `port` and `stateFile` (a
// JSON store to start from, read into a database the server keeps beside it,
// `<stateFile>.sqlite3`) fix both, for runs that must come out the same every
// time.
function startServer({ port = 0, stateFile = null } = {}) {
  const store = stateFile ? ['--database', `${stateFile}.sqlite3`, '--import-json', stateFile] : [];
  const args = ['--port', String(port), '--controls', ...store];
  const child = tracked(
    spawn(program('testing/server/zorvic-test-server'), args, {
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  const errors = collectTail(child.stderr);
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error('the test server did not start: ' + errors.join('\n'))), scaled(15000));
    child.once('exit', (code) => reject(new Error(`the test server ended (${code}): ${errors.join('\n')}`)));
    lines.on('line', (line) => {
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (!m) return;
      clearTimeout(timer);
      resolve({
        url: m[1],
        child,
        // A request to the server's /_test controls; answers the parsed body or null.
        async control(method, route, body) {
          const res = await fetch(m[1] + route, {
            method,
            headers: body === undefined ? {} : { 'content-type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
          });
          if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${await res.text()}`);
          const text = await res.text();
          return text ? JSON.parse(text) : null;
        },
        // Stops the server; answers what went wrong with it, or null.
        async stop() {
          await stopChild(child);
          return endProblem('the test server', child, errors);
        },
      });
    });
  });
}

// Starts the command driver against `serverUrl` on a fresh data directory.
function startDriver(serverUrl) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-page-'));
  const child = tracked(
    spawn(
      program('testing/driver/zorvic-command-driver'),
      ['--concurrent', '--data-dir', path.join(dataDir, 'data'), '--default-server', serverUrl],
      { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1' } },
    ),
  );
  const log = collectTail(child.stderr);
  const waiting = new Map();
  let next = 1;
  let ended = null;
  child.on('exit', (code, signal) => {
    ended = `the command driver ended (${code ?? signal})`;
    for (const { reject } of waiting.values()) reject(new Error(ended + '\n' + log.join('\n')));
    waiting.clear();
  });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^\{"id":(\d+),/.exec(line);
    const entry = m && waiting.get(Number(m[1]));
    if (!entry) {
      process.stderr.write(`command driver: unexpected line ${line}\n`);
      return;
    }
    waiting.delete(Number(m[1]));
    // The answer's member after the id, kept as raw text so that the page gets
    // the JSON exactly as the native side wrote it.
    const rest = line.slice(m[0].length, -1);
    const colon = rest.indexOf(':');
    entry.resolve({ kind: JSON.parse(rest.slice(0, colon)), raw: rest.slice(colon + 1) });
  });
  // One request line; resolves {kind, raw} with kind "ok", "err", "refused",
  // "done", "platform" or "driver_error".
  function send(fields) {
    if (ended) return Promise.reject(new Error(ended));
    const id = next++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      child.stdin.write(`{"id":${id},${fields}}\n`);
    });
  }
  return {
    child,
    log,
    dataDir,
    // A command with its arguments as JSON text (exactly what the page sent).
    sendRaw: (command, argsText) => send(`"cmd":${JSON.stringify(String(command))},"args":${argsText}`),
    // A command, as a test calls it: resolves the value, rejects the error.
    async call(command, args = {}) {
      const a = await send(`"cmd":${JSON.stringify(command)},"args":${JSON.stringify(args)}`);
      const value = a.kind === 'refused' ? a.raw : JSON.parse(a.raw);
      if (a.kind === 'ok') return value;
      throw Object.assign(new Error(`${command}: ${a.raw}`), { answer: value, kind: a.kind });
    },
    async directive(request) {
      const body = JSON.stringify(request).slice(1, -1);
      const a = await send(body);
      return JSON.parse(a.raw);
    },
    // Ends the driver's input, as the page going away does; answers what went
    // wrong with it, or null.
    async stop() {
      child.stdin.end();
      await stopChild(child, scaled(5000));
      fs.rmSync(dataDir, { recursive: true, force: true });
      return endProblem('the command driver', child, log);
    },
  };
}

function stopChild(child, graceMs = 0) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    // A sanitizer's leak check runs as the program ends, which takes a while.
    const kill = setTimeout(() => child.kill('SIGKILL'), graceMs + scaled(3000));
    const term = graceMs ? setTimeout(() => child.kill('SIGTERM'), graceMs) : null;
    if (!graceMs) child.kill('SIGTERM');
    child.once('exit', () => {
      clearTimeout(kill);
      if (term) clearTimeout(term);
      resolve();
    });
  });
}

module.exports = { TOP, buildDir, scaled, startServer, startDriver, afterTest };

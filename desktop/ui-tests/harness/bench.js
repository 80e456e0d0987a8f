'use strict';
// `make bench`, the page's figures: the start-up (document load to the vault
// list drawn) with 1,000 secrets, counted as the page's own main-thread work,
// and the list's search filtering 5,000 secrets, each against its budget
// (300 ms and one 16 ms frame) and printed as the ratio figure / budget.
const { test } = require('node:test');
const { openPage } = require('./page.js');
const { PASSPHRASE } = require('./flows.js');

const RUNS = 5;

async function fillVault(app, count) {
  await app.call('register', { serverUrl: app.serverUrl, email: 'bench@example.com', password: PASSPHRASE, registrationToken: null });
  // A returning person: the report question, which the page asks once on the
  // first start, was answered then.
  await app.call('set_telemetry', { enabled: false });
  const batch = 25;
  for (let i = 0; i < count; i += batch) {
    const jobs = [];
    for (let j = i; j < Math.min(count, i + batch); j++) {
      const name = `Site ${String(j).padStart(5, '0')} ${['bank', 'mail', 'shop', 'forum', 'cloud'][j % 5]}`;
      jobs.push(
        app.call('create_secret', {
          form: { name, username: `user${j}@example.com`, password: `pw-${j}-long-enough`, url: '', notes: '', fields: [], project: { action: 'clear' } },
        }),
      );
    }
    await Promise.all(jobs);
  }
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

function report(label, ms, budget, also = '') {
  process.stdout.write(`${label}: median ${ms.toFixed(1)} ms, budget ${budget} ms, ratio ${(ms / budget).toFixed(3)}${also}\n`);
}

// The least of several runs: the page's work is the same each time, and what
// the machine's other load adds is never below zero, so the least run is the
// closest reading of the work itself (printed beside the median, not instead).
function least(values) {
  return Math.min(...values);
}

// The page's main-thread work in a trace of its renderer, as wall time and as
// the thread's own CPU time (the second is what the machine's other load
// cannot inflate). Counted: every top-level task of the thread that parsed the
// page. Answered apart, and taken out of the page's figure: the harness's own
// share, which the shell does not have: the handling of each debugger-protocol
// message the harness sends (playwright delivering a command's answer through
// its binding as a script evaluation, the harness's one-line polls), except
// the promise continuations that run inside it, which are the page's own
// handling of the answer and stay counted.
function mainThreadWork(trace, pageUrl) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents;
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  // The page's thread is the one that parsed its document.
  const parse = events.find(
    (e) => e.name === 'ParseHTML' && mains.has(`${e.pid}:${e.tid}`) && String(e.args && e.args.beginData && e.args.beginData.url).startsWith(pageUrl),
  );
  if (!parse) throw new Error('the trace holds no parse of ' + pageUrl);
  const thread = `${parse.pid}:${parse.tid}`;
  const slices = events
    .filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === thread)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const total = { wall: 0, cpu: 0 };
  const harness = { wall: 0, cpu: 0 };
  let task = null;
  let message = null;
  let continuation = null;
  const endOf = (e) => e.ts + (e.dur || 0);
  for (const e of slices) {
    if (task && e.ts >= endOf(task)) task = message = continuation = null;
    if (message && e.ts >= endOf(message)) message = continuation = null;
    if (continuation && e.ts >= endOf(continuation)) continuation = null;
    if (!task) {
      if (e.name !== 'RunTask') continue;
      task = e;
      total.wall += e.dur || 0;
      total.cpu += e.tdur || 0;
      continue;
    }
    const info = e.args && e.args.chrome_mojo_event_info;
    if (!message && e.name === 'Receive mojo message' && info && info.mojo_interface_tag === 'blink.mojom.DevToolsSession') {
      message = e;
      harness.wall += e.dur || 0;
      harness.cpu += e.tdur || 0;
    } else if (message && !continuation && e.name === 'RunMicrotasks') {
      continuation = e;
      harness.wall -= e.dur || 0;
      harness.cpu -= e.tdur || 0;
    }
  }
  const ms = (x) => x / 1000;
  return {
    total: { wall: ms(total.wall), cpu: ms(total.cpu) },
    harness: { wall: ms(harness.wall), cpu: ms(harness.cpu) },
    page: { wall: ms(total.wall - harness.wall), cpu: ms(total.cpu - harness.cpu) },
  };
}

test('page start-up with 1,000 secrets', { timeout: 600000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 1000);
  const chromium = app.context.browser();
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    // A fresh tab each run; the trace covers it from before the address is
    // asked for until the first frame after the list is drawn with its 1,000 secrets.
    // The list is watched by one-line evaluations over the debugger protocol
    // (playwright's waitForFunction would first load its own 300 kB script
    // into the page, and the trace would count it as the page's).
    const page = await app.context.newPage();
    const cdp = await app.context.newCDPSession(page);
    await chromium.startTracing(page, {
      categories: ['disabled-by-default-devtools.timeline', 'devtools.timeline', 'toplevel', 'v8.execute'],
    });
    await page.goto(`${app.origin}/index.html`, { waitUntil: 'commit' });
    const counted = async () =>
      (await cdp.send('Runtime.evaluate', { expression: "document.getElementById('span-count').textContent", returnByValue: true })).result.value;
    const until = Date.now() + 60000;
    while ((await counted()) !== '1000 secrets') {
      if (Date.now() > until) throw new Error('the list did not show its 1,000 secrets within a minute');
      await new Promise((r) => setTimeout(r, 50));
    }
    await cdp.send('Runtime.evaluate', {
      expression: 'new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))',
      awaitPromise: true,
    });
    runs.push(mainThreadWork(await chromium.stopTracing(), `${app.origin}/index.html`));
    await cdp.detach();
    await page.close();
  }
  const pick = (f) => median(runs.map(f));
  const low = (f) => `; least of ${RUNS} ${least(runs.map(f)).toFixed(1)} ms, ratio ${(least(runs.map(f)) / 300).toFixed(3)}`;
  report('page start-up to the list drawn, 1,000 secrets (page work, main-thread CPU)', pick((r) => r.page.cpu), 300, low((r) => r.page.cpu));
  report('page start-up to the list drawn, 1,000 secrets (page work, main-thread wall)', pick((r) => r.page.wall), 300, low((r) => r.page.wall));
  process.stdout.write(
    `  counted apart: all main-thread tasks ${pick((r) => r.total.cpu).toFixed(1)} ms CPU / ${pick((r) => r.total.wall).toFixed(1)} ms wall, ` +
      `of which the harness's debugger-protocol deliveries and polls ${pick((r) => r.harness.cpu).toFixed(1)} ms CPU / ${pick((r) => r.harness.wall).toFixed(1)} ms wall (medians of ${RUNS})\n`,
  );
});

test('search filtering over 5,000 secrets', { timeout: 900000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 5000);
  await app.page.goto(`${app.origin}/index.html`);
  await app.page.waitForFunction(() => document.getElementById('span-count').textContent === '5000 secrets', null, { timeout: 120000 });
  const queries = ['site 0', 'bank', 'site 04', 'user49', 'cloud', '', 'nothing matches this', 'mail', 'ma', 'm', ''];
  // Each query runs once per round, the rounds in the same order, so that a
  // query always starts from the same list.
  const ROUNDS = 3;
  const times = queries.map(() => []);
  const cpu = queries.map(() => []);
  const client = await app.context.newCDPSession(app.page);
  await client.send('Performance.enable');
  const threadTime = async () => (await client.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  for (let round = 0; round < ROUNDS; round++) {
    for (const [i, query] of queries.entries()) {
      await app.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      const before = await threadTime();
      const ms = await app.page.evaluate((q) => {
        const filter = document.getElementById('filter');
        const t0 = performance.now();
        filter.value = q;
        filter.dispatchEvent(new Event('input', { bubbles: true }));
        void document.body.offsetHeight; // the layout of the filtered list, as the next frame needs it
        return performance.now() - t0;
      }, query);
      // The thread's CPU time over the same step (and the evaluation around it).
      cpu[i].push((await threadTime() - before) * 1000);
      times[i].push(ms);
    }
  }
  const leastEach = (v) => {
    const ms = median(v.map(least));
    return `; median over the queries of each one's least of ${ROUNDS} ${ms.toFixed(1)} ms, ratio ${(ms / 16).toFixed(3)}`;
  };
  report('search filtering, 5,000 secrets (input to layout, wall)', median(times.flat()), 16, leastEach(times));
  report('search filtering, 5,000 secrets (input to layout, CPU incl. the harness step)', median(cpu.flat()), 16, leastEach(cpu));
});

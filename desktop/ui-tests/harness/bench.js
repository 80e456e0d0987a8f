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
  const batch = 50;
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

function report(label, ms, budget) {
  process.stdout.write(`${label}: median ${ms.toFixed(1)} ms, budget ${budget} ms, ratio ${(ms / budget).toFixed(3)}\n`);
}

// The page's main-thread work between two moments, read from a trace of the
// renderer: the sum of its top-level tasks, as wall time and as the thread's
// own CPU time (the second is what the machine's other load cannot inflate).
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
  let wall = 0;
  let cpu = 0;
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || `${e.pid}:${e.tid}` !== thread) continue;
    wall += e.dur || 0;
    cpu += e.tdur || 0;
  }
  return { wall: wall / 1000, cpu: cpu / 1000 };
}

test('page start-up with 1,000 secrets', { timeout: 600000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 1000);
  const chromium = app.context.browser();
  const wall = [];
  const cpu = [];
  for (let i = 0; i < RUNS; i++) {
    // A fresh tab each run; the trace covers it from before the address is
    // asked for until the list holds its 1,000 rows.
    const page = await app.context.newPage();
    await chromium.startTracing(page, { categories: ['disabled-by-default-devtools.timeline', 'devtools.timeline'] });
    await page.goto(`${app.origin}/index.html`, { waitUntil: 'commit' });
    await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 1000, null, { timeout: 60000, polling: 100 });
    const work = mainThreadWork(await chromium.stopTracing(), `${app.origin}/index.html`);
    wall.push(work.wall);
    cpu.push(work.cpu);
    await page.close();
  }
  report('page start-up to the list drawn, 1,000 secrets (main-thread tasks, wall)', median(wall), 300);
  report('page start-up to the list drawn, 1,000 secrets (main-thread tasks, CPU)', median(cpu), 300);
});

test('search filtering over 5,000 secrets', { timeout: 900000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 5000);
  await app.page.goto(`${app.origin}/index.html`);
  await app.page.waitForFunction(() => document.querySelectorAll('#list .item').length === 5000, null, { timeout: 120000 });
  const queries = ['site 0', 'bank', 'site 04', 'user49', 'cloud', '', 'nothing matches this', 'mail', 'ma', 'm', ''];
  const times = [];
  const cpu = [];
  const client = await app.context.newCDPSession(app.page);
  await client.send('Performance.enable');
  const threadTime = async () => (await client.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  for (const query of queries) {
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
    cpu.push((await threadTime() - before) * 1000);
    times.push(ms);
  }
  report('search filtering, 5,000 secrets (input to layout, wall)', median(times), 16);
  report('search filtering, 5,000 secrets (input to layout, CPU incl. the harness step)', median(cpu), 16);
});

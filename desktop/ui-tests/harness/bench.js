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

test('page start-up with 1,000 secrets', { timeout: 600000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 1000);
  const client = await app.context.newCDPSession(app.page);
  await client.send('Performance.enable');
  const work = [];
  const taskTime = async () => (await client.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  for (let i = 0; i < RUNS; i++) {
    // The renderer's count runs on across reloads: each run is the difference.
    const before = await taskTime();
    await app.page.goto(`${app.origin}/index.html`, { waitUntil: 'commit' });
    await app.page.waitForFunction(() => document.querySelectorAll('#list .item').length === 1000, null, { timeout: 60000, polling: 'raf' });
    work.push((await taskTime() - before) * 1000);
  }
  report('page start-up to the list drawn, 1,000 secrets (main-thread work)', median(work), 300);
});

test('search filtering over 5,000 secrets', { timeout: 900000 }, async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  await fillVault(app, 5000);
  await app.page.goto(`${app.origin}/index.html`);
  await app.page.waitForFunction(() => document.querySelectorAll('#list .item').length === 5000, null, { timeout: 120000 });
  const times = await app.page.evaluate(async () => {
    const filter = document.getElementById('filter');
    const out = [];
    for (const query of ['site 0', 'bank', 'site 04', 'user49', 'cloud', '', 'nothing matches this', 'mail']) {
      await new Promise((r) => requestAnimationFrame(r));
      const t0 = performance.now();
      filter.value = query;
      filter.dispatchEvent(new Event('input', { bubbles: true }));
      void document.body.offsetHeight; // the layout of the filtered list, as the next frame needs it
      out.push(performance.now() - t0);
    }
    return out;
  });
  report('search filtering, 5,000 secrets (input to layout)', median(times), 16);
});

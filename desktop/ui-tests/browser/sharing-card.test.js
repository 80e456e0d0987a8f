'use strict';
// The "Sealed for" card of the owner's secret: a failed access list shows on
// its own card, and a late answer, failed or not, never lands on another's.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp } = require('../harness/flows.js');

async function addSecret(app, name) {
  return app.call('create_secret', {
    form: { name, username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
}

test("a failed access list shows on its own card only, never on the next secret's", async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await addSecret(app, 'Alpha');
  await addSecret(app, 'Beta');
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#list .item[data-name="Beta"]');

  // Alpha's list fails, on its own card: the owner's row stays, "Loading…" goes.
  await app.control('POST', '/_test/faults', { method: 'GET', path: '/api/secrets/*/access', status: 500, body: '{"error":"down","code":"injected"}', times: 1 });
  await page.click('#list .item[data-name="Alpha"]');
  await page.waitForSelector('#sharing-error');
  await settles(async () => assert.notEqual(await page.textContent('#sharing-error'), ''));
  await settles(async () => assert.equal(await page.$('#members .who-loading'), null));
  await settles(async () => assert.deepEqual(await page.$$eval('#members .st', (s) => s.map((e) => e.textContent)), ['Owner']));

  // Alpha's answer is slow and fails; Beta is chosen meanwhile and answers at once.
  await page.click('#list .item[data-name="Beta"]');
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
  await app.control('POST', '/_test/faults', {
    method: 'GET',
    path: '/api/secrets/*/access',
    delay_ms: 1500,
    status: 500,
    body: '{"error":"down","code":"injected"}',
    times: 1,
  });
  await page.click('#list .item[data-name="Alpha"]');
  await page.click('#list .item[data-name="Beta"]');
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
  // Alpha's late failure has come back to the page and been dealt with.
  await app.quiet();
  await settles(async () => assert.equal(await page.textContent('#detail-title'), 'Beta'));
  await settles(async () => assert.equal(await page.$('#sharing-error'), null, "Alpha's failure is not shown on Beta's card"));
  await settles(async () => assert.deepEqual(await page.$$eval('#members .st', (s) => s.map((e) => e.textContent)), ['Owner']));
  await app.axe('secret page with its card');
});

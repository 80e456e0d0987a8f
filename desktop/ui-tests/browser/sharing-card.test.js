'use strict';
// The "Sealed for" card of the owner's secret: a failed access list shows on
// its own card, and a late answer, failed or not, never lands on another's.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, PASSPHRASE, inviteThrough } = require('../harness/flows.js');
const { holdingServer } = require('../harness/holds.js');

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

  // Alpha's answer is kept on its way and fails; Beta is chosen meanwhile and answers at once.
  await page.click('#list .item[data-name="Beta"]');
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
  const alpha = app.holdNextCall('get_access');
  await page.click('#list .item[data-name="Alpha"]');
  await alpha.arrived();
  await page.click('#list .item[data-name="Beta"]');
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
  await app.control('POST', '/_test/faults', { method: 'GET', path: '/api/secrets/*/access', status: 500, body: '{"error":"down","code":"injected"}', times: 1 });
  alpha.release();
  // Alpha's late failure has come back to the page and been dealt with.
  await app.quiet();
  await settles(async () => assert.equal(await page.textContent('#detail-title'), 'Beta'));
  await settles(async () => assert.equal(await page.$('#sharing-error'), null, "Alpha's failure is not shown on Beta's card"));
  await settles(async () => assert.deepEqual(await page.$$eval('#members .st', (s) => s.map((e) => e.textContent)), ['Owner']));
  await app.axe('secret page with its card');
});

// Two reads of the same card, the earlier one answered last: only the latest
// read is drawn. The server acts on the first read at once and its answer is
// kept back; the second read is kept until the state it reads has changed.
test('an earlier read of the people answered after a later one is not drawn over it', async (t) => {
  const server = await holdingServer(t);
  const ann = await openPage(t, { platform: 'linux', server });
  await signUp(ann);
  const other = await openPage(t, { platform: 'linux', server });
  const invitees = {};
  for (const email of ['bob@example.com', 'carol@example.com']) {
    invitees[email] = await other.call('register', { serverUrl: other.serverUrl, email, password: PASSPHRASE, registrationToken: null });
    await other.call('logout');
  }
  const id = await addSecret(ann, 'Wi-Fi');
  for (const [email, session] of Object.entries(invitees)) {
    await inviteThrough(ann, { id, email, fingerprint: session.fingerprint });
  }
  const people = () => ann.page.$eval('#members', (e) => e.textContent);
  await ann.page.evaluate(() => document.getElementById('btn-refresh').click());
  await ann.page.click('#list .item[data-name="Wi-Fi"]');
  await settles(async () => assert.match(await people(), /carol@example\.com/));
  await ann.quiet();
  const carolInvite = (await ann.call('get_access', { id })).invites.find((i) => i.email === 'carol@example.com');

  // Bob's invitation is cancelled on the page; the card is read twice after it.
  // The page sends both reads at once: they go on to the server one by one,
  // so that the server sees them in the page's order.
  const access = `/api/secrets/${id}/access`;
  const firstRead = ann.holdNextCall('get_access');
  const secondRead = ann.holdNextCall('get_access');
  const earlier = server.holdNext('GET', access, { answer: true });
  const later = server.holdNext('GET', access);
  await ann.page.click('[aria-label="Options for bob@example.com"]');
  await ann.page.click('.row-menu .row-menu-item.danger');
  await firstRead.arrived();
  await secondRead.arrived();
  firstRead.release();
  await earlier.arrived(1);
  secondRead.release();
  await later.arrived(1);

  // Carol's goes too, elsewhere, before the later read reaches the server.
  await ann.call('cancel_invite', { id, inviteId: carolInvite.id });
  later.release();
  await settles(async () => assert.doesNotMatch(await people(), /carol@example\.com/));
  earlier.release();
  await ann.quiet();
  await settles(async () => assert.doesNotMatch(await people(), /(bob|carol)@example\.com/, 'the earlier answer, with Carol waiting, is not drawn'));
});

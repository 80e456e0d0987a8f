'use strict';
// The limits the page itself enforces, each at the limit and one past it: the
// number of extra fields, the lengths of what the boxes take, and the shortest
// passphrase a new account may have. The limits are the native side's own,
// read from "ui_constants", which the page follows.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE, signUp } = require('../harness/flows.js');

const rows = (page) => page.$$eval('#custom-fields .custom-field', (list) => list.length);

test('the editor takes extra fields up to the limit, refuses one more, and each box stops at its length', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const limits = await app.call('ui_constants');
  await signUp(app);
  await page.click('#btn-new');
  await page.waitForSelector('#f-name');
  await page.click('#btn-more-details');

  const max = limits.max_custom_fields;
  for (let n = 1; n <= max; n++) {
    await page.click('#btn-add-field');
    await settles(async () => assert.equal(await rows(page), n));
  }
  assert.equal(await page.textContent('#form-error'), '', `the ${max}th field is taken without a word`);
  await page.click('#btn-add-field');
  await settles(async () => assert.equal(await page.textContent('#form-error'), `A secret can have at most ${max} extra fields.`));
  assert.equal(await rows(page), max, `no field past the ${max}th`);

  await page.selectOption('#f-project', 'new');
  const boxes = [
    ['.custom-field[data-index="0"] .cf-label', limits.max_label_length],
    [`.custom-field[data-index="${max - 1}"] .cf-value`, limits.max_field_length],
    ['#f-new-project', limits.max_project_name_length],
  ];
  for (const [selector, limit] of boxes) {
    for (const [typed, kept] of [
      [limit, limit],
      [limit + 1, limit],
    ]) {
      await page.fill(selector, 'x'.repeat(typed));
      assert.equal((await page.inputValue(selector)).length, kept, `${selector}: ${typed} characters typed`);
    }
  }
});

test('the invitation message stops at its length', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const limit = (await app.call('ui_constants')).max_message_length;
  await signUp(app);
  await app.call('create_secret', {
    form: { name: 'Wi-Fi', username: '', password: 'a-long-wifi-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.click('#list .item[data-name="Wi-Fi"]');
  await page.click('#btn-open-invite');
  await page.waitForSelector('#invite-dialog[open]');
  for (const [typed, kept] of [
    [limit, limit],
    [limit + 1, limit],
  ]) {
    await page.fill('#invite-message', 'm'.repeat(typed));
    assert.equal((await page.inputValue('#invite-message')).length, kept, `${typed} characters typed`);
  }
});

test('a new account needs a passphrase of the shortest length, and one less is refused before anything is sent', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const min = (await app.call('ui_constants')).min_password_length;
  assert.ok(PASSPHRASE.length > min);
  await page.click('#tab-register');
  await page.fill('#email', 'ann@example.com');
  await page.fill('#password', 'p'.repeat(min - 1));
  await page.click('#btn-auth');
  await settles(async () =>
    assert.equal(await page.textContent('#auth-error'), `Use at least ${min} characters for your account password.`));
  assert.equal(app.calls.includes('register'), false, 'nothing is sent for a passphrase one too short');
  await page.fill('#password', 'p'.repeat(min));
  await page.click('#btn-auth');
  await page.waitForSelector('#app:not(.hidden)');
  assert.equal(app.calls.filter((c) => c === 'register').length, 1);
});

'use strict';
// The notice a page shows of its own on the lock or sign-in screen, which the
// shell carries to the fresh page that takes its place after the vault has
// left the screen: the page answers it from `__zorvicNoticeShown()`, and a
// fresh page shows it when handed it by `__zorvicShowNotice(notice)`, once
// however often it is handed it. (The shell's side, in the real window, is
// desktop/tests/window/window_leave.sh.)
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE, signUp, lockAndShowLockScreen } = require('../harness/flows.js');

const hooksReady = (page) =>
  page.waitForFunction(() => typeof window.__zorvicShowNotice === 'function' && typeof window.__zorvicNoticeShown === 'function');
const noticeShown = (page) => page.evaluate(() => window.__zorvicNoticeShown());
const showNotice = (page, notice) => page.evaluate((n) => window.__zorvicShowNotice(n), notice);

test('a refused passphrase is the lock screen notice a fresh page takes over', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await lockAndShowLockScreen(app);
  await hooksReady(page);
  assert.equal(await noticeShown(page), null, 'a plain lock screen has no notice');
  await page.fill('#lock-password', 'not the passphrase at all');
  await page.click('#btn-lock-submit');
  await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
  const refused = await page.textContent('#lock-error');
  const notice = await noticeShown(page);
  assert.deepEqual(notice, { screen: 'lock', text: refused });
  assert.equal(await page.inputValue('#lock-password'), '', 'the refused passphrase left the box');

  // A fresh page, as the shell loads it behind this one: the lock screen,
  // without the notice until it is handed it.
  await app.reload();
  await page.waitForSelector('#lock-form:not([hidden])');
  await hooksReady(page);
  await settles(async () => assert.equal(await page.textContent('#lock-error'), ''));
  await showNotice(page, { screen: 'sign_in', text: 'for another screen' });
  await showNotice(page, notice);
  await showNotice(page, notice);
  await settles(async () => assert.equal(await page.textContent('#lock-error'), refused));
  assert.equal(await page.locator('.startup-warning').count(), 0, 'a notice of another screen is not shown');
  assert.deepEqual(await noticeShown(page), notice);

  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#app:not(.hidden)');
});

test('a sign-out the person did not ask for is the sign-in screen notice a fresh page takes over', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await hooksReady(page);
  const text = 'Your passphrase change may have gone through; sign in again to find out.';
  await app.call('logout');
  await page.evaluate(async (message) => {
    (await import('/signin.js')).signOutAfterAmbiguousChange({ code: 'ambiguous', message });
  }, text);
  await page.waitForSelector('#auth:not(.hidden)');
  const notice = await noticeShown(page);
  assert.deepEqual(notice, { screen: 'sign_in', text });

  await app.reload();
  await page.waitForSelector('#auth-form:not([hidden])');
  await hooksReady(page);
  assert.equal(await noticeShown(page), null);
  await showNotice(page, { screen: 'lock', text: 'for another screen' });
  await showNotice(page, notice);
  await showNotice(page, notice);
  const banners = page.locator('.startup-warning');
  await settles(async () => assert.equal(await banners.count(), 1));
  assert.equal(await banners.first().locator(':scope > span').textContent(), text);
  assert.deepEqual(await noticeShown(page), notice);
  await banners.first().locator('button').click();
  await settles(async () => assert.equal(await noticeShown(page), null));
});

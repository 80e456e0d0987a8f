'use strict';
// axe-core on the sign-in screen and the bare vault shell in every look and
// theme: no serious or critical violation (contrast among them); and each
// look's screens as a person meets them, with no violation at all.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { createAccount, createSecret, signUp, lockAndShowLockScreen } = require('../harness/flows.js');

const LOOKS = ['macos', 'windows', 'linux', 'ios', 'android'];

test('sign-in and the empty vault shell pass axe in every look and theme', async (t) => {
  const app = await openPage(t, {});
  for (const look of LOOKS) {
    for (const theme of ['light', 'dark']) {
      const width = look === 'ios' || look === 'android' ? 390 : 1040;
      await app.reload({ platform: look, theme, width, height: look === 'ios' || look === 'android' ? 844 : 700 });
      await app.axe(`sign-in, ${look} ${theme}`);
      await app.showVaultArea();
      await app.axe(`vault shell, ${look} ${theme}`);
    }
  }
});

test('the selected row and the row under the pointer keep their contrast in the desktop looks', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await createSecret(app, { name: 'Router', password: 'admin-admin-admin' });
  await createSecret(app, { name: 'Bank', username: 'ann', password: 'admin-admin-admin' });
  for (const look of ['macos', 'windows', 'linux']) {
    for (const theme of ['light', 'dark']) {
      await app.reload({ platform: look, theme });
      await page.click('.item[data-name="Bank"]');
      // "No username" on the hovered row's background.
      await page.hover('.item[data-name="Router"]');
      await app.axe(`selected and hovered rows, ${look} ${theme}`);
    }
  }
});

// Wider than the strip that conceals it, and than a phone's row.
const LONG = 'correct-horse-battery-staple-Tr0ub4dor&3-norcal-foo!';

// Sign-in, a secret with its password shown, the list, the account panel, a
// new project, a row's menu, the editor and the lock screen: no violation of
// any impact, the moderate landmark and heading rules among them. The dark
// pass measures colours alone; nothing else changes with the theme.
for (const look of LOOKS) {
  test(`every screen of the ${look} look passes every axe rule, light and dark`, async (t) => {
    const phone = look === 'ios' || look === 'android';
    const app = await openPage(t, { platform: look, ...(phone ? { width: 390, height: 844 } : { width: 1040, height: 700 }) });
    const { page } = app;
    const found = [];
    const check = async (screen) => {
      for (const theme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: theme });
        const seen = await app.axe(`${screen}, ${look} ${theme}`, { rules: theme === 'dark' ? ['color-contrast'] : null });
        found.push(...seen.map((v) => `${screen}, ${theme}: ${v.impact} ${v.id} at ${v.nodes.join(', ')}`));
      }
      await page.emulateMedia({ colorScheme: 'light' });
    };
    // On a phone the list and the account button stand on the list screen.
    const toList = async () => {
      if (phone && (await page.isVisible('#btn-back'))) await page.click('#btn-back');
    };
    await check('sign-in');
    await signUp(app);
    await createSecret(app, { name: 'Bank', username: 'ann.k', password: LONG, url: 'https://bank.example', notes: 'PIN is in the safe' });
    await page.waitForSelector('#sharing .sealed-list:not(:has(.who-loading))');
    // Every answer drawn: a later drawing of the pane would hide the value.
    await app.quiet();
    await page.click('#btn-reveal-pw');
    await page.waitForFunction((v) => document.getElementById('txt-pw')?.textContent === v, LONG);
    await check('secret page, its password shown');
    await toList();
    await check('vault list');
    await page.click('#btn-account');
    await page.waitForSelector('#app.account-open');
    await check('account panel');
    await page.click('#btn-projects');
    await page.waitForSelector('#projects-title', { state: 'attached' });
    await page.click('#btn-project-new');
    await page.fill('#project-new-name', 'Household');
    await check('new project dialog');
    await page.click('#btn-project-new-create');
    await page.waitForSelector('#project-new-dialog:not([open])', { state: 'attached' });
    await page.click('.projects-panel [data-picture]');
    await page.waitForSelector('.row-menu');
    await check("projects panel, a row's menu open");
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.row-menu'));
    await toList();
    await page.click('#btn-new');
    await page.waitForSelector('#f-name');
    await check('editor');
    await page.click('#btn-cancel');
    await lockAndShowLockScreen(app);
    await check('lock screen');
    assert.deepEqual(found, []);
  });
}

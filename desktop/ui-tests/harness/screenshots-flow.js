'use strict';
// The screens drawn by `make screenshots` (see screenshots.js).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { openPage, drawAlikeEveryRun } = require('./page.js');
const { logIn, createSecret, lockAndShowLockScreen, PASSPHRASE } = require('./flows.js');
const { SCREENSHOT_PORT, LOOKS, emailFor, screenshotVaultCopy } = require('./screenshot-vault.js');

const OUT = process.env.ZORVIC_SCREENSHOTS;
drawAlikeEveryRun();
const SIZE = { desktop: { width: 1040, height: 700 }, phone: { width: 390, height: 844 } };

for (const look of LOOKS) {
  test(`screens in the ${look} look`, async (t) => {
    const phone = look === 'ios' || look === 'android';
    const size = phone ? SIZE.phone : SIZE.desktop;
    // The same server address and accounts in every run: the sign-in screen
    // names the address, and the secret's page shows its owner's fingerprint.
    const serverOptions = { port: SCREENSHOT_PORT, stateFile: screenshotVaultCopy() };
    const app = await openPage(t, { platform: look, theme: 'light', serverOptions, ...size });
    const { page } = app;
    // Every picture is of the page at rest: every command answered, the last
    // toast gone, no focus ring or caret, and every transition and animation
    // at its end (run to it).
    const shoot = async (screen) => {
      await app.quiet();
      await page.waitForSelector('#toast:not(.show)', { state: 'attached' });
      for (const theme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: theme });
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        await page.screenshot({ path: path.join(OUT, `${look}-${screen}-${theme}.png`), animations: 'disabled', caret: 'hide' });
      }
    };
    await shoot('1-sign-in');
    await logIn(app, { email: emailFor(look) });
    for (const s of [
      { name: 'Bank', username: 'ann.k', password: 'Tr0ub4dor&3-long', url: 'https://bank.example', notes: 'PIN is in the safe' },
      { name: 'Email', username: emailFor(look), password: 'another-long-secret' },
      { name: 'Github', username: 'annk', password: 'yet-another-secret' },
      { name: 'Router', password: 'admin-admin-admin' },
    ]) {
      await createSecret(app, s);
    }
    if (phone) await page.click('#btn-back');
    await page.click('.item[data-name="Bank"]');
    if (phone) await page.click('#btn-back');
    await shoot('3-vault-list');
    await page.click('.item[data-name="Bank"]');
    await page.waitForSelector('#detail-title', { state: 'attached' });
    await shoot('4-secret');
    // Windows edits from the secret's own header; the others from the bar.
    await page.click(look === 'windows' ? '#btn-edit' : '#btn-bar-edit');
    await page.waitForSelector('#f-name');
    await shoot('5-editor');
    await page.click('#btn-cancel');
    const csv = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-shots-')), 'passwords.csv');
    fs.writeFileSync(csv, 'name,url,username,password\nBank,,ann.k,x-long-password\nShop,https://shop.example,ann,pw-shop-123\nNo password,,ann,\n');
    // The second half's screens: projects, the tool forms and the invite dialog.
    const openSheetTool = async (chip) => {
      if (phone && (await page.isVisible('#btn-back'))) await page.click('#btn-back');
      await page.click('#btn-account');
      await page.click(chip);
    };
    await openSheetTool('#btn-projects');
    await page.waitForSelector('#projects-title', { state: 'attached' });
    await shoot('6-projects');
    await page.click('#btn-project-new');
    await page.fill('#project-new-name', 'Household');
    await shoot('7-new-project');
    await page.click('#btn-project-new-create');
    await page.waitForSelector('#project-new-dialog:not([open])', { state: 'attached' });
    await shoot('8-projects-one');
    await openSheetTool('#btn-export');
    await page.waitForSelector('#export-form');
    await page.fill('#ex-account', PASSPHRASE);
    await page.fill('#ex-new', 'export-passphrase');
    await page.fill('#ex-confirm', 'export-px');
    await shoot('9-export');
    await openSheetTool('#btn-import');
    await app.driverDirective({ driver: 'dialog', answer: csv });
    await page.click('#btn-im-choose');
    await page.waitForSelector('#import-preview-form');
    await shoot('10-import-preview');
    await openSheetTool('#btn-change-passphrase');
    await page.waitForSelector('#passphrase-form');
    await shoot('11-passphrase');
    await page.click('#btn-pp-cancel');
    if (phone && (await page.isVisible('#btn-back'))) await page.click('#btn-back');
    await page.click('.item[data-name="Bank"]');
    await page.waitForSelector('#sharing');
    await page.click('#btn-open-invite');
    await page.fill('#invite-email', 'bob@example.com, carol@example.com ');
    await page.waitForFunction(() => document.querySelectorAll('#invite-recipients .recipient').length === 2);
    await shoot('12-invite');
    await page.click('#btn-invite-close');
    await lockAndShowLockScreen(app);
    await shoot('2-lock');
  });
}

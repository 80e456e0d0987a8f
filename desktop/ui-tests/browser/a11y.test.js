'use strict';
// axe-core on the sign-in screen and the bare vault shell in every look and
// theme: no serious or critical violation (contrast among them).
const { test } = require('node:test');
const { openPage } = require('../harness/page.js');
const { createAccount, createSecret } = require('../harness/flows.js');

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

'use strict';
// The vault in the page, against the real commands and the test server: an
// account made through the form, secrets created, edited, revealed, copied,
// moved and deleted, and the lock screen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');

const PASSPHRASE = 'correct horse battery staple';

// The driver's platform: its clipboard, the addresses it opened, its dialogs.
async function platformState(app) {
  const answer = await app.driverDirective({ driver: 'platform' });
  return answer.platform || answer;
}

async function createAccount(app, email = 'ann@example.com') {
  const { page } = app;
  await page.click('#tab-register');
  await page.fill('#email', email);
  await page.fill('#password', PASSPHRASE);
  await page.click('#btn-auth');
  await page.waitForSelector('#app:not(.hidden)');
  // The report question comes once, after the vault is on screen.
  await page.waitForSelector('#telemetry-dialog[open]');
  await page.click('#btn-telemetry-decline');
}

async function newSecret(page, { name, username = '', password = null, fields = [] }) {
  await page.click('#btn-new');
  await page.fill('#f-name', name);
  await page.fill('#f-username', username);
  if (password === null) {
    await page.click('#btn-generate');
    await page.waitForFunction(() => document.getElementById('f-password').value.length === 20);
  } else {
    await page.fill('#f-password', password);
  }
  if (fields.length) await page.click('#btn-more-details');
  for (const [i, f] of fields.entries()) {
    await page.click('#btn-add-field');
    await page.fill(`.custom-field[data-index="${i}"] .cf-label`, f.label);
    await page.fill(`.custom-field[data-index="${i}"] .cf-value`, f.value);
    if (f.secret) await page.check(`.custom-field[data-index="${i}"] .cf-hide input`);
  }
  await page.click('#btn-save');
  await page.waitForSelector(`#detail-title >> text=${name}`);
}

const listNames = (page) => page.$$eval('#list .item', (rows) => rows.map((r) => r.getAttribute('data-name')));

test('a secret is created, shown, revealed for thirty seconds, copied and edited without losing its hidden field', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.clock.install();
  await page.reload();
  await createAccount(app);
  assert.equal(await page.textContent('#list .list-empty'), 'Your vault is empty.');
  await app.axe('empty vault');

  await newSecret(page, { name: 'Bank', username: 'ann', password: 'hunter2-hunter2', fields: [{ label: 'PIN', value: '4321', secret: true }, { label: 'Branch', value: 'North' }] });
  assert.deepEqual(await listNames(page), ['Bank']);
  await app.axe('secret page');
  assert.equal(await page.textContent('#txt-pw'), '', 'the password is not in the page before it is asked for');

  await page.click('#btn-reveal-pw');
  await page.waitForFunction(() => document.getElementById('txt-pw').textContent === 'hunter2-hunter2');
  assert.equal(await page.textContent('#timer-pw'), 'Hides in 30s');
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#timer-pw'), 'Hides in 29s');
  await page.clock.runFor(29000);
  assert.equal(await page.textContent('#txt-pw'), '');
  assert.equal(await page.getAttribute('#val-pw', 'data-shown'), '0');

  // The hidden field is revealed on its own, by its id.
  await page.click('#btn-reveal-f0');
  await page.waitForFunction(() => document.getElementById('txt-f0').textContent === '4321');
  await page.click('#btn-reveal-f0');
  assert.equal(await page.textContent('#txt-f0'), '');

  await page.click('#btn-copy-pw');
  await page.waitForSelector('#toast.show .toast-action');
  assert.match(await page.textContent('#toast .toast-text'), /^Password copied · clipboard clears in \d+s$/);
  assert.equal((await platformState(app)).clipboard, 'hunter2-hunter2');
  await page.click('#toast .toast-action');
  await page.waitForFunction(() => /Clipboard cleared/.test(document.getElementById('toast').textContent));

  // Edit: the hidden field stays as it was without ever reaching the page.
  await page.click('#btn-bar-edit'); // GNOME carries Edit in the window's top bar
  assert.equal(await page.getAttribute('.custom-field[data-index="0"] .cf-value', 'placeholder'), 'Unchanged');
  assert.equal(await page.inputValue('.custom-field[data-index="0"] .cf-value'), '');
  await app.axe('editor');
  await page.fill('#f-name', 'Bank of North');
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Bank of North');
  await page.click('#btn-reveal-f0');
  await page.waitForFunction(() => document.getElementById('txt-f0').textContent === '4321');
  assert.equal(await page.textContent('#detail .kv-row:has(.kv-label:text-is("Branch")) .value'), 'North');
});

test('un-hiding a stored hidden field and saving it empty is refused by name, before anything is sent', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Mail', password: 'pw-pw-pw-pw', fields: [{ label: 'Recovery', value: 'abc', secret: true }] });
  await page.click('#btn-bar-edit'); // GNOME carries Edit in the window's top bar
  await page.uncheck('.custom-field[data-index="0"] .cf-hide input');
  const before = app.calls.length;
  await page.click('#btn-save');
  assert.match(await page.textContent('#form-error'), /^Enter a value for Recovery\. Its stored value was never shown here/);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('cf-value')), true);
  assert.ok(!app.calls.slice(before).includes('update_secret'));
});

test('"New project…" makes the project once: a retry after a failed save reuses it', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await page.click('#btn-new');
  await page.fill('#f-name', 'Router');
  await page.fill('#f-password', 'admin-admin-admin');
  await page.click('#btn-more-details');
  await page.selectOption('#f-project', 'new');
  await page.fill('#f-new-project', '  Home ');
  // The server refuses the secret once: the project exists by then.
  await app.control('POST', '/_test/faults', { method: 'POST', path: '/api/secrets', status: 500, body: '{"error":"try later","code":"injected"}', times: 1 });
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('form-error').textContent !== '');
  assert.equal(await page.inputValue('#f-name'), 'Router', 'the form keeps what was typed');
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Router');
  assert.equal(app.calls.filter((c) => c === 'create_project').length, 1);
  const projects = await app.call('list_projects');
  assert.deepEqual(projects.map((p) => [p.name, p.secret_count]), [['Home', 1]]);
  assert.equal(await page.inputValue('#detail-project'), String(projects[0].id));

  // A different name in a later submit of the same form is a new project.
  await page.click('#btn-new');
  await page.fill('#f-name', 'Printer');
  await page.fill('#f-password', 'admin-admin-admin');
  await page.click('#btn-more-details');
  await page.selectOption('#f-project', 'new');
  await page.fill('#f-new-project', 'Home');
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('form-error').textContent !== '');
  await page.fill('#f-new-project', 'Office');
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Printer');
  assert.deepEqual((await app.call('list_projects')).map((p) => p.name), ['Home', 'Office']);
});

test('the list filters, sorts by name without regard to case, and deletes after a confirmation', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  for (const name of ['beta', 'Alpha', 'gamma']) await newSecret(page, { name, password: 'pw-pw-pw-pw' });
  assert.deepEqual(await listNames(page), ['Alpha', 'beta', 'gamma']);
  assert.equal(await page.textContent('#count'), '3 secrets');
  await page.fill('#filter', 'MA');
  assert.deepEqual(await listNames(page), ['gamma']);
  assert.equal(await page.textContent('#count'), '1 of 3 match');
  assert.equal(await page.isHidden('#btn-clear-search'), false);
  await page.fill('#filter', 'zzz');
  assert.equal(await page.textContent('#list .list-empty'), 'No secrets match your search.');
  await page.click('#btn-clear-search');
  assert.deepEqual(await listNames(page), ['Alpha', 'beta', 'gamma']);

  await page.click('#list .item[data-name="beta"]');
  await page.click('#btn-delete-bottom');
  await page.waitForSelector('#delete-dialog[open]');
  assert.equal(await page.textContent('#delete-title'), 'Delete “beta”?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-delete-cancel');
  await app.axe('delete confirmation');
  await page.click('#btn-delete-confirm');
  await page.waitForFunction(() => !document.getElementById('delete-dialog').open);
  // The dialog closes as soon as the server agreed; the list follows with the refresh.
  await page.waitForFunction(() => !document.querySelector('#list .item[data-name="beta"]'));
  assert.deepEqual(await listNames(page), ['Alpha', 'gamma']);
  assert.equal((await app.call('list_secrets')).length, 2);
});

test('a command that meets a locked vault brings the lock screen up and takes every value off the screen', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Bank', password: 'pw-pw-pw-pw' });
  await page.click('#btn-reveal-pw');
  await page.waitForFunction(() => document.getElementById('txt-pw').textContent === 'pw-pw-pw-pw');
  await app.call('lock');
  await page.click('#btn-copy-pw');
  await page.waitForSelector('#lock-form:not([hidden])');
  assert.equal(await page.evaluate(() => document.getElementById('detail').textContent), '');
  assert.equal(await page.evaluate(() => document.getElementById('list').textContent), '');
  assert.equal(await page.evaluate(() => document.getElementById('side-projects').textContent), '');
  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#list .item[data-name="Bank"]');
  assert.equal(await page.evaluate(() => document.getElementById('txt-pw')), null, 'nothing is revealed after unlocking');
});

test('a refresh answered after a newer one is not drawn: the secret just made stays listed', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Old', password: 'pw-pw-pw-pw' });
  const projectLists = () => app.answered.filter((c) => c === 'list_projects').length;
  const before = projectLists();
  // The refresh button's listing of secrets is answered at once (only "Old"), but its
  // listing of projects is held by the server while a save's own refresh goes through.
  await app.control('POST', '/_test/faults', { method: 'GET', path: '/api/projects', delay_ms: 5000, times: 1 });
  await page.evaluate(() => document.getElementById('btn-refresh').click()); // GNOME keeps it in the account sheet
  await newSecret(page, { name: 'New', password: 'pw-pw-pw-pw' });
  assert.equal(projectLists(), before + 1, 'the held refresh is still on its way');
  const deadline = Date.now() + 20000;
  while (projectLists() < before + 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(projectLists(), before + 2, 'the held refresh was answered');
  await page.waitForFunction(() => !document.getElementById('list').hasAttribute('aria-busy'));
  assert.deepEqual(await listNames(page), ['New', 'Old']);
  assert.equal(await page.textContent('#detail-title'), 'New');
});

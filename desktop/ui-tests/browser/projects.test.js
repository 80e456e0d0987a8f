'use strict';
// The projects panel, the New project dialog and the typed-name delete, against
// the real commands.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, lockAndShowLockScreen } = require('../harness/flows.js');

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const rawText = (page, selector) => page.$eval(selector, (e) => e.textContent);
const focused = (page) => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.outerHTML.slice(0, 80)));
const rowNames = (page) => page.$$eval('#project-list .project-row .who', (rows) => rows.map((r) => r.textContent));
const sideProjects = (page) => page.$$eval('#side-projects .src span:not(.n):not(.avatar)', (rows) => rows.map((r) => r.textContent));

async function newProjectFromSide(page, name) {
  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  await page.fill('#project-new-name', name);
  await page.click('#btn-project-new-create');
  await page.waitForSelector('#project-new-dialog:not([open])', { state: 'attached' });
}

test('projects are made, renamed and deleted with the typed name, each from its own row', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);

  // The source list's "+": the dialog refuses an empty name, then makes it without opening the panel.
  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  await settles(async () => assert.equal(await page.isDisabled('#btn-project-new-create'), true));
  await settles(async () => assert.equal(await page.isVisible('#project-new-picture'), true, 'the test server offers pictures'));
  await page.fill('#project-new-name', '   ');
  await page.press('#project-new-name', 'Enter');
  await settles(async () => assert.equal(await text(page, '#project-new-error'), 'Give the project a name.'));
  await app.axe('new project dialog');
  await page.fill('#project-new-name', 'Home');
  await settles(async () => assert.equal(await text(page, '#project-new-tile'), 'H'));
  await page.click('#btn-project-new-create');
  await page.waitForSelector('#project-new-dialog:not([open])', { state: 'attached' });
  await page.waitForFunction(() => /Project created/.test(document.getElementById('toast').textContent));
  await settles(async () => assert.deepEqual(await sideProjects(page), ['Home']));
  await settles(async () => assert.equal(await page.$('#projects-title'), null, 'the panel is not drawn over the pane'));
  await newProjectFromSide(page, 'Work');
  await newProjectFromSide(page, 'Two  Words');
  const home = (await app.call('list_projects')).find((p) => p.name === 'Home');
  await app.call('create_secret', {
    form: { name: 'Bank', username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'set', project_id: home.id } },
  });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#list .item[data-name="Bank"]');

  await page.click('#btn-side-manage');
  await page.waitForSelector('#projects-title');
  await settles(async () => assert.deepEqual(await rowNames(page), ['Home', 'Work', 'Two  Words']));
  await settles(async () => assert.deepEqual(await page.$$eval('#project-list .people-status', (s) => s.map((e) => e.textContent)), ['1 secret', 'No secrets', 'No secrets']));
  await settles(async () => assert.equal(await page.getAttribute('#btn-side-manage', 'aria-current'), 'page'));
  await app.axe('projects panel');

  // Rename: blanks are refused without a request; Escape closes the row, not the panel.
  await page.click('[aria-label="Rename Work"]');
  await settles(async () => assert.equal(await focused(page), 'project-name'));
  await page.fill('#project-name', '   ');
  await page.click('#btn-project-save');
  await settles(async () => assert.equal(await text(page, '#projects-error'), 'Give the project a name.'));
  assert.equal(app.calls.includes('rename_project'), false);
  await page.press('#project-name', 'Escape');
  await settles(async () => assert.equal(await page.$('#project-form'), null));
  await settles(async () => assert.equal(await page.isVisible('#projects-title'), true));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Rename Work'));
  await page.click('[aria-label="Rename Work"]');
  await page.fill('#project-name', 'Office');
  await page.press('#project-name', 'Enter');
  await page.waitForFunction(() => /Project renamed/.test(document.getElementById('toast').textContent));
  await settles(async () => assert.deepEqual(await rowNames(page), ['Home', 'Office', 'Two  Words']));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Rename Office'));
  // A taken name: the server's refusal in the panel's line, the row still open.
  await page.click('[aria-label="Rename Office"]');
  await page.fill('#project-name', 'home');
  await page.click('#btn-project-save');
  await page.waitForFunction(() => document.getElementById('projects-error')?.textContent);
  await settles(async () => assert.equal(await page.isEnabled('#btn-project-save'), true));
  // Cancel closes the row and takes its refusal away.
  await page.click('[data-cancel-row]');
  await settles(async () => assert.equal(await page.$('#project-form'), null));
  await settles(async () => assert.equal(await text(page, '#projects-error'), ''));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Rename Office'));

  // The delete confirmation: what the typed name must be.
  await page.click('[aria-label="Delete Two  Words"]');
  await page.waitForSelector('#project-delete-dialog[open]');
  await settles(async () => assert.equal(await rawText(page, '#project-delete-lead'), 'Two  Words holds 0 secrets. They are kept and simply stop being grouped; only the heading goes.'));
  await settles(async () => assert.equal(await rawText(page, '#project-delete-hint'), 'Type Two  Words exactly.'));
  await settles(async () => assert.equal(await page.isDisabled('#btn-project-delete-confirm'), true));
  await app.axe('delete project dialog');
  for (const [typed, matches] of [
    ['Two', false],
    ['two  words', false],
    ['Two Words', false],
    ['  Two  Words ', true],
    ['Two  Words', true],
  ]) {
    await page.fill('#project-delete-name', typed);
    await settles(async () => assert.equal(await page.isEnabled('#btn-project-delete-confirm'), matches, JSON.stringify(typed)));
    await settles(async () => assert.equal(
      await rawText(page, '#project-delete-hint'),
      matches ? 'That matches — Delete project is ready.' : "Doesn't match Two  Words yet.",
    ));
  }
  await page.fill('#project-delete-name', 'Two');
  await page.press('#project-delete-name', 'Enter');
  await settles(async () => assert.equal(await rawText(page, '#project-delete-error'), 'That is not the whole name. Type Two  Words exactly, or cancel.'));
  assert.equal(app.calls.includes('delete_project'), false);
  await page.fill('#project-delete-name', 'Two  Words');
  await page.click('#btn-project-delete-confirm');
  await page.waitForSelector('#project-delete-dialog:not([open])', { state: 'attached' });
  // The last one gone: the focus goes to the one before it.
  await settles(async () => assert.deepEqual(await rowNames(page), ['Home', 'Office']));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Rename Office'));

  // Deleting a project keeps its secret, now filed nowhere.
  await page.click('[aria-label="Delete Home"]');
  await page.fill('#project-delete-name', 'Home');
  await page.click('#btn-project-delete-confirm');
  await page.waitForSelector('#project-delete-dialog:not([open])', { state: 'attached' });
  const secrets = await app.call('list_secrets');
  assert.equal(secrets.length, 1);
  assert.equal(secrets[0].project, null);
  await page.click('[aria-label="Delete Office"]');
  await page.fill('#project-delete-name', 'Office');
  await page.click('#btn-project-delete-confirm');
  await page.waitForSelector('#project-delete-dialog:not([open])', { state: 'attached' });
  await settles(async () => assert.equal(await focused(page), 'btn-project-new'));
  await settles(async () => assert.equal(await text(page, '#project-list'), 'No projects yet. Make one here, or from the Project box when you add a secret.'));

  // New project from the panel: the panel is redrawn on the new project's row.
  await page.click('#btn-project-new');
  await page.fill('#project-new-name', 'Garden');
  await page.click('#btn-project-new-create');
  await page.waitForFunction(() => document.activeElement && document.activeElement.getAttribute('aria-label') === 'Rename Garden');
  await page.click('#btn-projects-done');
  await settles(async () => assert.equal(await page.$('#projects-title'), null));
});

test('the New project dialog does not outlive the vault: locking closes it', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  await page.fill('#project-new-name', 'Half typed');
  // The vault locks on the native side; the idle poll (here the refresh) finds out.
  await page.evaluate(() => window.__zorvicInvoke('lock'));
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#lock-form:not([hidden])');
  await settles(async () => assert.equal(await page.$('#project-new-dialog[open]'), null));
  await settles(async () => assert.equal(await focused(page), 'lock-password'));
  // With no modal dialog over it, the passphrase box takes typing.
  await page.keyboard.type('typed');
  await settles(async () => assert.equal(await page.inputValue('#lock-password'), 'typed'));
  await page.fill('#lock-password', 'correct horse battery staple');
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#app:not(.hidden)');
  // The delete confirmation goes the same way.
  await newProjectFromSide(page, 'Home');
  await page.click('#btn-side-manage');
  await page.click('[aria-label="Delete Home"]');
  await page.waitForSelector('#project-delete-dialog[open]');
  await lockAndShowLockScreen(app);
  await settles(async () => assert.equal(await page.$('#project-delete-dialog[open]'), null));
});

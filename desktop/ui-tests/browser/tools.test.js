'use strict';
// The export and import screens against the real commands: an export saved
// through the driver's scripted save dialog and read back into another
// account, a CSV with problems and duplicates, the form's own checks, and a
// run refused while another import runs.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, PASSPHRASE, inviteThrough } = require('../harness/flows.js');
const { holdingServer } = require('../harness/holds.js');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-tools-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function addSecret(app, name, extra = {}) {
  const form = { name, username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' }, ...extra };
  return app.call('create_secret', { form });
}

async function refreshList(page) {
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForFunction(() => !document.getElementById('btn-refresh').disabled);
}

async function openTool(page, chip) {
  await page.click('#btn-account');
  await page.click(chip);
}

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());

async function pickNext(app, file) {
  await app.driverDirective({ driver: 'dialog', answer: file });
}

test('an export is checked as it is typed, saved through the save dialog and imported into another account', async (t) => {
  const dir = tempDir(t);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await addSecret(app, 'Bank', { username: 'ann.k', url: 'https://bank.example' });
  await addSecret(app, 'Router');
  await refreshList(page);

  await openTool(page, '#btn-export');
  await page.waitForSelector('#export-form');
  await settles(async () => assert.equal(await text(page, '#btn-ex-save'), 'Export 2 secrets'));
  await settles(async () => assert.equal(await page.isDisabled('#btn-ex-save'), true));
  await settles(async () => assert.equal(await page.$('#ex-shared'), null, 'no shared secrets, no check box'));
  await app.axe('export form');

  // What each state of the three boxes says, worked out as they are typed.
  const cases = [
    { account: PASSPHRASE, file: 'short-11-ch', repeat: 'short-11-ch', fileError: '', repeatError: '', ready: false },
    { account: PASSPHRASE, file: 'export-passphrase', repeat: 'export-pa', fileError: '', repeatError: '', ready: false },
    { account: PASSPHRASE, file: 'export-passphrase', repeat: 'export-px', fileError: '', repeatError: 'This does not match the passphrase above.', ready: false },
    { account: PASSPHRASE, file: PASSPHRASE, repeat: PASSPHRASE, fileError: 'Use a different passphrase from your account passphrase.', repeatError: '', ready: false },
    // Twelve code points, four of them outside the Basic Multilingual Plane.
    { account: PASSPHRASE, file: '𝔸𝔹ℂ𝔻abcdefgh', repeat: '𝔸𝔹ℂ𝔻abcdefgh', fileError: '', repeatError: '', ready: true },
    { account: '', file: 'export-passphrase', repeat: 'export-passphrase', fileError: '', repeatError: '', ready: false },
  ];
  for (const c of cases) {
    await page.fill('#ex-account', c.account);
    await page.fill('#ex-new', c.file);
    await page.fill('#ex-confirm', c.repeat);
    const label = JSON.stringify(c);
    await settles(async () => assert.equal(await text(page, '#ex-new-error'), c.fileError, label));
    await settles(async () => assert.equal(await text(page, '#ex-confirm-error'), c.repeatError, label));
    await settles(async () => assert.equal(await page.isDisabled('#btn-ex-save'), !c.ready, label));
  }

  // A wrong account passphrase: the message under its box, which takes the focus.
  await page.fill('#ex-account', 'not the passphrase at all');
  await page.fill('#ex-new', 'export-passphrase');
  await page.fill('#ex-confirm', 'export-passphrase');
  await page.click('#btn-ex-save');
  await page.waitForFunction(() => document.getElementById('ex-account-error')?.textContent);
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'ex-account'));

  // Cancelling the save dialog keeps the sealed file ready: one click saves it.
  await pickNext(app, null);
  await page.fill('#ex-account', PASSPHRASE);
  await page.click('#btn-ex-save');
  await page.waitForSelector('#export-pending-title');
  await settles(async () => assert.match(await text(page, '.card-lead'), /^Your backup of 2 secrets is encrypted and ready\./));
  await settles(async () => assert.equal(await text(page, '#ex-error'), ''));
  const file = path.join(dir, 'backup.json');
  await pickNext(app, file);
  await page.click('#btn-ex-retry');
  await page.waitForSelector('#export-done-title');
  await settles(async () => assert.equal(await text(page, '.card-lead'), '2 secrets saved to backup.json.'));
  await settles(async () => assert.equal(await text(page, '.saved-path'), file));
  await app.axe('export saved');
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(saved.format, 'zorvic-export');
  const answer = await app.driverDirective({ driver: 'platform' });
  const platform = answer.platform || answer;
  assert.deepEqual(
    platform.dialogs.map((d) => d.kind),
    ['save', 'save'],
  );
  await page.click('#btn-ex-done');

  // The second account reads the file back.
  await page.click('#btn-account');
  await page.click('#btn-logout');
  await page.waitForSelector('#auth:not(.hidden)');
  await signUp(app, { email: 'bob@example.com' });
  await pickNext(app, file);
  await page.click('#btn-empty-import');
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-passphrase-form');
  await settles(async () => assert.equal(await text(page, '#import-title'), 'Unlock backup.json'));
  await settles(async () => assert.equal(await page.isDisabled('#btn-im-open'), true));
  await page.fill('#im-passphrase', 'wrong export passphrase');
  await page.click('#btn-im-open');
  await page.waitForFunction(() => document.getElementById('im-passphrase-error')?.textContent);
  const selection = () =>
    page.evaluate(() => {
      const box = document.getElementById('im-passphrase');
      return [document.activeElement.id, box.selectionStart, box.selectionEnd, box.value.length];
    });
  await settles(async () =>
    assert.deepEqual(await selection(), ['im-passphrase', 0, 'wrong export passphrase'.length, 'wrong export passphrase'.length]));
  await page.fill('#im-passphrase', 'export-passphrase');
  await page.click('#btn-im-open');
  await page.waitForSelector('#import-preview-form');
  await settles(async () => assert.equal(await text(page, '.import-count'), '2 new secrets'));
  await settles(async () => assert.equal(await text(page, '.import-from'), 'to import from backup.json'));
  await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 2 secrets'));
  await app.axe('import preview');
  await page.click('#btn-im-run');
  await page.waitForSelector('#import-done-title');
  await settles(async () => assert.equal(await text(page, '#import-done-title'), 'Secrets imported'));
  await settles(async () => assert.equal(await text(page, '.card-lead'), '2 secrets imported from backup.json.'));
  await settles(async () => assert.equal(await page.$('.tool-result .notice'), null, 'no delete advice for an export file'));
  await app.axe('import done');
  await page.click('#btn-im-done');
  await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 2);
  const names = await page.$$eval('#list .item', (rows) => rows.map((r) => r.getAttribute('data-name')).sort());
  assert.deepEqual(names, ['Bank', 'Router']);
});

test('a CSV preview names its problems and duplicates, and the run reports what it left out', async (t) => {
  const dir = tempDir(t);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await addSecret(app, 'Mail', { username: 'ann' });
  await refreshList(page);
  const csv = path.join(dir, 'passwords.csv');
  fs.writeFileSync(
    csv,
    [
      'name,url,username,password',
      'Mail,,ann,a-long-enough-password',
      'Shop,https://shop.example,ann,pw-shop-123',
      'Shop,https://shop.example,ann,pw-shop-123',
      'No password,,ann,',
      'Forum,,ann,pw-forum-123',
    ].join('\n') + '\n',
  );
  await openTool(page, '#btn-import');
  await page.waitForSelector('#btn-im-choose');
  await settles(async () => assert.deepEqual(
    await page.$$eval('#sources .src-chip', (chips) => chips.map((c) => c.textContent)),
    ['zorvic export', 'Bitwarden', '1Password', 'Chrome', 'Apple Passwords'],
  ));
  await app.axe('import chooser');

  // Cancelling the file dialog leaves the screen as it was.
  await pickNext(app, null);
  await page.click('#btn-im-choose');
  await page.waitForFunction(() => document.getElementById('btn-im-choose')?.disabled === false);
  await settles(async () => assert.equal(await text(page, '#im-error'), ''));

  await pickNext(app, csv);
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-preview-form');
  await settles(async () => assert.equal(await text(page, '.import-count'), '2 new secrets'));
  await settles(async () =>
    assert.deepEqual(await page.$$eval('.import-fact', (lines) => lines.map((l) => l.textContent)), [
      '1 entry is already in your vault.',
      '1 entry repeats an earlier one in the file.',
    ]));
  await settles(async () => {
    const problems = await page.$$eval('.import-section.problems li', (lines) => lines.map((l) => l.textContent));
    assert.equal(problems.length, 1);
    assert.match(problems[0], /^Line 5, No password: /);
  });
  await settles(async () => assert.equal(await text(page, '#im-problems-title'), '1 entry cannot be imported'));
  await settles(async () => assert.equal(await page.$eval('details.entries', (d) => d.open), true, 'a short list starts unfolded'));
  await settles(async () => {
    const notes = await page.$$eval('details.entries li', (rows) => rows.map((r) => r.textContent.replace(/\s+/g, ' ').trim()));
    assert.ok(notes.includes('Mail ann (already in your vault)'), notes.join(' | '));
    assert.ok(notes.includes('Shop ann (repeats an earlier entry)'), notes.join(' | '));
  });

  // "Import it anyway" brings the one already in the vault back; a repeat never.
  await settles(async () => assert.equal(await text(page, 'label.checkbox'), 'Import it anyway'));
  await page.check('#im-existing');
  await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 3 secrets'));
  await page.uncheck('#im-existing');
  await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 2 secrets'));

  await page.click('#btn-im-run');
  await page.waitForSelector('#import-done-title');
  await settles(async () => assert.equal(await text(page, '.card-lead'), '2 secrets imported from passwords.csv.'));
  await settles(async () => assert.equal(await text(page, '.tool-result p.hint'), 'Left out 2 entries already in your vault or repeated in the file.'));
  await settles(async () => assert.equal(
    await text(page, '.tool-result .notice'),
    'Now delete passwords.csv, and empty the bin: it holds every password in it as plain text.',
  ));
  await page.click('#btn-im-done');
  await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 3);
});

test('leaving a CSV preview lets the native side go of it; a run refused while another runs keeps its token', async (t) => {
  const dir = tempDir(t);
  const server = await holdingServer(t);
  const app = await openPage(t, { platform: 'linux', server });
  const { page } = app;
  await signUp(app);
  const first = path.join(dir, 'first.csv');
  const second = path.join(dir, 'second.csv');
  fs.writeFileSync(first, 'name,username,password\nOne,a,pw-one-12345\nTwo,a,pw-two-12345\nThree,a,pw-three-1234\n');
  fs.writeFileSync(second, 'name,username,password\nFour,a,pw-four-12345\n');

  // A preview on screen, then a secret chosen: the file is let go under the preview's token.
  await openTool(page, '#btn-import');
  await pickNext(app, second);
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-preview-form');
  await page.click('#btn-im-cancel');
  await page.waitForFunction(() => !document.getElementById('import-preview-form'));
  assert.ok(app.calls.includes('cancel_import'));
  // Nothing prepared is left: a run under any token finds nothing waiting.
  await assert.rejects(app.call('run_import', { token: 0, includeExisting: false }), /nothing waiting to be imported/);

  // The first import waits on the server; the person leaves it and prepares another.
  const saving = server.hold('POST', '/api/secrets');
  await openTool(page, '#btn-import');
  await pickNext(app, first);
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-preview-form');
  await page.click('#btn-im-run');
  await page.waitForSelector('#im-progress:not([hidden])');
  await settles(async () => assert.match(await text(page, '#im-progress-text'), /^Encrypting and saving 1 of 3…$/));
  await page.click('#btn-new');
  await openTool(page, '#btn-import');
  await pickNext(app, second);
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-preview-form');
  await page.click('#btn-im-run');
  await page.waitForFunction(() => document.getElementById('im-error')?.textContent);
  await settles(async () => assert.match(await text(page, '#im-error'), /^Another import is still running/));
  await settles(async () => assert.equal(await page.isEnabled('#btn-im-run'), true));
  await settles(async () => assert.equal(await page.isEnabled('#btn-im-cancel'), true));
  // The refused preview is still held for the page: leaving would let it go.
  await settles(async () => assert.deepEqual(await page.evaluate(async () => {
    const { state } = await import('/state.js');
    return [state.importWaiting, typeof state.importToken];
  }), [true, 'number']));
  // The first run ends (its result comes as a toast); the same preview then runs.
  await saving.arrived(1);
  saving.release();
  await page.waitForFunction(() => /^Imported 3 secrets from first\.csv\./.test(document.getElementById('toast').textContent));
  await page.click('#btn-im-run');
  await page.waitForSelector('#import-done-title');
  await settles(async () => assert.equal(await text(page, '.card-lead'), '1 secret imported from second.csv.'));
});

// Every drawing of a tool form answers its controls, and sends one command
// per submit however often the form was drawn before.
test('each drawing of the export, import and passphrase forms answers its controls once', async (t) => {
  const dir = tempDir(t);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const bob = await openPage(t, { platform: 'linux', server: app.server });
  await signUp(bob, { email: 'bob@example.com' });
  await signUp(app);
  await addSecret(app, 'Bank');
  // A secret Bob shares with Ann, which the export leaves out unless asked.
  const lent = await addSecret(bob, 'Lent');
  const annFp = (await page.textContent('#fingerprint')).trim();
  await inviteThrough(bob, { id: lent, email: 'ann@example.com', fingerprint: annFp });
  const [invite] = await app.call('list_invites');
  await app.call('accept_invite', { inviteId: invite.id });
  await refreshList(page);
  const csv = path.join(dir, 'passwords.csv');
  fs.writeFileSync(csv, 'name,url,username,password\nShop,https://shop.example,ann,pw-shop-123\nBank,,,a-long-enough-password\n');
  const count = (command) => app.calls.filter((c) => c === command).length;
  for (let round = 0; round < 2; round++) {
    await openTool(page, '#btn-export');
    await page.waitForSelector('#export-form');
    await page.fill('#ex-account', PASSPHRASE);
    await page.fill('#ex-new', 'export-passphrase');
    // The start of the passphrase is not yet a mismatch; Enter, with the
    // button still disabled, submits and the submit says it is one.
    await page.fill('#ex-confirm', 'export-pass');
    await settles(async () => assert.equal(await page.isDisabled('#btn-ex-save'), true));
    assert.equal(await text(page, '#ex-confirm-error'), '');
    await page.press('#ex-confirm', 'Enter');
    await settles(async () => assert.equal(await text(page, '#ex-confirm-error'), 'This does not match the passphrase above.'));
    await page.fill('#ex-confirm', 'export-passphrase');
    await settles(async () => assert.equal(await page.isDisabled('#btn-ex-save'), false));
    await settles(async () => assert.equal(await text(page, '#btn-ex-save'), 'Export 1 secret'));
    await page.check('#ex-shared');
    await settles(async () => assert.equal(await text(page, '#btn-ex-save'), 'Export 2 secrets'));
    await page.uncheck('#ex-shared');
    await settles(async () => assert.equal(await text(page, '#btn-ex-save'), 'Export 1 secret'));
    const exports = count('export_vault');
    await pickNext(app, null);
    await page.press('#ex-confirm', 'Enter');
    await page.waitForSelector('#btn-ex-discard');
    assert.equal(count('export_vault'), exports + 1);
    await page.click('#btn-ex-discard');
    await page.waitForSelector('#btn-ex-discard', { state: 'detached' });

    await openTool(page, '#btn-import');
    await pickNext(app, csv);
    await page.click('#btn-im-choose');
    await page.waitForSelector('#import-preview-form');
    await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 1 secret'));
    await page.check('#im-existing');
    await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 2 secrets'));
    await page.uncheck('#im-existing');
    await settles(async () => assert.equal(await text(page, '#btn-im-run'), 'Import 1 secret'));
    if (round === 0) {
      await page.click('#btn-im-cancel');
      await page.waitForSelector('#import-preview-form', { state: 'detached' });
    } else {
      const runs = count('run_import');
      await page.click('#btn-im-run');
      await page.waitForSelector('#btn-im-done');
      assert.equal(count('run_import'), runs + 1);
      await page.click('#btn-im-done');
      await page.waitForSelector('#btn-im-done', { state: 'detached' });
    }

    await openTool(page, '#btn-change-passphrase');
    await page.waitForSelector('#passphrase-form');
    await page.fill('#pp-current', PASSPHRASE);
    await page.fill('#pp-new', PASSPHRASE);
    await page.fill('#pp-confirm', PASSPHRASE);
    await page.click('#btn-pp-save');
    await settles(async () => assert.equal(await text(page, '#pp-new-error'), 'That is the passphrase you already have.'));
    await page.fill('#pp-new', 'a-new-passphrase');
    await settles(async () => assert.equal(await page.$('#pp-new-error'), null));
    await page.click('#btn-pp-cancel');
    await page.waitForSelector('#passphrase-form', { state: 'detached' });
  }
  assert.equal(count('change_password'), 0);
});

test('Escape closes the account tools’ forms as Cancel does, and the focus goes back to the account button', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await addSecret(app, 'Bank');
  await refreshList(page);
  for (const [chip, form, box] of [
    ['#btn-change-passphrase', '#passphrase-form', '#pp-current'],
    ['#btn-export', '#export-form', '#ex-account'],
    ['#btn-sign-out-others', '#sign-out-others-form', '#btn-soa-cancel'],
  ]) {
    await openTool(page, chip);
    await page.waitForSelector(form);
    await page.waitForFunction((id) => document.activeElement && document.activeElement.id === id, box.slice(1));
    if (box !== '#btn-soa-cancel') await page.fill(box, 'typed, then abandoned');
    await page.keyboard.press('Escape');
    await page.waitForSelector(form, { state: 'detached' });
    await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-account', form));
    assert.equal(await page.evaluate(() => document.getElementById('main').classList.contains('has-form')), false, form);
  }
});

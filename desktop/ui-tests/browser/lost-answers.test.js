'use strict';
// Changes whose answer is lost on the way back, against the real test server's
// faults: the page never calls them failures, says they may have been made,
// shows what the server holds, and never leads to a change made twice. The
// server's store is the judge of what was made.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, createSecret, lockAndShowLockScreen } = require('../harness/flows.js');
const { holdingServer } = require('../harness/holds.js');

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());

// The secrets' names the server holds, in creation order.
async function storedNames(app) {
  const store = await app.control('GET', '/_test/store');
  return store.secrets.map((s) => s.name);
}

// The refresh button sits in the toolbar's slot of some looks only.
async function refreshList(page) {
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForFunction(() => !document.getElementById('btn-refresh').disabled);
}

function fault(app, body) {
  return app.control('POST', '/_test/faults', { times: 1, ...body });
}

// What a line says once it says anything, and whether it looks like a failure.
async function lineOnceWritten(page, id) {
  await page.waitForFunction((i) => document.getElementById(i) && document.getElementById(i).textContent !== '', id);
  return page.evaluate((i) => {
    const line = document.getElementById(i);
    const danger = document.createElement('span');
    danger.style.color = 'var(--danger)';
    line.parentNode.appendChild(danger);
    const looks = { text: line.textContent, red: getComputedStyle(line).color === getComputedStyle(danger).color };
    danger.remove();
    return looks;
  }, id);
}

const FAILURE_WORDS = /fail|cannot|could not|timeout|timed out|error|not sent|unreachable/i;

test('a change whose answer is lost says it may have been made, in plain colours, and shows what the server holds', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await app.call('create_project', { name: 'Work' });
  const cases = [
    {
      action: 'an edit',
      route: { method: 'PUT', path: '/api/secrets/*' },
      line: 'form-error',
      done: 'saved',
      async run() {
        await page.click('#btn-bar-edit');
        await page.fill('#f-name', 'Router renamed');
        await page.click('#btn-save');
      },
      held: ['Router renamed'],
      async shows() {
        await page.waitForSelector('#list .item[data-name="Router renamed"]');
        assert.equal(await page.inputValue('#f-name'), 'Router renamed', 'the form stays as typed');
      },
    },
    {
      action: 'a move',
      route: { method: 'PUT', path: '/api/secrets/*/project' },
      line: 'main-error',
      done: 'moved',
      async run() {
        await page.selectOption('#detail-project', { label: 'Work' });
      },
      held: ['Router'],
      async shows() {
        await settles(async () => assert.equal(await page.$eval('#detail-project', (p) => p.selectedOptions[0].textContent), 'Work'));
      },
    },
    {
      action: 'a delete',
      route: { method: 'DELETE', path: '/api/secrets/*' },
      line: 'main-error',
      done: 'deleted',
      async run() {
        await page.click('#btn-delete-bottom');
        await page.click('#btn-delete-confirm');
      },
      held: [],
      async shows() {
        await page.waitForFunction(() => !document.querySelector('#list .item[data-name="Router"]'));
        assert.equal(await page.$('#delete-dialog[open]'), null, 'the question is answered');
      },
    },
  ];
  for (const c of cases) {
    // Each case starts from one secret, "Router", open on its page.
    if (await page.$('#secret-form')) await page.click('#btn-cancel');
    for (const { id } of await app.call('list_secrets')) await app.call('delete_secret', { id });
    await app.call('create_secret', {
      form: { name: 'Router', username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
    });
    await refreshList(page);
    await page.click('#list .item[data-name="Router"]');
    await page.waitForSelector('#detail-title >> text=Router');
    await fault(app, { ...c.route, drop: 'after_commit' });
    await c.run();
    const line = await lineOnceWritten(page, c.line);
    assert.equal(
      line.text,
      `It may have been ${c.done}: the server's answer was lost on the way back. Your vault has been refreshed to show what the server holds.`,
      c.action,
    );
    assert.doesNotMatch(line.text, FAILURE_WORDS, c.action);
    assert.equal(line.red, false, `${c.action}: not in the colour of a failure`);
    assert.equal(await page.$eval('#toast', (e) => e.classList.contains('show')), false, `${c.action}: no success claimed either`);
    await c.shows();
    assert.deepEqual(await storedNames(app), c.held, `${c.action}: the server made it once`);
  }
  // The line in plain colours still reads.
  await app.axe('a change told as maybe made', { rules: ['color-contrast'] });
});

test('a new secret is saved once: a lost answer of a stored one is found, one never stored is not claimed', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);

  // Stored, answer lost: the native side finds it among the server's secrets.
  await fault(app, { method: 'POST', path: '/api/secrets', drop: 'after_commit' });
  await createSecret(app, { name: 'Kept', password: 'a-long-enough-password' });
  assert.deepEqual(await storedNames(app), ['Kept']);
  assert.equal(await page.$$eval('#list .item', (l) => l.length), 1);

  // Dropped before the server read it: may have been saved, the form keeps
  // what was typed, and saving again stores it once.
  await page.click('#btn-new');
  await page.fill('#f-name', 'Typed');
  await page.fill('#f-password', 'another-long-password');
  await fault(app, { method: 'POST', path: '/api/secrets', drop: 'before_commit' });
  await page.click('#btn-save');
  const line = await lineOnceWritten(page, 'form-error');
  assert.match(line.text, /^It may have been saved: the server's answer was lost on the way back\. Your vault has been refreshed/);
  assert.equal(line.red, false);
  assert.equal(await page.inputValue('#f-password'), 'another-long-password', 'nothing typed is lost');
  assert.deepEqual(await storedNames(app), ['Kept'], 'the list beside the form shows it is not there');
  assert.equal(await page.$$eval('#list .item', (l) => l.length), 1);
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('detail-title') && document.getElementById('detail-title').textContent === 'Typed');
  assert.deepEqual(await storedNames(app), ['Kept', 'Typed']);
});

// The request still on its way when the client stops waiting: the server
// stores it after the client gave up, so neither the answer nor the listing
// the client reads then can say it was saved.
test('a save the server takes longer to store than the client waits is told as may-have-been-saved, and stays one', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await page.click('#btn-new');
  await page.fill('#f-name', 'Slow');
  await page.fill('#f-password', 'a-long-enough-password');
  // Longer than the client's time-out of a request (20 seconds), by enough
  // that the listing it reads then comes before the server stores it, however
  // busy the machine.
  await fault(app, { method: 'POST', path: '/api/secrets', delay_ms: 32000 });
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('form-error').textContent !== '', null, { timeout: 60000 });
  const line = await lineOnceWritten(page, 'form-error');
  assert.match(line.text, /^It may have been saved: /);
  assert.doesNotMatch(line.text, FAILURE_WORDS);
  assert.equal(line.red, false);
  // The server stores it late; the refresh then shows it, once.
  await settles(async () => assert.deepEqual(await storedNames(app), ['Slow']), { timeout: 60000 });
  await refreshList(page);
  await page.waitForSelector('#list .item[data-name="Slow"]');
  assert.equal(await page.$$eval('#list .item', (l) => l.length), 1);
});

test('an import counts what the server holds, and a stop stays on screen until it is dismissed', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-lost-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'six.csv');
  fs.writeFileSync(file, 'name,username,password\n' + Array.from({ length: 6 }, (_, i) => `Site ${i + 1},a,pw-${i + 1}-long-enough`).join('\n') + '\n');
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  const runImport = async () => {
    await page.click('#btn-account');
    await page.click('#btn-import');
    await app.driverDirective({ driver: 'dialog', answer: file });
    await page.click('#btn-im-choose');
    await page.waitForSelector('#import-preview-form');
    await page.click('#btn-im-run');
    await page.waitForSelector('#import-done-title');
  };

  // The third entry stored, its answer lost: it counts, and the run goes on.
  await fault(app, { method: 'POST', path: '/api/secrets', drop: 'after_commit', skip: 2 });
  await runImport();
  assert.equal(await text(page, '#import-done-title'), 'Secrets imported');
  assert.equal(await text(page, '.card-lead'), '6 secrets imported from six.csv.');
  assert.equal((await storedNames(app)).length, 6);
  await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 6);
  await page.click('#btn-im-done');

  // The same file into an emptied vault, the third entry dropped before the
  // server read it: the run stops there, and says that it may have been saved.
  for (const { id } of await app.call('list_secrets')) await app.call('delete_secret', { id });
  await refreshList(page);
  await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 0);
  await fault(app, { method: 'POST', path: '/api/secrets', drop: 'before_commit', skip: 2 });
  await runImport();
  assert.equal(await text(page, '#import-done-title'), 'Import stopped');
  assert.equal(await text(page, '.card-lead'), '2 secrets imported from six.csv.');
  assert.deepEqual(await storedNames(app), ['Site 1', 'Site 2']);
  const stop =
    'Stopped at "Site 3": no confirmation came back from the server, so it may have been saved. 4 secrets still to go. ' +
    'Import the same file again to bring in the rest. What is already in will be left out.';
  assert.equal(await text(page, '.tool-result .notice'), stop);
  assert.equal(await page.isVisible('#import-stop'), false, 'told once on the result screen');

  // Leaving the result: the stop stays above whatever takes the pane, the
  // import screen too, until it is dismissed.
  const note = `The import from six.csv stopped. ${stop}`;
  await page.click('#list .item[data-name="Site 1"]');
  await page.waitForSelector('.secret-page');
  assert.equal(await text(page, '#import-stop .notice > span'), note);
  await page.click('#btn-account');
  await page.click('#btn-import');
  await page.waitForSelector('#btn-im-choose');
  assert.equal(await text(page, '#import-stop .notice > span'), note);
  await page.click('#btn-im-cancel');
  assert.equal(await text(page, '#import-stop .notice > span'), note);
  await page.click('#btn-import-stop-dismiss');
  assert.equal(await page.isVisible('#import-stop'), false);
  await page.click('#list .item[data-name="Site 2"]');
  await page.waitForSelector('.secret-page');
  assert.equal(await page.isVisible('#import-stop'), false, 'dismissed stays dismissed');
});

test('a save or a delete answered after the vault locked is dropped, not toasted over the lock screen', async (t) => {
  const cases = [
    {
      action: 'a save',
      method: 'PUT',
      said: /saved/,
      async start(page) {
        await page.click('#btn-bar-edit');
        await page.fill('#f-name', 'Router 2');
        await page.click('#btn-save');
      },
    },
    {
      action: 'a delete',
      method: 'DELETE',
      said: /deleted/,
      async start(page) {
        await page.click('#btn-delete-bottom');
        await page.click('#btn-delete-confirm');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.action, async (t) => {
      const server = await holdingServer(t);
      const app = await openPage(t, { platform: 'linux', server });
      const { page } = app;
      await signUp(app);
      await createSecret(app, { name: 'Router', password: 'a-long-enough-password' });
      const [{ id }] = await app.call('list_secrets');
      // The creation's own toast has gone before the change.
      await page.waitForSelector('#toast:not(.show)', { state: 'attached' });
      const hold = server.holdNext(c.method, `/api/secrets/${id}`, { answer: true });
      await c.start(page);
      await hold.arrived(1);
      await lockAndShowLockScreen(app);
      hold.release();
      await app.quiet();
      assert.equal(await page.$eval('#toast', (e) => e.classList.contains('show')), false, 'nothing is said over the lock screen');
      assert.doesNotMatch(await text(page, '#toast'), c.said);
      assert.equal(await page.isVisible('#lock-form'), true);
    });
  }
});

test('projects, an invitation sent and one accepted whose answer is lost are told as maybe made, beside what the server holds', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  await signUp(bob, { email: 'bob@example.com' });
  await signUp(ann);
  const { page } = ann;
  const store = () => ann.control('GET', '/_test/store');
  const unsure = (done) =>
    `It may have been ${done}: the server's answer was lost on the way back. Your vault has been refreshed to show what the server holds.`;
  await ann.call('create_project', { name: 'Work' });
  await ann.call('create_project', { name: 'Home' });
  await refreshList(page);
  await page.click('#btn-side-manage');
  await page.waitForSelector('#projects-title');

  // A rename made, its answer lost: the panel shows the new name, once.
  await fault(ann, { method: 'PUT', path: '/api/projects/*', drop: 'after_commit' });
  await page.click('[aria-label="Rename Work"]');
  await page.fill('#project-name', 'Office');
  await page.press('#project-name', 'Enter');
  await page.waitForSelector('[aria-label="Rename Office"]');
  let line = await lineOnceWritten(page, 'projects-error');
  assert.deepEqual(line, { text: unsure('renamed'), red: false });
  assert.deepEqual((await store()).projects.map((p) => p.name).sort(), ['Home', 'Office']);

  // A delete made, its answer lost: the dialog is answered, the row gone.
  await fault(ann, { method: 'DELETE', path: '/api/projects/*', drop: 'after_commit' });
  await page.click('[aria-label="Delete Home"]');
  await page.fill('#project-delete-name', 'Home');
  await page.click('#btn-project-delete-confirm');
  await page.waitForSelector('#project-delete-dialog:not([open])', { state: 'attached' });
  await page.waitForFunction(() => !document.querySelector('[aria-label="Rename Home"]'));
  line = await lineOnceWritten(page, 'projects-error');
  assert.deepEqual(line, { text: unsure('deleted'), red: false });
  assert.deepEqual((await store()).projects.map((p) => p.name), ['Office']);

  // Ann invites Bob, the answer lost: not "was not invited", and not offered
  // again; the card shows the invitation pending, one on the server.
  await ann.call('create_secret', {
    form: { name: 'Router', username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  const bobFp = await bob.page.textContent('#fingerprint');
  await refreshList(page);
  await page.click('#list .item[data-name="Router"]');
  await page.click('#btn-open-invite');
  await page.fill('#invite-email', 'bob@example.com');
  await page.click('#btn-invite');
  await page.fill('#invite-fp-need-0', bobFp);
  await page.press('#invite-fp-need-0', 'Enter');
  await page.waitForFunction(() => /New key/.test(document.querySelector('.check-row .badge')?.textContent ?? ''));
  await fault(ann, { method: 'POST', path: '/api/secrets/*/invites', drop: 'after_commit' });
  await page.click('#btn-invite-confirm');
  await page.waitForSelector('#invite-dialog:not([open])', { state: 'attached' });
  line = await lineOnceWritten(page, 'main-error');
  assert.deepEqual(line, { text: unsure('sent to bob@example.com'), red: false });
  await page.waitForFunction(() => /Invite pending/.test(document.getElementById('members')?.textContent ?? ''));
  assert.equal((await store()).invites.length, 1);

  // Bob accepts it, the answer lost: the secret is in his vault, once.
  await refreshList(bob.page);
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForSelector('[data-accept]');
  await fault(bob, { method: 'POST', path: '/api/invites/*/accept', drop: 'after_commit' });
  await bob.page.click('[data-accept]');
  line = await lineOnceWritten(bob.page, 'main-error');
  assert.deepEqual(line, { text: unsure('accepted'), red: false });
  await bob.page.waitForFunction(() => !document.querySelector('[data-accept]'));
  await bob.page.click('.src[data-view="all"]');
  await bob.page.waitForSelector('#list .item[data-name="Router"]');
  const held = (await store()).secrets.find((s) => s.name === 'Router');
  assert.equal(held.members.length, 1, 'a member once');
});

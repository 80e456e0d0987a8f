'use strict';
// The passphrase change form against the real command: its own checks, a
// change that works, and the outcomes of an answer lost on the way back
// (faults injected on the test server).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { scaled } = require('../harness/processes.js');
const { signUp, PASSPHRASE, lockAndShowLockScreen } = require('../harness/flows.js');

const NEW_PASSPHRASE = 'a brand new passphrase';
const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());

async function openForm(app) {
  const { page } = app;
  await page.click('#btn-account');
  await page.click('#btn-change-passphrase');
  await page.waitForSelector('#passphrase-form');
}

async function fillForm(page, current, next, repeat = next) {
  await page.fill('#pp-current', current);
  await page.fill('#pp-new', next);
  await page.fill('#pp-confirm', repeat);
}

async function fault(app, rule) {
  await app.control('POST', '/_test/faults', rule);
}

// How many times the server received that request.
async function arrivals(app, method, path) {
  const log = await app.control('GET', '/_test/requests');
  return log.filter((r) => r.method === method && r.path === path).length;
}

test('the form checks the repeat first, sends nothing for the same passphrase, and a change opens the vault with the new one', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await openForm(app);
  await settles(async () => assert.match(await text(page, '#passphrase-form .card-lead'), /^Your passphrase encrypts your vault and signs you in\./));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'pp-current'));
  await app.axe('passphrase form');

  // Both faults at once: the repeat is reported, not the sameness.
  await fillForm(page, PASSPHRASE, PASSPHRASE, 'something else');
  await page.click('#btn-pp-save');
  await settles(async () => assert.equal(await text(page, '#pp-confirm-error'), 'This does not match the passphrase above.'));
  await settles(async () => assert.equal(await page.$('#pp-new-error'), null));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'pp-confirm'));
  // Typing takes the message away.
  await page.type('#pp-confirm', 'x');
  await settles(async () => assert.equal(await page.$('#pp-confirm-error'), null));

  await fillForm(page, PASSPHRASE, PASSPHRASE);
  await page.click('#btn-pp-save');
  await settles(async () => assert.equal(await text(page, '#pp-new-error'), 'That is the passphrase you already have.'));
  assert.equal(app.calls.includes('change_password'), false);

  // Too short: the native side refuses, the form keeps what was typed.
  await fillForm(page, PASSPHRASE, 'short');
  await page.click('#btn-pp-save');
  await page.waitForFunction(() => document.getElementById('pp-error')?.textContent);
  await settles(async () => assert.match(await text(page, '#pp-error'), /^[A-Z]/));
  const tooShort = await text(page, '#pp-error');
  await settles(async () => assert.equal(await page.inputValue('#pp-new'), 'short'));

  // A wrong current passphrase: the message, and the focus back in its box.
  await fillForm(page, 'not my passphrase', NEW_PASSPHRASE);
  await page.click('#btn-pp-save');
  // The earlier message goes when the form is sent; wait for this answer's own.
  await page.waitForFunction(
    (earlier) => !['', earlier].includes(document.getElementById('pp-error').textContent),
    tooShort,
  );
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'pp-current'));

  await fillForm(page, PASSPHRASE, NEW_PASSPHRASE);
  await page.click('#btn-pp-save');
  await page.waitForFunction(() => /Passphrase changed/.test(document.getElementById('toast').textContent));
  await settles(async () => assert.equal(await page.$('#passphrase-form'), null));

  await lockAndShowLockScreen(app);
  await page.fill('#lock-password', NEW_PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#app:not(.hidden)');
});

test('the lost and refused answers of a passphrase change', { concurrency: true }, async (t) => {
  await Promise.all([
    t.test('changed but unconfirmed: the sign-in screen with a warning that outlives typing', async (t) => {
      const app = await openPage(t, { platform: 'linux' });
      const { page } = app;
      await signUp(app);
      await openForm(app);
      // The server makes the change and the answer never comes back; the
      // change is never sent again.
      await fault(app, { method: 'POST', path: '/api/password', drop: 'after_commit' });
      await fillForm(page, PASSPHRASE, NEW_PASSPHRASE);
      await page.click('#btn-pp-save');
      await page.waitForFunction(() => !document.getElementById('auth').classList.contains('hidden') || (document.getElementById('pp-error') || {}).textContent, null, { timeout: scaled(40000) });
      assert.equal(await arrivals(app, 'POST', '/api/password'), 1);
      await settles(async () => assert.equal(await page.$eval('#pp-error', (e) => e.textContent).catch(() => ''), ''));
      await settles(async () => assert.equal(await page.isHidden('#app'), true));
      await settles(async () => assert.equal(await page.$eval('#list', (l) => l.textContent), ''));
      await settles(async () =>
        assert.match(await text(page, '.startup-warning'), /^Your passphrase was changed, but the confirmation was lost/));
      await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'password'));
      await page.type('#password', 'typing');
      await settles(async () => assert.equal(await page.isVisible('.startup-warning'), true));
      await page.click('.startup-warning button');
      await settles(async () => assert.equal(await page.$('.startup-warning'), null));
      // The change did go through: the new passphrase signs in.
      await page.click('#tab-login');
      await page.fill('#password', NEW_PASSPHRASE);
      await page.click('#btn-auth');
      await page.waitForFunction(() => !document.getElementById('app').classList.contains('hidden') || document.getElementById('auth-error').textContent, null, { timeout: scaled(30000) });
      await settles(async () => assert.equal(await text(page, '#auth-error'), ''));
    }),
    t.test('probably unchanged: the form stays with its message and its boxes filled', async (t) => {
      const app = await openPage(t, { platform: 'linux' });
      const { page } = app;
      await signUp(app);
      await openForm(app);
      await fault(app, { method: 'POST', path: '/api/password', drop: 'before_commit' });
      await fillForm(page, PASSPHRASE, NEW_PASSPHRASE);
      await page.click('#btn-pp-save');
      await page.waitForFunction(() => document.getElementById('pp-error')?.textContent, null, { timeout: scaled(60000) });
      assert.equal(await arrivals(app, 'POST', '/api/password'), 1);
      await settles(async () => assert.match(await text(page, '#pp-error'), /^The server did not answer \(.*\), and your passphrase still looks unchanged\./));
      await settles(async () => assert.deepEqual(
        [await page.inputValue('#pp-current'), await page.inputValue('#pp-new'), await page.inputValue('#pp-confirm')],
        [PASSPHRASE, NEW_PASSPHRASE, NEW_PASSPHRASE],
      ));
      await settles(async () => assert.equal(await page.isEnabled('#btn-pp-save'), true));
      await settles(async () => assert.equal(await page.isHidden('#app'), false));
    }),
    t.test('changed but unknown: signed out with the warning', async (t) => {
      const app = await openPage(t, { platform: 'linux' });
      const { page } = app;
      await signUp(app);
      await openForm(app);
      await fault(app, { method: 'POST', path: '/api/password', drop: 'before_commit' });
      await fault(app, { method: 'GET', path: '/api/me', status: 500, body: '{"error":"down","code":"injected"}' });
      await fillForm(page, PASSPHRASE, NEW_PASSPHRASE);
      await page.click('#btn-pp-save');
      await page.waitForSelector('#auth:not(.hidden)', { timeout: scaled(60000) });
      assert.equal(await arrivals(app, 'POST', '/api/password'), 1);
      await settles(async () => assert.match(await text(page, '.startup-warning'), /it is not clear whether the change went through/));
      await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'password'));
    }),
    t.test('throttled: nothing was changed, try again in 30 seconds', async (t) => {
      const app = await openPage(t, { platform: 'linux' });
      const { page } = app;
      await signUp(app);
      await openForm(app);
      await fault(app, {
        method: 'POST',
        path: '/api/password',
        status: 429,
        body: '{"error":"slow down","code":"throttled"}',
        headers: [{ name: 'Retry-After', value: '30' }],
      });
      await fillForm(page, PASSPHRASE, NEW_PASSPHRASE);
      await page.click('#btn-pp-save');
      await page.waitForFunction(() => document.getElementById('pp-error')?.textContent, null, { timeout: scaled(30000) });
      await settles(async () => assert.equal(
        await text(page, '#pp-error'),
        'Nothing was changed. The server is limiting how often this can be asked — try again in 30 seconds.',
      ));
    }),
  ]);
});

test('an account that signs in with Google is told it still does; the form takes the pane from the projects panel', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await page.click('#btn-side-manage');
  await page.waitForSelector('#projects-title');
  await page.click('#btn-account');
  // The sheet reads the account again (its answer may come at any moment); the
  // form reads what the last answer says, which here is always a Google account.
  await page.evaluate(async () => {
    const { state } = await import('/state.js');
    let user = { ...state.user, password_login: false };
    Object.defineProperty(state, 'user', {
      configurable: true,
      get: () => user,
      set: (next) => { user = next && { ...next, password_login: false }; },
    });
  });
  await page.click('#btn-change-passphrase');
  await page.waitForSelector('#passphrase-form');
  await settles(async () => assert.match(await text(page, '#passphrase-form .card-lead'), /you still sign in with Google\./));
  await settles(async () => assert.equal(await page.getAttribute('#btn-side-manage', 'aria-current'), 'false'));
  await page.click('#btn-pp-cancel');
  await settles(async () => assert.equal(await page.$('#projects-title'), null));
  await settles(async () => assert.equal(await page.$('#passphrase-form'), null));
});

test("on a phone the back button leaves an account tool form for the list", async (t) => {
  const app = await openPage(t, { platform: 'ios', width: 390, height: 844 });
  const { page } = app;
  await signUp(app);
  await openForm(app);
  await settles(async () => assert.equal(await page.getAttribute('#app', 'data-screen'), 'detail'));
  await page.click('#btn-back');
  await settles(async () => assert.equal(await page.getAttribute('#app', 'data-screen'), 'list'));
  await settles(async () => assert.equal(await page.$('#passphrase-form'), null));
  await settles(async () => assert.equal(await page.isVisible('#btn-account'), true));
});

'use strict';
// The account in the page: the lock screen, the account sheet's settings, the
// registration token and Google sign-in. For Google the test plays the person's browser: it
// reads the authorization address the native side opened, registers a code
// with the test server's fake Google, and delivers it to the loopback
// listener as Google's redirect would.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE, createAccount, platformState } = require('../harness/flows.js');

// The authorization addresses each page's native side opened that the browser has played.
const played = new WeakMap();

async function playTheBrowser(app, googleEmail, code, beforeRedirect = async () => {}) {
  if (!played.has(app)) played.set(app, new Set());
  const opened = await settles(async () => {
    const address = (await platformState(app)).opened.find((u) => /redirect_uri=/.test(u) && !played.get(app).has(u));
    assert.ok(address, 'the native side opened the authorization address');
    return address;
  });
  played.get(app).add(opened);
  const url = new URL(opened);
  const back = new URL(url.searchParams.get('redirect_uri'));
  await app.control('POST', '/_test/google-codes', { code, email: googleEmail });
  back.searchParams.set('state', url.searchParams.get('state'));
  back.searchParams.set('code', code);
  await beforeRedirect();
  await fetch(back);
}

async function capabilities(app, changes) {
  const base = {
    password_sign_in: true,
    google_sign_in: true,
    registration_token_required: false,
    registration_closed: false,
    device_sign_in: false,
    project_icons: true,
    telemetry: true,
    quotas: null,
    read_only: false,
  };
  await app.control('PUT', '/_test/capabilities', { ...base, ...changes });
}

test('a first Google sign-in creates the vault with a new passphrase', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.waitForSelector('#google-block:not([hidden])');
  await page.click('#btn-google');
  await settles(async () => assert.equal((await page.textContent('#btn-google')).trim(), 'Waiting for your browser…'));
  await playTheBrowser(app, 'ann@gmail.com', 'code-1');
  await page.waitForSelector('#google-form:not([hidden])');
  await settles(async () => assert.equal(await page.textContent('#auth-title'), 'Create your passphrase'));
  await settles(async () => assert.match(await page.textContent('#google-lead'), /^Signed in to Google as ann@gmail\.com\. This is your first time here/));
  await settles(async () => assert.equal(await page.textContent('#btn-google-submit'), 'Create vault'));
  await settles(async () => assert.equal(await page.isHidden('#auth-form'), true));
  await app.axe('Google passphrase step');

  await page.fill('#google-password', 'too short');
  await page.click('#btn-google-submit');
  await settles(async () => assert.equal(await page.textContent('#google-error'), 'Use at least 12 characters for your passphrase.'));
  assert.ok(!app.calls.includes('google_create_account'));

  await page.fill('#google-password', PASSPHRASE);
  // Shown while typed: whoever meets the Google step next must not find it shown.
  await page.click('#btn-google-toggle-pw');
  await page.click('#btn-google-submit');
  await page.waitForSelector('#app:not(.hidden)');
  await settles(async () => assert.equal(await page.textContent('#who-email'), 'ann@gmail.com'));
  await settles(async () => assert.equal(await page.evaluate(() => localStorage.getItem('email')), 'ann@gmail.com'));

  await page.waitForSelector('#telemetry-dialog[open]');
  await page.click('#btn-telemetry-decline');
  await page.click('#btn-account');
  await page.click('#btn-logout');
  await page.waitForSelector('#google-block:not([hidden])');
  await page.click('#btn-google');
  await playTheBrowser(app, 'ann@gmail.com', 'code-2');
  await page.waitForSelector('#google-form:not([hidden])');
  assert.equal(await page.getAttribute('#google-password', 'type'), 'password');
  assert.equal(await page.getAttribute('#btn-google-toggle-pw', 'aria-pressed'), 'false');
});

test('a server that asks for a registration token gets it asked for before anything is sent', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await capabilities(app, { registration_token_required: true });
  await app.control('PUT', '/_test/registration-token', { token: 'let-me-in' });
  // The capabilities are read again after a reload.
  await page.reload();
  await page.click('#tab-register');
  await page.waitForSelector('#token-field:not([hidden])');
  await settles(async () => assert.equal(await page.isHidden('#btn-show-token'), true));
  await settles(async () => assert.equal(await page.getAttribute('#registration-token', 'aria-required'), 'true'));
  await page.fill('#email', 'ann@example.com');
  await page.fill('#password', PASSPHRASE);
  await page.click('#btn-auth');
  await settles(async () => assert.equal(await page.textContent('#auth-error'), 'Paste the registration token for this server. Ask whoever invited you for it.'));
  assert.ok(!app.calls.includes('register'));
  await page.fill('#registration-token', ' let-me-in ');
  await page.click('#btn-auth');
  await page.waitForSelector('#app:not(.hidden)');
});

test('a refused registration on a server that said nothing about tokens opens the token field', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.click('#tab-register');
  // The server said no token is needed: neither field nor question. The page
  // shows neither before its answer either, so the answer is waited for
  // before the server changes its mind.
  await settles(async () => assert.ok(app.calls.includes('server_capabilities')));
  await app.quiet();
  await page.waitForFunction(() => document.getElementById('btn-show-token').hidden);
  await settles(async () => assert.equal(await page.isHidden('#token-field'), true));
  await app.control('PUT', '/_test/registration-token', { token: 'let-me-in' });
  await capabilities(app, { registration_token_required: true });
  await page.fill('#email', 'ann@example.com');
  await page.fill('#password', PASSPHRASE);
  await page.click('#btn-auth');
  await page.waitForSelector('#token-field:not([hidden])');
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'registration-token'));
  await settles(async () => assert.ok((await page.getAttribute('#auth-error', 'class')).includes('danger')));
});

test('the vault locks, shows whose it is, refuses a wrong passphrase and unlocks with the right one', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);

  // With the vault open the idle poll changes nothing; once locked it brings the lock screen.
  await page.evaluate(async () => (await import('/signin.js')).pollForIdleLock());
  await settles(async () => assert.equal(await page.isHidden('#lock-form'), true));
  await app.call('lock');
  await page.evaluate(async () => (await import('/signin.js')).pollForIdleLock());
  await page.waitForSelector('#lock-form:not([hidden])');
  await settles(async () => assert.equal(await page.textContent('#auth-title'), 'Vault locked'));
  await settles(async () => assert.equal(
    (await page.textContent('#lock-lead')).trim(),
    'Signed in as ann@example.com. Enter your passphrase to open the vault again.',
  ));
  await settles(async () => assert.equal(await page.isHidden('#auth-form'), true));
  await settles(async () => assert.equal(await page.isHidden('#auth-tabs'), true));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'lock-password'));
  await app.axe('lock screen');

  // A second lock notice while a passphrase is typed leaves it alone.
  await page.fill('#lock-password', 'half typed');
  await page.evaluate(async () => (await import('/signin.js')).pollForIdleLock());
  await settles(async () => assert.equal(await page.inputValue('#lock-password'), 'half typed'));

  await page.fill('#lock-password', '');
  await page.click('#btn-lock-submit');
  await settles(async () => assert.equal(await page.textContent('#lock-error'), 'Enter your passphrase.'));
  await page.fill('#lock-password', 'not the passphrase at all');
  await page.click('#btn-lock-submit');
  await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
  await settles(async () => assert.match(await page.textContent('#lock-error'), /^[A-Z]/, 'the native sentence starts with a capital'));
  // The refused passphrase leaves the box: a box holding it would keep the page
  // that held the vault from being replaced.
  await settles(async () => assert.equal(await page.inputValue('#lock-password'), ''));

  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#app:not(.hidden)');
  await settles(async () => assert.equal(await page.isHidden('#lock-form'), true));

  // A reload while locked opens on the lock screen; "Sign out instead" returns to signing in.
  await app.call('lock');
  await page.reload();
  await page.waitForSelector('#lock-form:not([hidden])');
  await page.click('#btn-lock-signout');
  await page.waitForSelector('#auth-form:not([hidden])');
  await settles(async () => assert.equal(await page.textContent('#auth-title'), 'Welcome back'));
  await settles(async () => assert.equal(await page.isHidden('#lock-form'), true));
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('hidden')), true));
  assert.equal(await app.call('session_info'), null);
});

test('the account sheet shows the account and keeps the lock settings the native side reads back', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await page.click('#btn-account');
  await page.waitForSelector('#app.account-open');
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-fingerprint'));
  await settles(async () => assert.equal(await page.textContent('#who-email'), 'ann@example.com'));
  await settles(async () => assert.match((await page.textContent('#fingerprint')).trim(), /^[0-9a-f]{4}(-[0-9a-f]{4}){5}$/));
  const fingerprint = (await page.textContent('#fingerprint')).trim();
  assert.match(fingerprint, /^[0-9a-f]{4}(-[0-9a-f]{4}){5}$/);
  await settles(async () => assert.equal(await page.textContent('#acct-fp'), fingerprint, 'a fingerprint is never cut short'));
  await settles(async () => assert.equal(await page.inputValue('#lock-after'), '900'));
  await app.axe('account sheet');

  const settled = (want) => settles(async () => assert.deepEqual(await app.call('lock_settings'), want));
  await page.selectOption('#lock-after', '300');
  await settled({ idle_timeout_secs: 300, lock_on_blur: false });
  await page.check('#lock-when-away');
  await settled({ idle_timeout_secs: 300, lock_on_blur: true });
  await page.selectOption('#lock-after', '');
  await settled({ idle_timeout_secs: null, lock_on_blur: true });

  // A stored timeout that is not on the list is shown as it is, not as the first option.
  await app.call('set_lock_settings', { settings: { idle_timeout_secs: 120, lock_on_blur: false } });
  await page.evaluate(async () => (await import('/account.js')).loadLockSettings());
  await page.waitForFunction(() => document.getElementById('lock-after').value === '120');
  await settles(async () => assert.equal((await page.textContent('#lock-after option:checked')).trim(), '120 seconds'));
  await settles(async () => assert.equal(await page.isChecked('#lock-when-away'), false));

  await page.keyboard.press('Escape');
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('app').classList.contains('account-open')), false));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-account'));
});

test('a vault that locks while Google is being linked says on the lock screen that the link may have gone through', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await page.click('#btn-account');
  await page.waitForSelector('#btn-link-google:not([hidden])');
  await page.click('#btn-link-google');
  await page.fill('#gl-current', PASSPHRASE);
  await page.click('#btn-gl-save');
  // The vault locks while the person is in the browser; Google answers after.
  await playTheBrowser(app, 'ann@gmail.com', 'code-7', () => app.call('lock'));
  await page.waitForSelector('#lock-form:not([hidden])');
  await page.waitForFunction(() => document.getElementById('lock-error').textContent !== '');
  assert.equal(
    await page.textContent('#lock-error'),
    'The vault locked while Google was being linked, and the link may have gone through. After you unlock, the account sheet shows whether it did',
  );
  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#app:not(.hidden)');
  await page.click('#btn-account');
  await page.waitForFunction(() => document.getElementById('google-link-state').textContent === 'ann@gmail.com');
});

'use strict';
// The sign-in screen before any account exists: the form's own refusals, the
// tabs, the legal dialog, the theme and what start-up writes on the screen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE } = require('../harness/flows.js');

async function authError(page) {
  return (await page.textContent('#auth-error')).trim();
}

test('the form refuses what cannot succeed, in its own words, before sending anything', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const cases = [
    // tab, email, password, expected error, expected focus
    ['login', '   ', 'whatever', 'Enter your email.', 'email'],
    ['login', 'ann@example.com', '', 'Enter your account password.', 'password'],
    ['register', 'ann@example.com', '11 letters!', 'Use at least 12 characters for your account password.', 'password'],
  ];
  for (const [tab, email, password, error, focus] of cases) {
    await page.click(`#tab-${tab}`);
    await page.fill('#email', email);
    await page.fill('#password', password);
    await page.click('#btn-auth');
    await settles(async () => assert.equal(await authError(page), error, `${tab} ${JSON.stringify([email, password])}`));
    await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), focus));
  }
  const sent = app.calls.filter((c) => c === 'login' || c === 'register');
  assert.deepEqual(sent, [], 'nothing was sent');

  // A log-in with a short password is the server's business: it is sent.
  await page.click('#tab-login');
  await page.fill('#email', 'ann@example.com');
  await page.fill('#password', '8letters');
  await page.click('#btn-auth');
  await page.waitForFunction(() => document.getElementById('btn-auth').disabled === false);
  assert.ok(app.calls.includes('login'));
  // Typing after a failure takes it off the screen.
  await page.type('#password', 'x');
  await settles(async () => assert.equal(await authError(page), ''));
});

test('the tabs switch title, button, hint and autocomplete, and the hint states the served minimum', async (t) => {
  const app = await openPage(t, { platform: 'macos' });
  const { page } = app;
  const facts = () =>
    page.evaluate(() => ({
      title: document.getElementById('auth-title').textContent,
      button: document.getElementById('btn-auth').textContent.trim(),
      hint: document.getElementById('password-hint').hidden ? null : document.getElementById('password-hint').textContent,
      autocomplete: document.getElementById('password').getAttribute('autocomplete'),
      pressed: [document.getElementById('tab-login').getAttribute('aria-pressed'), document.getElementById('tab-register').getAttribute('aria-pressed')],
    }));
  await settles(async () => assert.deepEqual(await facts(), {
    title: 'Welcome back',
    button: 'Log in',
    hint: null,
    autocomplete: 'current-password',
    pressed: ['true', 'false'],
  }));
  await page.click('#tab-register');
  await settles(async () => assert.deepEqual(await facts(), {
    title: 'Create your account',
    button: 'Create account',
    hint: 'At least 12 characters. There is no password reset.',
    autocomplete: 'new-password',
    pressed: ['false', 'true'],
  }));
  // The address sign-in is pinned to is the native side's, shown and not editable.
  await settles(async () => assert.equal(await page.inputValue('#server'), app.serverUrl));
  await settles(async () => assert.equal(await page.getAttribute('#server', 'aria-readonly'), 'true'));
  await settles(async () => assert.ok(await page.evaluate(() => document.getElementById('auth').classList.contains('server-locked'))));
  await settles(async () => assert.equal(await page.textContent('#server-summary'), new URL(app.serverUrl).host));
  await app.axe('sign-in, create account');
});

test('the legal dialog shows either document and switches between them', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.click('.auth-legal [data-legal="privacy"]');
  await page.waitForSelector('#legal-dialog[open]');
  const shown = () =>
    page.evaluate(() => ({
      title: document.getElementById('legal-title').textContent,
      pressed: ['tab-terms', 'tab-privacy'].map((id) => document.getElementById(id).getAttribute('aria-pressed')),
      focus: document.activeElement.id,
      draftShown: !document.getElementById('legal-draft').hidden,
      firstHeading: document.querySelector('#legal-body h3').textContent,
    }));
  await settles(async () => assert.deepEqual(await shown(), {
    title: 'Privacy Policy',
    pressed: ['false', 'true'],
    focus: 'legal-body',
    draftShown: false,
    firstHeading: 'What the server can and cannot see',
  }));
  await app.axe('legal dialog');
  await page.click('#tab-terms');
  await settles(async () => assert.equal((await shown()).title, 'Terms of Service'));
  await settles(async () => assert.deepEqual((await shown()).pressed, ['true', 'false']));
  await page.click('#btn-legal-close');
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('legal-dialog').open), false));
});

test('a chosen theme is applied, remembered, and an unknown stored one means the system', async (t) => {
  const app = await openPage(t, { platform: 'linux', storage: { theme: 'purple', email: 'bob@example.com' } });
  const { page } = app;
  const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  await settles(async () => assert.equal(await theme(), null));
  await settles(async () => assert.equal(await page.inputValue('#email'), 'bob@example.com'));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'password'));
  await page.click('#theme-switch-auth [data-theme-choice="dark"]');
  await settles(async () => assert.equal(await theme(), 'dark'));
  await settles(async () => assert.deepEqual(
    await page.$$eval('[data-theme-choice="dark"]', (els) => els.map((e) => e.getAttribute('aria-pressed'))),
    ['true', 'true'],
  ));
  await page.reload();
  await settles(async () => assert.equal(await theme(), 'dark'));
  await page.click('#theme-switch-auth [data-theme-choice="system"]');
  await settles(async () => assert.equal(await theme(), null));
});

test('start-up names the build and asks the native side in its order', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.waitForSelector('#app-version:not([hidden])', { state: 'attached' });
  await settles(async () => assert.equal(await page.textContent('#app-version'), 'Version 0.10.0'));
  const first = app.calls.slice(0, 6);
  assert.deepEqual(first, ['stranded_address', 'ui_constants', 'app_version', 'startup_warnings', 'server_capabilities', 'session_info']);
});

// The form shows before the page's scripts have run: what a person types
// meanwhile, and where they type it, are kept when the page takes over.
test('typing into the form before the page is ready is kept, and the focus stays where the person put it', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.evaluate(() => window.localStorage.setItem('email', 'ann@example.com'));
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let asked = false;
  await page.route('**/app.js', async (route) => {
    asked = true;
    await held;
    await route.fallback();
  });
  const loaded = page.reload();
  await settles(async () => assert.ok(asked, 'the page asks for its script'));
  await page.click('#email');
  await page.fill('#email', 'bob@example.com');
  release();
  await loaded;
  await page.waitForFunction(() => document.getElementById('app-version').textContent !== '');
  await app.quiet();
  assert.equal(await page.inputValue('#email'), 'bob@example.com');
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'email');
});

// The address sign-in goes to comes with the app's constants; a build pinned
// to its own server refuses the built-in one. Pressing the button before the
// constants are in must wait for them, not send the built-in address.
test('an account made before the app has said where it signs in goes to that server', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  for (const [tab, label] of [
    ['register', 'Creating account…'],
    ['login', 'Unlocking…'],
  ]) {
    const constants = app.holdNextCall('ui_constants');
    await page.reload();
    await constants.arrived();
    await page.click(`#tab-${tab}`);
    await page.fill('#email', 'ann@example.com');
    await page.fill('#password', PASSPHRASE);
    await page.click('#btn-auth');
    await settles(async () => assert.equal((await page.textContent('#btn-auth')).trim(), label));
    // A second press while it waits sends nothing more.
    await page.press('#password', 'Enter');
    assert.deepEqual(app.calls.filter((c) => c === 'login' || c === 'register'), tab === 'register' ? [] : ['register']);
    constants.release();
    await page.waitForSelector('#app:not(.hidden)');
    assert.equal(await authError(page), '');
    assert.deepEqual(app.calls.filter((c) => c === 'login' || c === 'register'), tab === 'register' ? ['register'] : ['register', 'login']);
    await app.call('logout');
  }
});

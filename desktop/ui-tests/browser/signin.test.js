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

test('start-up names the build', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.waitForSelector('#app-version:not([hidden])', { state: 'attached' });
  await settles(async () => assert.equal(await page.textContent('#app-version'), 'Version 0.10.0'));
});

// What the sign-in form shows at each frame, from the first: the server
// line, whether the editable server box and the token question are shown.
function watchSignInForm() {
  window.__formStates = [];
  const look = () => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !!el && el.getClientRects().length > 0;
    };
    const summary = document.getElementById('server-summary');
    return JSON.stringify({
      summary: shown('btn-server-change') && summary ? summary.textContent : null,
      serverBox: shown('server'),
      tokenQuestion: shown('btn-show-token'),
    });
  };
  const frame = () => {
    if (document.getElementById('auth-form')) {
      const now = look();
      if (window.__formStates[window.__formStates.length - 1] !== now) window.__formStates.push(now);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Start-up asks each thing once, the server's capabilities only with the
// address sign-in is pinned to (the build's own server here, which refuses
// the built-in one), and draws the form once: the server line names that
// server and nothing else, the editable box never shows, and the token
// question does not show on a server that asks for no token, not even while
// its answer is on the way. Create account is chosen before the modules run,
// so that the question would show if the page guessed.
test('start-up sends each command once, to the pinned server, and draws the form once', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const constants = await app.call('ui_constants');
  assert.notEqual(constants.default_server, 'https://vault.zorvic.app');
  await app.quiet();
  await page.addInitScript(watchSignInForm);
  const before = app.sent.length;
  const capabilities = app.holdNextCall('server_capabilities');
  const modules = await app.reloadHoldingModules();
  await page.click('#tab-register');
  modules.release();
  await capabilities.arrived();
  await settles(async () => assert.equal(await page.textContent('#server-summary'), new URL(app.serverUrl).host));
  capabilities.release();
  await modules.started;
  await app.quiet();

  const sent = app.sent.slice(before);
  assert.deepEqual(
    sent.map((c) => c.command).sort(),
    ['app_version', 'server_capabilities', 'session_info', 'startup_warnings', 'stranded_address', 'ui_constants'],
  );
  assert.deepEqual(sent.find((c) => c.command === 'server_capabilities').args, { serverUrl: constants.default_server });

  const states = (await page.evaluate(() => window.__formStates)).map((j) => JSON.parse(j));
  assert.ok(states.length > 0);
  assert.deepEqual(
    states.filter((s) => s.serverBox || s.tokenQuestion),
    [],
    'the server box or the token question showed',
  );
  const lines = states.map((s) => s.summary).filter((text, i, all) => i === 0 || text !== all[i - 1]);
  const host = new URL(app.serverUrl).host;
  assert.ok(
    JSON.stringify(lines) === JSON.stringify([host]) || JSON.stringify(lines) === JSON.stringify(['', host]),
    `the server line showed ${JSON.stringify(lines)}`,
  );
  assert.equal(await page.getAttribute('#tab-register', 'aria-pressed'), 'true');
});

// The form is on screen before the page's modules have run: whatever a person
// does meanwhile (the mode chosen, the text typed, where the caret is, the
// buttons pressed, the form sent) is as they left it once the modules run, and
// start-up fills in or focuses nothing once the person has started. The
// account is made with exactly what was typed.
test('what a person does on the form before the page is ready is kept and used', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.evaluate(() => window.localStorage.setItem('email', 'kim@example.com'));
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  const mode = async () => [
    await page.getAttribute('#tab-register', 'aria-pressed'),
    (await page.textContent('#auth-title')).trim(),
    (await page.textContent('#btn-auth')).trim(),
  ];
  const registerLook = ['true', 'Create your account', 'Create account'];
  const cases = [
    {
      what: 'chose Create account, typed half an address, moved the caret',
      before: async () => {
        await page.click('#tab-register');
        await page.click('#email');
        await page.keyboard.type('ann@ex');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
      },
      kept: async () => {
        assert.deepEqual(await mode(), registerLook);
        assert.equal(await page.inputValue('#email'), 'ann@ex');
        assert.equal(await focused(), 'email');
        // The caret is still two letters from the end.
        await page.keyboard.type('Z');
        assert.equal(await page.inputValue('#email'), 'ann@Zex');
        await page.keyboard.press('Backspace');
        await page.keyboard.press('End');
        await page.keyboard.type('ample.com');
        await page.click('#password');
        await page.keyboard.type(PASSPHRASE + ' 1');
        await page.click('#btn-auth');
      },
      account: ['register', 'ann@example.com', PASSPHRASE + ' 1'],
    },
    {
      what: 'chose Create account, filled the form and pressed Enter',
      before: async () => {
        await page.click('#tab-register');
        await page.click('#email');
        await page.keyboard.type('bob@example.com');
        await page.click('#password');
        await page.keyboard.type(PASSPHRASE + ' 2');
        await page.keyboard.press('Enter');
      },
      kept: async () => {},
      account: ['register', 'bob@example.com', PASSPHRASE + ' 2'],
    },
    {
      what: 'typed into the password box and showed it',
      before: async () => {
        await page.click('#password');
        await page.keyboard.type('abc');
        await page.click('#btn-auth-toggle-pw');
      },
      kept: async () => {
        assert.equal(await page.inputValue('#password'), 'abc');
        assert.equal(await page.getAttribute('#password', 'type'), 'text');
        assert.equal(await page.getAttribute('#btn-auth-toggle-pw', 'aria-pressed'), 'true');
        assert.equal(await page.inputValue('#email'), '');
        assert.equal(await page.getAttribute('#tab-register', 'aria-pressed'), 'false');
      },
      account: null,
    },
    {
      what: 'did nothing',
      before: () => page.evaluate(() => window.localStorage.setItem('email', 'kim@example.com')),
      kept: async () => {
        assert.equal(await page.inputValue('#email'), 'kim@example.com');
        assert.equal(await focused(), 'password');
        assert.equal(await page.getAttribute('#tab-register', 'aria-pressed'), 'false');
      },
      account: null,
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const at = app.sent.length;
      const modules = await app.reloadHoldingModules();
      const address = page.url();
      await c.before();
      modules.release();
      await modules.started;
      await app.quiet();
      assert.equal(page.url(), address, 'the form reloaded the page');
      await c.kept();
      if (!c.account) return;
      await page.waitForSelector('#app:not(.hidden)');
      const [command, email, password] = c.account;
      const made = app.sent.slice(at).filter((s) => s.command === 'register' || s.command === 'login');
      assert.deepEqual(
        made.map((s) => [s.command, s.args.email, s.args.password]),
        [[command, email, password]],
      );
      assert.equal(await page.textContent('#who-email'), email);
      await app.quiet();
      await app.call('logout');
    });
  }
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

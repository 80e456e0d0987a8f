'use strict';
// The document the scripts rely on, the boot step that picks the look, and
// the page's way to the native commands (`__zorvicInvoke`) as the browser
// harness gives it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');

// Every id the page's scripts look up (a missing one is the markup's fault).
const IDS = `auth auth-title auth-intro tab-login tab-register auth-form server-stranded btn-server-change
  server-summary server-field server email password btn-auth-toggle-pw password-hint btn-show-token token-field
  registration-token token-hint auth-error btn-auth google-block btn-google google-form google-lead
  google-password-label google-password btn-google-toggle-pw google-password-hint google-token-field
  google-registration-token google-token-hint google-error btn-google-submit btn-google-cancel lock-form lock-lead
  lock-password btn-lock-toggle-pw lock-error btn-lock-submit btn-lock-signout theme-switch-auth app app-title
  side-vault-heading side-views side-projects-heading btn-side-new-project side-projects btn-side-manage list-title
  count search-box filter btn-clear-search invites-banner span-head span-count list btn-new content wtitle topbar
  btn-back back-chevron back-arrow back-label toolbar-title toolbar-app-title toolbar-sub mobile-title det-title
  btn-bar-invite btn-bar-edit btn-bar-more bar-menu btn-menu-delete offline-banner main main-inner invites detail
  main-error bottombar bottom-count btn-account acct-initial acct-email acct-fp account-backdrop account-tools
  acct-ident who-seal who-email who-server yourkey yourkey-label fingerprint btn-fingerprint btn-link-google
  google-link-state btn-projects btn-change-passphrase btn-export btn-import btn-sign-out-others btn-legal
  lock-settings lock-after lock-when-away share-reports theme-switch-app btn-refresh btn-logout app-version
  legal-dialog legal-title legal-draft tab-terms tab-privacy legal-body btn-legal-close telemetry-dialog
  telemetry-form telemetry-title telemetry-lead telemetry-error btn-telemetry-share btn-telemetry-decline
  project-new-dialog project-new-form project-new-title project-new-picture project-new-pick project-new-tile
  project-new-picked btn-project-new-change btn-project-new-remove project-new-name project-new-error
  btn-project-new-create btn-project-new-cancel project-delete-dialog project-delete-form project-delete-title
  project-delete-lead project-delete-name project-delete-hint project-delete-error btn-project-delete-confirm
  btn-project-delete-cancel invite-dialog invite-form invite-fields invite-error btn-invite btn-invite-close
  invite-confirm form-dialog delete-dialog delete-tile delete-title delete-lead delete-error btn-delete-confirm
  btn-delete-cancel toast side-top pane-head lst-top window-drag`
  .trim()
  .split(/\s+/);

const SLOTS = `side-foot pane-head-start pane-head-end list-actions pane-actions sidebar-search sidebar-top sidebar-foot
  fab title-center title-end toolbar-center toolbar-actions toolbar-end content-top bottombar-end account-menu`
  .trim()
  .split(/\s+/);

test('the document carries every id and slot once, in the order the scripts and the tab order rely on', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const facts = await app.page.evaluate(
    ({ ids, slots }) => {
      const all = [...document.querySelectorAll('[id]')].map((e) => e.id);
      const dup = all.filter((id, i) => all.indexOf(id) !== i);
      const missing = ids.filter((id) => !document.getElementById(id));
      const missingSlots = slots.filter((s) => document.querySelectorAll(`[data-slot="${s}"]`).length !== 1);
      const head = [...document.head.children].map((e) => e.outerHTML.replace(/>.*$/s, '>'));
      const body = [...document.body.children].map((e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : ''));
      const scripts = [...document.scripts].map((s) => [s.getAttribute('src'), s.defer, s.async, s.type]);
      const eyes = [...document.querySelectorAll('input[type=password]')].map((i) => {
        const b = i.nextElementSibling;
        return [i.id, i.parentElement.className, b && b.className, b && b.getAttribute('aria-pressed')];
      });
      return { dup, missing, missingSlots, head, body, scripts, eyes, lang: document.documentElement.lang };
    },
    { ids: IDS, slots: SLOTS },
  );
  assert.deepEqual(facts.dup, []);
  assert.deepEqual(facts.missing, []);
  assert.deepEqual(facts.missingSlots, []);
  assert.equal(facts.lang, 'en');
  assert.deepEqual(facts.head, [
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">',
    '<meta name="color-scheme" content="light dark">',
    '<title>',
    '<link rel="stylesheet" href="styles.css">',
    '<link rel="stylesheet" href="platform.css">',
    '<script src="screens.js">',
    '<script src="legal.js">',
    '<script src="boot.js">',
    '<script src="authform.js">',
  ]);
  assert.deepEqual(facts.body, [
    'section#auth',
    'section#app',
    'dialog#legal-dialog',
    'dialog#telemetry-dialog',
    'dialog#project-new-dialog',
    'dialog#project-delete-dialog',
    'dialog#invite-dialog',
    'dialog#form-dialog',
    'dialog#delete-dialog',
    'div#toast',
    'script',
    'script',
  ]);
  // The classic scripts run in order, neither deferred nor async; app.js, the
  // last, is the module that imports the rest of the page.
  assert.deepEqual(facts.scripts, [
    ['screens.js', false, false, ''],
    ['legal.js', false, false, ''],
    ['boot.js', false, false, ''],
    ['authform.js', false, false, ''],
    ['fields.js', false, false, ''],
    ['app.js', false, false, 'module'],
  ]);
  // Every secret field is followed by its eye button inside an input row.
  assert.deepEqual(facts.eyes, [
    ['password', 'input-row', 'icon-btn bordered', 'false'],
    ['google-password', 'input-row', 'icon-btn bordered', 'false'],
    ['lock-password', 'input-row', 'icon-btn bordered', 'false'],
  ]);
});

test('the boot step picks the look from the address, else from the browser (Linux here)', async (t) => {
  const cases = [
    ['', 'linux'],
    ['platform=ios', 'ios'],
    ['platform=android', 'android'],
    ['platform=macos', 'macos'],
    ['platform=windows', 'windows'],
    ['platform=linux', 'linux'],
    ['platform=', 'linux'],
    ['platform=IOS', 'linux'],
    ['platform=toString', 'linux'],
    ['platform=windows&platform=ios', 'windows'],
  ];
  const app = await openPage(t, {});
  for (const [query, look] of cases) {
    // The look must already be set when the body starts to be parsed.
    await app.page.goto(`${app.origin}/index.html${query ? '?' + query : ''}`);
    const seen = await app.page.evaluate(() => document.documentElement.getAttribute('data-platform'));
    assert.equal(seen, look, `?${query}`);
  }
});

test('the page is served under the shell policy: no inline script runs, no off-origin request leaves', async (t) => {
  const app = await openPage(t, {
    platform: 'linux',
    allowFaults: [
      /Executing inline script violates/,
      /content security policy: script-src/,
      /example\.invalid/,
    ],
  });
  const response = await app.page.goto(`${app.origin}/index.html`);
  const policy = response.headers()['content-security-policy'];
  assert.match(
    policy,
    /^default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob:; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/,
  );
  // A missing file is answered with the entry page, as the shell does.
  const missing = await app.page.request.get(`${app.origin}/no-such-script.js`).catch(() => null);
  if (missing) await settles(async () => assert.match(await missing.text(), /<title>zorvic<\/title>/));
  const ran = await app.page.evaluate(async () => {
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    // An inline script runs, if at all, as it is inserted.
    const ran = window.__inlineRan;
    const img = new Image();
    img.src = 'https://example.invalid/pixel.png';
    return ran;
  });
  assert.equal(ran, false);
  // The violations are reported by events, after the fact.
  await settles(async () => assert.ok(app.faults.some((f) => /content security policy: script-src/.test(f))));
  await settles(async () => assert.ok(app.faults.some((f) => /content security policy: img-src blocked https:\/\/example\.invalid/.test(f))));
});

test('the native commands answer values, command errors and refusals, several at once', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const out = await app.page.evaluate(async () => {
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return Promise.all([
      settle(window.__zorvicInvoke('app_version')),
      settle(window.__zorvicInvoke('lock')),
      settle(window.__zorvicInvoke('No_such_command', {})),
      settle(window.__zorvicInvoke('generate_password', { length: 24, symbols: false })),
      settle(window.__zorvicInvoke('session_info')),
    ]);
  });
  assert.deepEqual(out[0], { ok: '0.10.0' });
  assert.equal(out[1].err.code, 'error');
  assert.equal(out[1].err.message, 'not logged in');
  assert.deepEqual(out[2], { err: 'Command No_such_command not found' });
  assert.equal(typeof out[3].ok, 'string');
  assert.equal(out[3].ok.length, 24);
  assert.deepEqual(out[4], { ok: null });
  // A sub-frame of the page gets no `__zorvicInvoke`.
  const inFrame = await app.page.evaluate(async () => {
    const f = document.createElement('iframe');
    f.src = '/boot.js';
    document.body.appendChild(f);
    await new Promise((r) => f.addEventListener('load', r));
    return typeof f.contentWindow.__zorvicInvoke;
  });
  assert.equal(inFrame, 'undefined');
});

'use strict';
// Steps a person takes in the page, for browser tests, screenshots and the
// benchmark: each one goes through the page's own controls and the real
// native commands.
const { scaled } = require('./processes.js');

const PASSPHRASE = 'correct horse battery staple';

// Creates an account through the sign-in screen and waits for the vault.
async function signUp(app, { email = 'ann@example.com', password = PASSPHRASE } = {}) {
  return enterVault(app, '#tab-register', { email, password });
}

// Logs in to an account the server has already through the sign-in screen,
// and waits for the vault.
async function logIn(app, { email = 'ann@example.com', password = PASSPHRASE } = {}) {
  return enterVault(app, '#tab-login', { email, password });
}

async function enterVault(app, tab, { email, password }) {
  const { page } = app;
  await page.click(tab);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#btn-auth');
  await page.waitForSelector('#app:not(.hidden)', { timeout: scaled(60000) });
  // The report question comes once the vault is drawn, when this device has
  // not been asked yet.
  const choice = await app.call('telemetry_choice');
  if (choice && choice.asked === false) {
    await page.waitForSelector('#telemetry-dialog[open]');
    await page.click('#btn-telemetry-decline');
    await page.waitForSelector('#telemetry-dialog:not([open])', { state: 'attached' });
  }
  return { email, password };
}

// Creates an account through the sign-in screen as a person does, and checks
// the report question that comes once, after the vault is on screen, with axe
// before declining it.
async function createAccount(app, email = 'ann@example.com') {
  const { page } = app;
  await page.click('#tab-register');
  await page.fill('#email', email);
  await page.fill('#password', PASSPHRASE);
  await page.click('#btn-auth');
  await page.waitForSelector('#app:not(.hidden)');
  await page.waitForSelector('#telemetry-dialog[open]');
  await app.axe('report question');
  await page.click('#btn-telemetry-decline');
}

// The driver's platform: its clipboard, the addresses it opened, its dialogs.
async function platformState(app) {
  const answer = await app.driverDirective({ driver: 'platform' });
  return answer.platform || answer;
}

// Creates a secret through the editor and waits until its page shows.
async function createSecret(app, { name, username = '', password = '', url = '', notes = '' }) {
  const { page } = app;
  // On a phone the new-secret button stands on the list screen.
  if (!(await page.isVisible('#btn-new')) && (await page.isVisible('#btn-back'))) await page.click('#btn-back');
  await page.click('#btn-new');
  await page.waitForSelector('#f-name');
  await page.fill('#f-name', name);
  if (username) await page.fill('#f-username', username);
  if (password) await page.fill('#f-password', password);
  if (url || notes) {
    if ((await page.getAttribute('#btn-more-details', 'aria-expanded')) !== 'true') await page.click('#btn-more-details');
    if (url) await page.fill('#f-url', url);
    if (notes) await page.fill('#f-notes', notes);
  }
  await page.click('#btn-save');
  await page.waitForFunction((n) => {
    const title = document.getElementById('detail-title');
    return title && title.textContent === n;
  }, name);
}

// Locks the vault on the native side and lets the page find out, as the idle
// poll or the next command would.
async function lockAndShowLockScreen(app) {
  const { page } = app;
  await app.page.evaluate(() => window.__zorvicInvoke('lock'));
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#lock-form:not([hidden])');
}

// Invites `email` to secret `id` through the native commands, as the invite
// dialog does once the person has checked the fingerprint they were read:
// looks the key up, then seals for it. For a test whose point comes after.
async function inviteThrough(app, { id, email, fingerprint, message = '' }) {
  const typed = fingerprint.trim();
  const look = await app.call('lookup_invitee', { email, fingerprint: typed });
  return app.call('invite', {
    id,
    email,
    message,
    confirmedPublicKey: look.public_key,
    shareProject: false,
    retypedFingerprint: null,
    typedFingerprint: typed,
  });
}

module.exports = { PASSPHRASE, signUp, logIn, createAccount, platformState, createSecret, lockAndShowLockScreen, inviteThrough };

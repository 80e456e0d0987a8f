'use strict';
// Sharing between accounts in separate pages on one test server: inviting
// with a fingerprint read from the other page, accepting, the card of who
// holds a secret, revoking with a changed key to type in, a substituted key
// caught in the invite dialog, and an invitation whose sender's key changed.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, PASSPHRASE, inviteThrough } = require('../harness/flows.js');

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());
const texts = (page, selector) => page.$$eval(selector, (list) => list.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));

async function refreshPage(page) {
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForFunction(() => !document.getElementById('btn-refresh').disabled);
}

async function openSecretPage(page, name) {
  await page.click(`#list .item[data-name="${name}"]`);
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
}

// How many times a command is in a page's list of commands sent or answered.
const countOf = (list, command) => list.filter((c) => c === command).length;

// After a change to who holds the open secret, the page reads its people again
// (the card shows "Loading…" meanwhile, without them): this waits until that
// read, and every command sent with it, is answered and drawn.
async function peopleReadAgain(app, readsBefore) {
  await settles(async () => assert.ok(countOf(app.answered, 'get_access') > readsBefore, 'the people are read again'));
  await app.quiet();
  await app.page.waitForSelector('#members .who-loading', { state: 'detached' });
}

// An account with no page of its own, made through a driver on the same server.
async function registerThrough(app, email) {
  return app.call('register', { serverUrl: app.serverUrl, email, password: PASSPHRASE, registrationToken: null });
}

async function substitute(app, address, keyOf) {
  await app.control('PUT', '/_test/substituted-keys', { address, key_of: keyOf });
}

// The fingerprint the account sheet shows, once the account's key is read.
async function fingerprintOf(page) {
  await page.waitForFunction(() => /^[0-9a-f]{4}(-[0-9a-f]{4}){5}$/.test(document.getElementById('fingerprint').textContent.trim()));
  return (await page.textContent('#fingerprint')).trim();
}

// A new secret of the owner's, and an invitation to it sent to someone.
async function shareWith(owner, name, invitee) {
  const id = await owner.call('create_secret', {
    form: { name, username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await inviteThrough(owner, { id, ...invitee });
}

const idsAreUnique = (page) =>
  page.evaluate(() => {
    const seen = new Set();
    const twice = [];
    for (const element of document.querySelectorAll('[id]')) {
      if (seen.has(element.id)) twice.push(element.id);
      seen.add(element.id);
    }
    return twice;
  });

// Each opening of the invite dialog is a run of its own: a key the server
// answers for an earlier opening never reaches the people of a later one.
test('a key lookup answered after its invite dialog closed leaves the dialog opened since as it is', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const other = await openPage(t, { platform: 'linux', server: ann.server });
  const bob = await registerThrough(other, 'bob@example.com');
  await other.call('logout');
  await registerThrough(other, 'carol@example.com');
  await signUp(ann);
  await ann.call('create_secret', {
    form: { name: 'Wi-Fi', username: 'home', password: 'a-long-wifi-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await refreshPage(ann.page);
  await openSecretPage(ann.page, 'Wi-Fi');
  await ann.page.click('#btn-open-invite');
  await ann.page.fill('#invite-email', 'bob@example.com, carol@example.com;');
  await ann.page.click('#btn-invite');
  await ann.page.waitForSelector('#invite-confirm input[data-need]');
  // Carol is left out of this run at the key check.
  await settles(async () => assert.deepEqual(await texts(ann.page, '#invite-confirm .check-email'), ['bob@example.com', 'carol@example.com']));
  await ann.page.click('#invite-confirm [data-leave="1"]');
  await settles(async () => assert.deepEqual(await texts(ann.page, '#invite-confirm .check-email'), ['bob@example.com']));

  // Bob's key, checked against the fingerprint typed for him, is held on its
  // way while the dialog is closed and opened again for Carol.
  const lookups = (list) => countOf(list, 'lookup_invitee');
  const sent = lookups(ann.calls);
  const held = ann.holdNextCall('lookup_invitee');
  await ann.page.fill('#invite-confirm input[data-need]', bob.fingerprint);
  await ann.page.click('#invite-confirm button[data-check]');
  await held.arrived();
  assert.equal(lookups(ann.calls), sent + 1, 'the check went out');
  await ann.page.keyboard.press('Escape');
  await ann.page.waitForFunction(() => !document.getElementById('invite-dialog').open);
  await ann.page.click('#btn-open-invite');
  await ann.page.fill('#invite-email', 'carol@example.com;');
  await settles(async () => assert.deepEqual(await texts(ann.page, '#invite-recipients .recipient'), ['carol@example.com']));
  assert.equal(lookups(ann.answered), sent, 'the held check is still on its way');
  held.release();
  await settles(async () => assert.equal(lookups(ann.answered), sent + 1));
  await ann.quiet();
  // Still the form of this opening, with Carol only.
  assert.equal(await ann.page.isVisible('#invite-form'), true);
  assert.equal(await text(ann.page, '#invite-confirm'), '');
  assert.deepEqual(await texts(ann.page, '#invite-recipients .recipient'), ['carol@example.com']);
  assert.equal(await text(ann.page, '#btn-invite'), 'Continue');
});

test('a secret is shared through the invite dialog, accepted, revoked past a changed key, and a substituted key is caught', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  // Carol and Mallory have no page: their driver stands in for their app.
  const other = await openPage(t, { platform: 'linux', server: ann.server });
  const mallory = await registerThrough(other, 'mallory@example.com');
  await other.call('logout');
  const carol = await registerThrough(other, 'carol@example.com');

  await signUp(ann);
  await signUp(bob, { email: 'bob@example.com' });
  const annFp = await fingerprintOf(ann.page);
  const bobFp = await fingerprintOf(bob.page);
  await ann.call('create_secret', {
    form: { name: 'Wi-Fi', username: 'home', password: 'a-long-wifi-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await refreshPage(ann.page);
  await openSecretPage(ann.page, 'Wi-Fi');
  await settles(async () => assert.deepEqual(await texts(ann.page, '#members .st'), ['Owner']));

  // Step one: addresses are checked as they are committed.
  await ann.page.click('#btn-open-invite');
  await ann.page.waitForSelector('#invite-dialog[open]');
  await settles(async () => assert.equal(await ann.page.getAttribute('#invite-dialog', 'aria-label'), 'Invite people'));
  await ann.page.click('#btn-invite');
  await settles(async () => assert.equal(await text(ann.page, '#invite-error'), 'Add the email of at least one person to invite.'));
  await ann.page.fill('#invite-email', 'ann@example.com');
  await ann.page.press('#invite-email', 'Enter');
  // The error of the empty submit stays until the address's check answers.
  await ann.page.waitForFunction(() => !['', 'Add the email of at least one person to invite.']
    .includes(document.getElementById('invite-error').textContent));
  await settles(async () => assert.equal(await text(ann.page, '#invite-error'), 'That is your own address, and this secret is already yours.'));
  await settles(async () => assert.equal(await ann.page.inputValue('#invite-email'), 'ann@example.com'));
  await ann.page.fill('#invite-email', 'bob@example.com, carol@example.com;');
  await ann.page.waitForFunction(() => document.querySelectorAll('#invite-recipients .recipient').length === 2);
  await settles(async () => assert.equal(await text(ann.page, '#btn-invite'), 'Check 2 keys'));
  // Backspace in the empty box takes the last one back as text.
  await ann.page.press('#invite-email', 'Backspace');
  await settles(async () => assert.equal(await ann.page.inputValue('#invite-email'), 'carol@example.com'));
  await settles(async () => assert.equal(await text(ann.page, '#btn-invite'), 'Continue'));
  await ann.page.fill('#invite-email', '');
  await ann.page.fill('#invite-message', 'The router password');
  await ann.axe('invite dialog, step one');

  // Step two: a first-time invitee needs the fingerprint read from their own screen.
  await ann.page.click('#btn-invite');
  await ann.page.waitForSelector('#invite-confirm .check-row');
  await settles(async () => assert.equal(await ann.page.getAttribute('#invite-dialog', 'aria-label'), 'Check their keys'));
  await settles(async () => assert.equal(await text(ann.page, '.check-row .badge'), 'Needs a fingerprint'));
  await settles(async () => assert.equal(await ann.page.isDisabled('#btn-invite-confirm'), true));
  await ann.page.fill('#invite-fp-need-0', bobFp.toUpperCase().replace(/-/g, ' '));
  await ann.page.press('#invite-fp-need-0', 'Enter');
  await ann.page.waitForFunction(() => /New key/.test(document.querySelector('.check-row .badge')?.textContent ?? ''));
  await settles(async () => assert.equal(await text(ann.page, '.check-row .fingerprint'), bobFp));
  await settles(async () => assert.equal(await text(ann.page, '#btn-invite-confirm'), 'Fingerprint matches, proceed'));
  await ann.axe('invite dialog, step two');
  await ann.page.click('#btn-invite-confirm');
  await ann.page.waitForSelector('#invite-dialog:not([open])', { state: 'attached' });
  await ann.page.waitForFunction(() => /Invited bob@example\.com/.test(document.getElementById('toast').textContent));
  await ann.page.waitForFunction(() => /Invite pending/.test(document.getElementById('members')?.textContent ?? ''));

  // Bob sees the invitation, with Ann's key not yet confirmed on his device, and accepts.
  await refreshPage(bob.page);
  // The GNOME look at this width counts them in the source list.
  await settles(async () => assert.equal(await text(bob.page, '.src[data-view="invites"] .pill'), '1 waiting'));
  await settles(async () => assert.equal(await text(bob.page, '#invites-sentence'), '1 invitation waiting'));
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForSelector('.card.invite');
  await settles(async () => assert.equal(await text(bob.page, '.invite-line'), 'ann@example.com wants to share Wi-Fi with you.'));
  await settles(async () => assert.equal(await text(bob.page, '.invite .quote'), 'The router password'));
  await settles(async () => assert.equal(await text(bob.page, '.inv-fp .fingerprint'), annFp));
  await settles(async () => assert.equal(await bob.page.getAttribute('.src[data-view="invites"]', 'aria-current'), 'page'));
  await bob.axe('invitations');
  await bob.page.click('[data-accept]');
  await bob.page.waitForFunction(() => /Added to your vault/.test(document.getElementById('toast').textContent));
  await bob.page.waitForSelector('#list .item[data-name="Wi-Fi"]');
  await settles(async () => assert.equal(await bob.page.$('.src[data-view="invites"] .pill'), null));
  await settles(async () => assert.equal(await text(bob.page, '#invites-title'), 'No invitations waiting'));
  await bob.page.click('#list .item[data-name="Wi-Fi"]');
  await bob.page.waitForSelector('#sharing');
  await settles(async () => assert.deepEqual(await texts(bob.page, '#members .st'), ['Owner', 'Can view']));
  assert.equal(bob.calls.includes('get_access'), false);

  // Carol joins through the commands; then the server starts serving Mallory's key for her.
  await inviteThrough(ann, { id: (await ann.call('list_secrets'))[0].id, email: 'carol@example.com', fingerprint: carol.fingerprint });
  const [carolInvite] = await other.call('list_invites');
  await other.call('accept_invite', { inviteId: carolInvite.id });
  await substitute(ann, 'carol@example.com', 'mallory@example.com');

  await refreshPage(ann.page);
  await openSecretPage(ann.page, 'Wi-Fi');
  await settles(async () => assert.deepEqual((await texts(ann.page, '#members .st')).sort(), ['Can view · key confirmed', 'Key changed', 'Owner']));
  await settles(async () => assert.equal(await text(ann.page, '#members li.who s'), carol.fingerprint, 'the confirmed key, struck through'));
  await settles(async () => assert.match(await text(ann.page, '#members .who-note'), /^This key has changed\. Ask carol@example\.com to read you their key/));

  // Revoking Bob re-encrypts for Carol, whose key changed: typed in, or no revoke.
  await ann.page.click('[aria-label="Options for bob@example.com"]');
  await ann.page.click('.row-menu .row-menu-item.danger');
  await ann.page.waitForSelector('.revoke-card');
  await settles(async () => assert.equal(await text(ann.page, '.revoke-card .badge'), 'Changed'));
  await settles(async () => assert.equal(await ann.page.isDisabled('#btn-revoke-confirm'), true));
  const input = '.revoke-card input';
  const mismatched = () => ann.page.$eval(input, (e) => e.classList.contains('mismatch'));
  await ann.page.fill(input, mallory.fingerprint.slice(0, 9).toUpperCase());
  await settles(async () => assert.equal(await mismatched(), false, 'a correct beginning is not marked'));
  await ann.page.fill(input, mallory.fingerprint.startsWith('0') ? '1' : '0');
  await settles(async () => assert.equal(await mismatched(), true, 'a wrong first digit is marked'));
  await ann.axe('revoke confirmation');

  // With the confirmation open, the invite dialog's boxes share no id with it.
  await ann.page.click('#btn-open-invite');
  await ann.page.fill('#invite-email', 'mallory@example.com');
  await ann.page.click('#btn-invite');
  await ann.page.waitForSelector('#invite-confirm .check-row');
  await settles(async () => assert.deepEqual(await idsAreUnique(ann.page), []));
  await ann.page.click('#btn-invite-abandon');

  await ann.page.fill(input, mallory.fingerprint.replace(/-/g, ' '));
  await settles(async () => assert.equal(await ann.page.isEnabled('#btn-revoke-confirm'), true));
  const reads = countOf(ann.answered, 'get_access');
  await ann.page.click('#btn-revoke-confirm');
  await ann.page.waitForFunction(() => /Access revoked/.test(document.getElementById('toast').textContent));
  await peopleReadAgain(ann, reads);
  assert.doesNotMatch(await text(ann.page, '#members'), /bob@example\.com/);
  assert.match(await text(ann.page, '#members'), /carol@example\.com/);

  // The server now serves Mallory's key for Bob: looking him up with his own fingerprint is caught.
  await substitute(ann, 'bob@example.com', 'mallory@example.com');
  await ann.page.click('#btn-open-invite');
  await ann.page.fill('#invite-email', 'bob@example.com');
  await ann.page.click('#btn-invite');
  await ann.page.waitForSelector('#invite-confirm .check-row');
  await settles(async () => assert.equal(await text(ann.page, '.check-row .badge'), 'Key does not match'));
  await settles(async () => assert.match(await text(ann.page, '#invite-confirm'), /This server has already answered once in this dialog with a key that did not match/));
  await settles(async () => assert.equal(await ann.page.isDisabled('#btn-invite-confirm'), true));
  await ann.axe('invite dialog, key caught');
  await ann.page.click('#btn-invite-abandon');
  // A new run of the dialog starts clean.
  await ann.page.click('#btn-open-invite');
  await settles(async () => assert.equal(await ann.page.$$eval('#invite-recipients .recipient', (l) => l.length), 0));
  await settles(async () => assert.equal(await ann.page.isEnabled('#btn-invite'), true));
  await ann.page.click('#btn-invite-close');
});

test('an invitation whose sender key changed asks for the new fingerprint before accepting', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  const other = await openPage(t, { platform: 'linux', server: ann.server });
  const mallory = await registerThrough(other, 'mallory@example.com');
  await signUp(ann);
  await signUp(bob, { email: 'bob@example.com' });
  const bobFp = await fingerprintOf(bob.page);
  const share = (name) => shareWith(ann, name, { email: 'bob@example.com', fingerprint: bobFp });
  // Bob shares something with Ann first, which pins her key on his device.
  const annFp = await fingerprintOf(ann.page);
  const bobs = await bob.call('create_secret', {
    form: { name: 'Bob own', username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await inviteThrough(bob, { id: bobs, email: 'ann@example.com', fingerprint: annFp });
  // Then the server serves Mallory's key for Ann.
  await substitute(ann, 'ann@example.com', 'mallory@example.com');
  await share('Second');
  await refreshPage(bob.page);
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForSelector('.card.invite');
  await settles(async () => assert.equal(await text(bob.page, '.invite .form-actions button'), 'Accept…'));
  await settles(async () => assert.equal(await bob.page.$('.invite .btn.primary'), null, 'nothing about accepting is the default'));
  await settles(async () => assert.equal(await bob.page.$eval('.inv-fp', (e) => e.classList.contains('danger')), true));
  await bob.page.click('[data-challenge]');
  const box = await bob.page.waitForSelector('.accept-check input');
  await settles(async () => assert.equal(await bob.page.evaluate((e) => document.activeElement === e, box), true));
  await box.fill(mallory.fingerprint.slice(0, 14));
  await settles(async () => assert.equal(await bob.page.$eval('.accept-check input', (e) => e.classList.contains('mismatch')), true));
  await settles(async () => assert.equal(await bob.page.isDisabled('[data-accept-typed]'), true));
  // What was typed outlives a refresh.
  await refreshPage(bob.page);
  await settles(async () => assert.equal(await bob.page.inputValue('.accept-check input'), mallory.fingerprint.slice(0, 14)));
  await bob.axe('accept with a changed key');
  await bob.page.fill('.accept-check input', mallory.fingerprint.toUpperCase().replace(/-/g, ''));
  await settles(async () => assert.equal(await bob.page.isEnabled('[data-accept-typed]'), true));
  await bob.page.press('.accept-check input', 'Enter');
  await bob.page.waitForFunction(() => /Added to your vault/.test(document.getElementById('toast').textContent));
  await bob.page.waitForSelector('#list .item[data-name="Second"]');
});

test('invitations that came while the vault was open show in their view, a declined one leaves the owner’s row as the card, and signing out forgets that any waited', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  await signUp(ann);
  await signUp(bob, { email: 'bob@example.com' });
  const bobFp = await fingerprintOf(bob.page);
  const share = (name) => shareWith(ann, name, { email: 'bob@example.com', fingerprint: bobFp });
  const invitedMark = (page, name) => page.$$eval(`#list .item[data-name="${name}"] .mk.p .sr-only`, (l) => l.map((e) => e.textContent));
  await share('Wi-Fi');
  await refreshPage(ann.page);
  await settles(async () => assert.deepEqual(await invitedMark(ann.page, 'Wi-Fi'), ['1 invite pending']));

  // Bob's vault was open before the invitation came: its view finds it, and
  // every count of it says so.
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForSelector('.card.invite');
  await settles(async () => assert.equal(await text(bob.page, '.invite-line'), 'ann@example.com wants to share Wi-Fi with you.'));
  await settles(async () => assert.equal(await text(bob.page, '.src[data-view="invites"] .pill'), '1 waiting'));
  await settles(async () => assert.equal(await text(bob.page, '#invites-sentence'), '1 invitation waiting'));
  await bob.page.click('[data-decline]');
  await bob.page.waitForFunction(() => /Invite declined/.test(document.getElementById('toast').textContent));

  // Ann opens the secret without a refresh: its card has nobody invited, and
  // the row's mark goes with it.
  await openSecretPage(ann.page, 'Wi-Fi');
  await settles(async () => assert.deepEqual(await texts(ann.page, '#members .st'), ['Owner']));
  await settles(async () => assert.deepEqual(await invitedMark(ann.page, 'Wi-Fi'), []));

  // An invitation waits; signing out takes the mark of it off the page.
  await share('Router');
  await bob.page.click('.src[data-view="all"]');
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForSelector('.card.invite');
  await settles(async () => assert.equal(await bob.page.$eval('#main', (e) => e.classList.contains('has-invites')), true));
  await bob.page.evaluate(() => document.getElementById('btn-logout').click());
  await bob.page.waitForSelector('#app.hidden', { state: 'attached' });
  assert.equal(await bob.page.$eval('#main', (e) => e.classList.contains('has-invites')), false);
});

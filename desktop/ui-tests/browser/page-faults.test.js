'use strict';
// The page as people meet it after sign-out, while the vault loads, at
// start-up, importing into a limited account and acting on what another
// device already took away.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../harness/page.js');
const { installColours } = require('../harness/colours.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE, signUp, logIn, createSecret, lockAndShowLockScreen, inviteThrough } = require('../harness/flows.js');

const text = (page, selector) => page.$eval(selector, (e) => e.textContent.replace(/\s+/g, ' ').trim());

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-page-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// What the sign-in form says it will do.
const formFacts = (page) =>
  page.evaluate(() => ({
    title: document.getElementById('auth-title').textContent,
    button: document.getElementById('btn-auth').textContent.trim(),
    hintShown: !document.getElementById('password-hint').hidden,
    autocomplete: document.getElementById('password').getAttribute('autocomplete'),
    pressed: [document.getElementById('tab-login').getAttribute('aria-pressed'), document.getElementById('tab-register').getAttribute('aria-pressed')],
    passphraseShown: document.getElementById('password').type !== 'password' || document.getElementById('btn-auth-toggle-pw').getAttribute('aria-pressed') !== 'false',
  }));
const LOG_IN_FORM = {
  title: 'Welcome back',
  button: 'Log in',
  hintShown: false,
  autocomplete: 'current-password',
  pressed: ['true', 'false'],
  passphraseShown: false,
};

test('signing out, from the vault or the lock screen, returns the form to Log in, and the passphrase then logs in', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const ways = [
    ['Log out', async () => {
      await page.click('#btn-account');
      await page.click('#btn-logout');
    }],
    ['Sign out on the lock screen', async () => {
      await lockAndShowLockScreen(app);
      await page.click('#btn-lock-toggle-pw');
      await page.click('#btn-lock-signout');
    }],
  ];
  await signUp(app);
  for (const [way, signOut] of ways) {
    await signOut();
    await page.waitForSelector('#auth-form:not([hidden])');
    assert.deepEqual(await formFacts(page), LOG_IN_FORM, way);
    await page.fill('#email', 'ann@example.com');
    await page.fill('#password', PASSPHRASE);
    // Shown while typed: the next person to see the form must not find it shown.
    await page.click('#btn-auth-toggle-pw');
    await page.click('#btn-auth');
    await page.waitForSelector('#app:not(.hidden)');
    assert.equal(await text(page, '#main-error'), '', way);
  }
  assert.deepEqual(app.calls.filter((c) => c === 'register' || c === 'login'), ['register', 'login', 'login']);
  // The lock screen's box, shown before the last sign-out, comes back hidden.
  await lockAndShowLockScreen(app);
  assert.equal(await page.getAttribute('#lock-password', 'type'), 'password');
  assert.equal(await page.getAttribute('#btn-lock-toggle-pw', 'aria-pressed'), 'false');
});

// A lock takes the vault off the screen as a sign-out does: while the lock
// screen shows, the page holds nothing of what the vault showed, and the
// vault opens again from the start.
test('a lock forgets the view, the search, the invitations and the invite dialog, as a sign-out does', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: app.server });
  const { page } = app;
  await signUp(app);
  // Bob, through a driver of his own, has shared a secret with Ann.
  await bob.call('register', { serverUrl: bob.serverUrl, email: 'bob@example.com', password: PASSPHRASE, registrationToken: null });
  const form = (name, project) => ({
    form: { name, username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project },
  });
  const bobs = await bob.call('create_secret', form('Bob own', { action: 'clear' }));
  await inviteThrough(bob, { id: bobs, email: 'ann@example.com', fingerprint: (await app.call('session_info')).fingerprint });
  const home = await app.call('create_project', { name: 'Home' });
  const router = await app.call('create_secret', form('Router', { action: 'set', project_id: home }));
  await app.call('create_secret', form('Bank', { action: 'clear' }));
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.click(`.src[data-project="${home}"]`);
  await page.fill('#filter', 'rou');
  await page.click('#list .item[data-name="Router"]');
  await page.click('#btn-bar-invite');
  await page.fill('#invite-email', 'carol@example.com');
  await page.press('#invite-email', 'Enter');
  await page.waitForSelector('#invite-recipients:not([hidden]) li');

  const held = () =>
    page.evaluate(async () => {
      const { state } = await import('/state.js');
      return {
        view: state.view.kind,
        search: document.getElementById('filter').value,
        listed: state.listed,
        invitations: state.inviteCount,
        invitees: state.invitees.map((p) => p.email),
        inviteFor: state.inviteFor,
      };
    });
  assert.deepEqual(await held(), { view: 'project', search: 'rou', listed: true, invitations: 1, invitees: ['carol@example.com'], inviteFor: router });
  await page.evaluate(() => window.__zorvicInvoke('lock'));
  await page.evaluate(async () => (await import('/signin.js')).pollForIdleLock());
  await page.waitForSelector('#lock-form:not([hidden])');
  assert.deepEqual(await held(), { view: 'all', search: '', listed: false, invitations: 0, invitees: [], inviteFor: null });
  assert.equal(await page.$eval('#invite-dialog', (d) => d.open), false);

  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#list .item[data-name="Bank"]');
  await settles(async () => assert.equal(await text(page, '#list-title'), 'All secrets'));
  await settles(async () => assert.deepEqual(await held(), { view: 'all', search: '', listed: true, invitations: 1, invitees: [], inviteFor: null }));
});

// A file chosen for import stays chosen on the native side until the page
// lets it go: whichever way the vault leaves the screen lets it go there and
// then, without a word (a sign-out while the session that read it can still
// answer), not at whatever comes next on this device.
test('a lock or a sign-out while a file waits to be imported lets the native side go of it', async (t) => {
  const dir = tempDir(t);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  const csv = path.join(dir, 'passwords.csv');
  fs.writeFileSync(csv, 'name,username,password\nOne,a,pw-one-12345\n');
  const ways = [
    ['the vault locks', () => lockAndShowLockScreen(app), async () => {
      await page.fill('#lock-password', PASSPHRASE);
      await page.click('#btn-lock-submit');
      await page.waitForSelector('#app:not(.hidden)');
    }],
    ['Log out', async () => {
      await page.click('#btn-account');
      await page.click('#btn-logout');
      await page.waitForSelector('#auth-form:not([hidden])');
    }, () => logIn(app)],
  ];
  for (const [way, leave, comeBack] of ways) {
    await page.click('#btn-account');
    await page.click('#btn-import');
    await app.driverDirective({ driver: 'dialog', answer: csv });
    await page.click('#btn-im-choose');
    await page.waitForSelector('#import-preview-form');
    const before = app.calls.length;
    const letGo = () => app.calls.slice(before).filter((c) => c === 'cancel_import').length;
    await leave();
    await app.quiet();
    assert.equal(letGo(), 1, way);
    await assert.rejects(app.call('prepare_picked_import', { passphrase: null }), /choose a file to import first/, way);
    assert.equal(await page.$eval('#toast', (e) => (e.classList.contains('show') ? e.textContent : '')), '', `${way}: letting go says nothing`);
    await comeBack();
    await app.quiet();
    assert.equal(letGo(), 1, `${way}: coming back has nothing to let go`);
  }
});

test('the vault shows a loading state until the first listing answers, and the empty state only for an empty one', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await page.waitForSelector('#btn-empty-import');
  const listed = () => app.answered.filter((c) => c === 'list_secrets').length;
  const before = listed();
  // The page is loaded again with the vault open: its first listing is held.
  await app.control('POST', '/_test/faults', { method: 'GET', path: '/api/secrets', delay_ms: 2500, times: 1 });
  await page.reload();
  await page.waitForSelector('#app:not(.hidden) #detail .loading');
  const shown = await page.evaluate(() => ({
    detail: document.getElementById('detail').textContent,
    list: document.getElementById('list').textContent,
    importOffered: !!document.getElementById('btn-empty-import'),
  }));
  assert.equal(listed(), before, 'the listing is still on its way');
  assert.deepEqual(shown, { detail: 'Loading your vault…', list: 'Loading your vault…', importOffered: false });
  // An empty answer brings the empty state.
  await page.waitForSelector('#btn-empty-import', { timeout: 15000 });
  assert.equal(await text(page, '#list'), 'Your vault is empty.');
  assert.match(await text(page, '#detail'), /^Your vault is empty/);
});

test('the stranded notice names the address sign-in really uses', async (t) => {
  const app = await openPage(t, { platform: 'linux', storage: { server: 'https://old.example' } });
  const { page } = app;
  await page.waitForSelector('#server-stranded:not([hidden])');
  assert.equal(
    await page.evaluate(() => document.getElementById('server-stranded').textContent),
    `This app signs in to ${app.serverUrl}. You last used https://old.example, and an account made there can only be opened there — its password is tied to that address, so signing in here will be refused.`,
  );
});

test('an import announces a limit only when the server sets one, and a stop at a full account says it is full', async (t) => {
  const dir = tempDir(t);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  for (const name of ['Old 1', 'Old 2', 'Old 3']) {
    await app.call('create_secret', { form: { name, username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' } } });
  }
  const rows = (n) => 'name,username,password\n' + Array.from({ length: n }, (_, i) => `Site ${i + 1},a,pw-${i + 1}-long-enough`).join('\n') + '\n';
  const big = path.join(dir, 'big.csv');
  fs.writeFileSync(big, rows(1001));
  const small = path.join(dir, 'small.csv');
  fs.writeFileSync(small, rows(6));
  const preview = async (file) => {
    await page.click('#btn-account');
    await page.click('#btn-import');
    await app.driverDirective({ driver: 'dialog', answer: file });
    await page.click('#btn-im-choose');
    await page.waitForSelector('#import-preview-form');
  };

  // No quota: no limit, however many come in.
  await preview(big);
  assert.equal(await text(page, '#btn-im-run'), 'Import 1001 secrets');
  assert.equal(await text(page, '#im-room'), '');
  await page.click('#btn-im-cancel');
  await page.waitForFunction(() => !document.getElementById('import-preview-form'));

  // A quota of 5 with 3 owned: room for 2, and the stop says the account is full.
  const offered = await app.call('server_capabilities', { serverUrl: app.serverUrl });
  await app.control('PUT', '/_test/capabilities', { ...offered, quotas: { secrets: 5, projects: 10, pending_invites: 10 } });
  await preview(small);
  assert.equal(await text(page, '#im-room'), 'This account has room for 2 more. The import will stop when it is full.');
  // The button offers what fits, not what the file holds.
  assert.equal(await text(page, '#btn-im-run'), 'Import 2 of 6');
  await page.click('#btn-im-run');
  await page.waitForSelector('#import-done-title', { timeout: 30000 });
  assert.equal(await text(page, '.card-lead'), '2 secrets imported from small.csv.');
  assert.equal(await text(page, '.tool-result .notice'), 'Stopped at "Site 3": this account is full. 4 secrets did not fit.');
  await page.click('#btn-im-done');

  // A full account is offered nothing to press.
  await preview(small);
  assert.equal(await text(page, '#im-room'), 'This account is full: it has no room for more secrets.');
  assert.equal(await text(page, '#btn-im-run'), 'No room to import');
  assert.equal(await page.isDisabled('#btn-im-run'), true);
});

test('an invitation or a share that is gone is taken off the screen and said to be gone', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  await signUp(bob, { email: 'bob@example.com' });
  await signUp(ann);
  const bobFp = await bob.page.textContent('#fingerprint');
  const share = async (name) => {
    const id = await ann.call('create_secret', {
      form: { name, username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
    });
    await inviteThrough(ann, { id, email: 'bob@example.com', fingerprint: bobFp });
    return id;
  };
  const first = await share('Router');
  const second = await share('Printer');
  const pending = async (id) => (await ann.call('get_access', { id })).invites;

  // Bob's page lists both invitations; Ann withdraws the first meanwhile.
  await bob.page.evaluate(() => document.getElementById('btn-refresh').click());
  await bob.page.click('.src[data-view="invites"]');
  await bob.page.waitForFunction(() => document.querySelectorAll('[data-accept]').length === 2);
  await ann.call('cancel_invite', { id: first, inviteId: (await pending(first))[0].id });
  const onScreen = await bob.page.$$eval('[data-accept]', (list) => list.map((b) => b.getAttribute('data-accept')));
  const gone = await bob.page.evaluate(() => window.__zorvicInvoke('list_invites').then((l) => l.map((i) => String(i.id))));
  const goneId = onScreen.find((id) => !gone.includes(id));
  assert.ok(goneId, 'one invitation on screen is gone on the server');
  await bob.page.click(`[data-accept="${goneId}"]`);
  await bob.page.waitForFunction(() => document.getElementById('main-error').textContent !== '');
  assert.equal(await text(bob.page, '#main-error'), 'That invitation is no longer there. It was withdrawn or already answered.');
  await bob.page.waitForFunction(() => document.querySelectorAll('[data-accept]').length === 1);
  assert.equal(await bob.page.$(`[data-accept="${goneId}"]`), null, 'Accept is no longer offered for it');

  // Ann's card still lists Bob's invitation to the second; Bob declines it meanwhile.
  await ann.page.evaluate(() => document.getElementById('btn-refresh').click());
  await ann.page.click('#list .item[data-name="Printer"]');
  await ann.page.waitForSelector('#members [data-menu^="i"]');
  const remaining = await bob.page.$eval('[data-accept]', (b) => Number(b.getAttribute('data-accept')));
  await bob.call('decline_invite', { inviteId: remaining });
  assert.deepEqual(await pending(second), []);
  await ann.page.click('#members [data-menu^="i"]');
  await ann.page.click('.row-menu .row-menu-item');
  await ann.page.waitForFunction(() => document.getElementById('main-error').textContent !== '');
  assert.equal(await text(ann.page, '#main-error'), 'That invitation is no longer pending.');
  await ann.page.waitForFunction(() => !document.querySelector('#members [data-menu^="i"]') && !document.querySelector('#members .who-loading'));
});

// Walks the whole document with Tab from the top, and answers every stop that
// shows no focus ring, or that cannot be seen at all. A ring is an outline, or
// a change of the element's (or its field box's) halo or edge when focused.
async function unseenFocusStops(page, limit = 120) {
  await page.evaluate(() => {
    document.activeElement && document.activeElement.blur();
    window.__ringLook = (el) => {
      const look = (e) => {
        if (!e) return '';
        const s = getComputedStyle(e);
        return [s.boxShadow, s.borderTopColor, s.borderBottomColor, s.backgroundColor].join('|');
      };
      const s = getComputedStyle(el);
      return {
        outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 && !/rgba\(\d+, \d+, \d+, 0\)/.test(s.outlineColor),
        look: [look(el), look(el.parentElement), look(el.parentElement && el.parentElement.parentElement)].join('#'),
      };
    };
    window.__seen = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width < 2 || r.height < 2) return false;
      for (let e = el; e; e = e.parentElement) {
        const s = getComputedStyle(e);
        if (s.visibility === 'hidden' || Number(s.opacity) < 0.1) return false;
      }
      return true;
    };
  });
  const faults = [];
  let first = null;
  let last = null;
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const name = el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${el.className}` + (el.textContent ? ` "${el.textContent.trim().slice(0, 30)}"` : '');
      if (!el.dataset.stop) el.dataset.stop = String(Math.random());
      return { key: el.dataset.stop, name, seen: window.__seen(el), ...window.__ringLook(el) };
    });
    if (last) {
      // The stop just left, unfocused now: did focusing it change how it looks?
      const after = await page.evaluate((key) => {
        const el = document.querySelector(`[data-stop="${key}"]`);
        return el ? window.__ringLook(el).look : null;
      }, last.key);
      if (!last.outline && after !== null && after === last.look) faults.push(`${last.name}: no focus ring`);
      if (!last.seen) faults.push(`${last.name}: cannot be seen`);
    }
    if (stop === null || (first && stop.key === first.key)) break;
    if (!first) first = stop;
    last = stop;
  }
  return faults;
}

test('every Tab stop on the secret page and in the account sheet shows a focus ring, in every look and theme', async (t) => {
  // Without transitions, a ring is read as it stands rather than half drawn.
  const app = await openPage(t, { platform: 'linux', reducedMotion: 'reduce' });
  const { page } = app;
  await signUp(app);
  await page.evaluate(() => window.__zorvicInvoke('create_project', { name: 'Work' }).catch(() => null));
  await createSecret(app, { name: 'Bank', username: 'ann', password: 'a-long-enough-password' });
  const faults = [];
  for (const platform of ['linux', 'macos', 'windows', 'ios', 'android']) {
    for (const theme of ['light', 'dark']) {
      await app.reload({ platform, theme, width: 1040, height: 700 });
      await page.waitForSelector('#app:not(.hidden)');
      await page.click('#list .item[data-name="Bank"]');
      await page.waitForFunction(() => !document.querySelector('#members .who-loading') && !!document.getElementById('detail-project'));
      for (const f of await unseenFocusStops(page)) faults.push(`${platform} ${theme} secret page: ${f}`);
      await page.evaluate(() => document.getElementById('btn-account').click());
      await page.waitForSelector('#lock-after', { state: 'visible' });
      await page.focus('#lock-after');
      const ring = await page.evaluate(() => window.__ringLook(document.getElementById('lock-after')));
      const before = ring.look;
      await page.evaluate(() => document.getElementById('lock-after').blur());
      const after = await page.evaluate(() => window.__ringLook(document.getElementById('lock-after')).look);
      if (!ring.outline && before === after) faults.push(`${platform} ${theme} account sheet: #lock-after: no focus ring`);
      await page.keyboard.press('Escape');
    }
  }
  assert.deepEqual(faults, []);
});

test('Tab from the last control goes round to the first instead of stopping on nothing', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await createSecret(app, { name: 'Bank', username: 'ann', password: 'a-long-enough-password' });
  await page.waitForFunction(() => !document.querySelector('#members .who-loading'));
  await page.focus('#btn-delete-bottom');
  await page.keyboard.press('Tab');
  const next = await page.evaluate(() => {
    const el = document.activeElement;
    return { body: el === document.body, shown: el.getClientRects().length > 0 };
  });
  assert.deepEqual(next, { body: false, shown: true });
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-delete-bottom');
});

test('Tab closes a row menu of the sharing card and lets the focus move on', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const other = await openPage(t, { platform: 'linux', server: app.server });
  await signUp(other, { email: 'bob@example.com' });
  await signUp(app);
  const bobFp = await other.page.textContent('#fingerprint');
  const id = await app.call('create_secret', {
    form: { name: 'Router', username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await inviteThrough(app, { id, email: 'bob@example.com', fingerprint: bobFp });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.click('#list .item[data-name="Router"]');
  await page.waitForSelector('#members [data-menu^="i"]');
  await page.focus('#members [data-menu^="i"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.row-menu');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('row-menu-item')), true);
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => !document.querySelector('.row-menu'));
  assert.equal(await page.getAttribute('#members [data-menu^="i"]', 'aria-expanded'), 'false');
});

// The contrast of a text colour (of the element or one of its pseudo-elements)
// on what lies under the element.
async function contrastUnder(page, selector, pseudo) {
  await installColours(page);
  return page.evaluate(([sel, ps]) => window.__colours.textContrast(document.querySelector(sel), ps), [selector, pseudo]);
}

test('the search box’s placeholder reads at 4.5:1 or better, and a mistyped fingerprint is marked as an error, in every look and theme', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const faults = [];
  for (const platform of ['linux', 'macos', 'windows', 'ios', 'android']) {
    for (const theme of ['light', 'dark']) {
      await app.reload({ platform, theme });
      await app.showVaultArea();
      const ratio = await contrastUnder(page, '#filter', '::placeholder');
      if (ratio < 4.5) faults.push(`${platform} ${theme}: the placeholder is ${ratio.toFixed(2)}:1`);
      // A fingerprint box as the invite dialog draws one, typed wrong and then right.
      const marks = await page.evaluate(async () => {
        const { markMismatch } = await import('/sharing.js');
        const field = document.createElement('div');
        field.className = 'field';
        field.innerHTML = '<input id="probe-fp" class="mono" autocomplete="off">';
        document.getElementById('detail').appendChild(field);
        const box = document.getElementById('probe-fp');
        const look = () => [getComputedStyle(box).boxShadow, getComputedStyle(box).backgroundColor].join('|');
        const plain = look();
        markMismatch(box, true);
        const wrong = { look: look(), invalid: box.getAttribute('aria-invalid') };
        markMismatch(box, false);
        const right = { look: look(), invalid: box.getAttribute('aria-invalid') };
        field.remove();
        return { plain, wrong, right };
      });
      if (marks.wrong.invalid !== 'true' || marks.right.invalid !== null) faults.push(`${platform} ${theme}: aria-invalid ${JSON.stringify(marks)}`);
      if (marks.wrong.look === marks.plain || marks.right.look !== marks.plain) faults.push(`${platform} ${theme}: not marked beyond its edge ${JSON.stringify(marks)}`);
    }
  }
  assert.deepEqual(faults, []);
});

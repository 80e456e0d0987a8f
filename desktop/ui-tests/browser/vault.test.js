'use strict';
// The vault in the page, against the real commands and the test server: an
// account made through the form, secrets created, edited, revealed, copied,
// moved and deleted, and the lock screen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { PASSPHRASE, createAccount, platformState } = require('../harness/flows.js');

async function newSecret(page, { name, username = '', password = null, fields = [] }) {
  await page.click('#btn-new');
  await page.fill('#f-name', name);
  await page.fill('#f-username', username);
  if (password === null) {
    await page.click('#btn-generate');
    await page.waitForFunction(() => document.getElementById('f-password')?.value.length === 20);
  } else {
    await page.fill('#f-password', password);
  }
  if (fields.length) await page.click('#btn-more-details');
  for (const [i, f] of fields.entries()) {
    await page.click('#btn-add-field');
    await page.fill(`.custom-field[data-index="${i}"] .cf-label`, f.label);
    await page.fill(`.custom-field[data-index="${i}"] .cf-value`, f.value);
    if (f.secret) await page.check(`.custom-field[data-index="${i}"] .cf-hide input`);
  }
  await page.click('#btn-save');
  await page.waitForSelector(`#detail-title >> text=${name}`);
}

// The names of the rows on show, in order.
const listNames = (page) =>
  page.$$eval('#list .item', (rows) => rows.filter((r) => !r.closest('[hidden]')).map((r) => r.getAttribute('data-name')));

test('a secret is created, shown, revealed for thirty seconds, copied and edited without losing its hidden field', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await page.clock.install();
  await page.reload();
  await createAccount(app);
  await settles(async () => assert.equal(await page.textContent('#list .list-empty'), 'Your vault is empty.'));
  await app.axe('empty vault');

  await newSecret(page, { name: 'Bank', username: 'ann', password: 'hunter2-hunter2', fields: [{ label: 'PIN', value: '4321', secret: true }, { label: 'Branch', value: 'North' }] });
  // The save draws the secret page once while it refreshes the list and once
  // more after; a value revealed in between would be hidden by the second.
  await app.quiet();
  await settles(async () => assert.deepEqual(await listNames(page), ['Bank']));
  await app.axe('secret page');
  await settles(async () => assert.equal(await page.textContent('#txt-pw'), '', 'the password is not in the page before it is asked for'));

  // The page's time stands still from the reveal on and moves only as the
  // test moves it: however long the machine takes to read the countdown, it
  // reads the second it was moved to.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.click('#btn-reveal-pw');
  await settles(async () => assert.equal(await page.textContent('#txt-pw'), 'hunter2-hunter2'));
  await settles(async () => assert.equal(await page.textContent('#timer-pw'), 'Hides in 30s'));
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#timer-pw'), 'Hides in 29s');
  await page.clock.runFor(28998);
  assert.equal(await page.textContent('#txt-pw'), 'hunter2-hunter2', 'still shown 2 ms before the thirty seconds');
  await page.clock.runFor(2);
  assert.equal(await page.textContent('#txt-pw'), '');
  assert.equal(await page.getAttribute('#val-pw', 'data-shown'), '0');
  await page.clock.resume();

  // The hidden field is revealed on its own, by its id.
  await page.click('#btn-reveal-f0');
  await page.waitForFunction(() => document.getElementById('txt-f0')?.textContent === '4321');
  await page.click('#btn-reveal-f0');
  await settles(async () => assert.equal(await page.textContent('#txt-f0'), ''));

  await page.click('#btn-copy-pw');
  await page.waitForSelector('#toast.show .toast-action');
  await settles(async () => assert.match(await page.textContent('#toast .toast-text'), /^Password copied · clipboard clears in \d+s$/));
  await settles(async () => assert.equal((await platformState(app)).clipboard, 'hunter2-hunter2'));
  await page.click('#toast .toast-action');
  await page.waitForFunction(() => /Clipboard cleared/.test(document.getElementById('toast').textContent));

  // Edit: the hidden field stays as it was without ever reaching the page.
  await page.click('#btn-bar-edit'); // GNOME carries Edit in the window's top bar
  await settles(async () => assert.equal(await page.getAttribute('.custom-field[data-index="0"] .cf-value', 'placeholder'), 'Unchanged'));
  await settles(async () => assert.equal(await page.inputValue('.custom-field[data-index="0"] .cf-value'), ''));
  await app.axe('editor');
  await page.fill('#f-name', 'Bank of North');
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Bank of North');
  await page.click('#btn-reveal-f0');
  await page.waitForFunction(() => document.getElementById('txt-f0')?.textContent === '4321');
  await settles(async () => assert.equal(await page.textContent('#detail .kv-row:has(.kv-label:text-is("Branch")) .value'), 'North'));
});

test('un-hiding a stored hidden field and saving it empty is refused by name, before anything is sent', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Mail', password: 'pw-pw-pw-pw', fields: [{ label: 'Recovery', value: 'abc', secret: true }] });
  await page.click('#btn-bar-edit'); // GNOME carries Edit in the window's top bar
  await page.uncheck('.custom-field[data-index="0"] .cf-hide input');
  const before = app.calls.length;
  await page.click('#btn-save');
  await settles(async () => assert.match(await page.textContent('#form-error'), /^Enter a value for Recovery\. Its stored value was never shown here/));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.classList.contains('cf-value')), true));
  assert.ok(!app.calls.slice(before).includes('update_secret'));
});

test('"New project…" makes the project once: a retry after a failed save reuses it', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await page.click('#btn-new');
  await page.fill('#f-name', 'Router');
  await page.fill('#f-password', 'admin-admin-admin');
  await page.click('#btn-more-details');
  await page.selectOption('#f-project', 'new');
  await page.fill('#f-new-project', '  Home ');
  // The server refuses the secret once: the project exists by then.
  await app.control('POST', '/_test/faults', { method: 'POST', path: '/api/secrets', status: 500, body: '{"error":"try later","code":"injected"}', times: 1 });
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('form-error')?.textContent);
  await settles(async () => assert.equal(await page.inputValue('#f-name'), 'Router', 'the form keeps what was typed'));
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Router');
  assert.equal(app.calls.filter((c) => c === 'create_project').length, 1);
  const projects = await app.call('list_projects');
  assert.deepEqual(projects.map((p) => [p.name, p.secret_count]), [['Home', 1]]);
  await settles(async () => assert.equal(await page.inputValue('#detail-project'), String(projects[0].id)));

  // A different name in a later submit of the same form is a new project.
  await page.click('#btn-new');
  await page.fill('#f-name', 'Printer');
  await page.fill('#f-password', 'admin-admin-admin');
  await page.click('#btn-more-details');
  await page.selectOption('#f-project', 'new');
  await page.fill('#f-new-project', 'Home');
  await page.click('#btn-save');
  await page.waitForFunction(() => document.getElementById('form-error')?.textContent);
  await page.fill('#f-new-project', 'Office');
  await page.click('#btn-save');
  await page.waitForSelector('#detail-title >> text=Printer');
  assert.deepEqual((await app.call('list_projects')).map((p) => p.name), ['Home', 'Office']);
});

test('the list filters, sorts by name without regard to case, and deletes after a confirmation', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  for (const name of ['beta', 'Alpha', 'gamma']) await newSecret(page, { name, password: 'pw-pw-pw-pw' });
  await settles(async () => assert.deepEqual(await listNames(page), ['Alpha', 'beta', 'gamma']));
  await settles(async () => assert.equal(await page.textContent('#count'), '3 secrets'));
  await page.fill('#filter', 'MA');
  await settles(async () => assert.deepEqual(await listNames(page), ['gamma']));
  await settles(async () => assert.equal(await page.textContent('#count'), '1 of 3 match'));
  await settles(async () => assert.equal(await page.isHidden('#btn-clear-search'), false));
  await page.fill('#filter', 'zzz');
  await settles(async () => assert.equal(await page.textContent('#list .list-empty'), 'No secrets match your search.'));
  await page.click('#btn-clear-search');
  await settles(async () => assert.deepEqual(await listNames(page), ['Alpha', 'beta', 'gamma']));

  await page.click('#list .item[data-name="beta"]');
  await page.click('#btn-delete-bottom');
  await page.waitForSelector('#delete-dialog[open]');
  await settles(async () => assert.equal(await page.textContent('#delete-title'), 'Delete “beta”?'));
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-delete-cancel'));
  await app.axe('delete confirmation');
  await page.click('#btn-delete-confirm');
  await page.waitForFunction(() => !document.getElementById('delete-dialog').open);
  // The dialog closes as soon as the server agreed; the list follows with the refresh.
  await page.waitForFunction(() => !document.querySelector('#list .item[data-name="beta"]'));
  await settles(async () => assert.deepEqual(await listNames(page), ['Alpha', 'gamma']));
  assert.equal((await app.call('list_secrets')).length, 2);
});

test('a command that meets a locked vault brings the lock screen up and takes every value off the screen', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Bank', password: 'pw-pw-pw-pw' });
  await page.click('#btn-reveal-pw');
  await page.waitForFunction(() => document.getElementById('txt-pw')?.textContent === 'pw-pw-pw-pw');
  await app.call('lock');
  await page.click('#btn-copy-pw');
  await page.waitForSelector('#lock-form:not([hidden])');
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('detail').textContent), ''));
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('list').textContent), ''));
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('side-projects').textContent), ''));
  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#list .item[data-name="Bank"]');
  await settles(async () => assert.equal(await page.evaluate(() => document.getElementById('txt-pw')), null, 'nothing is revealed after unlocking'));
});

test('a refresh answered after a newer one is not drawn: the secret just made stays listed', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  await newSecret(page, { name: 'Old', password: 'pw-pw-pw-pw' });
  const projectLists = () => app.answered.filter((c) => c === 'list_projects').length;
  const before = projectLists();
  // The refresh button's listing of secrets is answered at once (only "Old"), but its
  // listing of projects is kept from the native side while a save's own refresh goes through.
  const held = app.holdNextCall('list_projects');
  await page.evaluate(() => document.getElementById('btn-refresh').click()); // GNOME keeps it in the account sheet
  await held.arrived();
  await newSecret(page, { name: 'New', password: 'pw-pw-pw-pw' });
  await settles(async () => assert.equal(projectLists(), before + 1, "the save's own refresh was answered"));
  await settles(async () => assert.deepEqual(await listNames(page), ['New', 'Old']));
  held.release();
  // Every answer is in, the held refresh's last, and drawn as far as the page draws it.
  await app.quiet();
  assert.equal(projectLists(), before + 2, 'the held refresh was answered');
  assert.equal(await page.evaluate(() => document.getElementById('list').hasAttribute('aria-busy')), false);
  assert.deepEqual(await listNames(page), ['New', 'Old']);
  assert.equal(await page.textContent('#detail-title'), 'New');
});

// What the list shows, as a person and a screen reader meet it: the sections
// on show with their titles and roles, the rows on show, the row Tab reaches.
function listOnShow(page) {
  return page.evaluate(() => {
    const list = document.getElementById('list');
    const shown = (el) => el.getClientRects().length > 0;
    return {
      role: list.getAttribute('role'),
      empty: Array.from(list.querySelectorAll('.list-empty')).filter(shown).map((p) => p.textContent),
      // A heading's words, without its project tile's letter.
      headings: Array.from(list.querySelectorAll('.list-heading'))
        .filter(shown)
        .map((h) => Array.from(h.childNodes).filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('')),
      groups: Array.from(list.querySelectorAll('.list-group'))
        .filter(shown)
        .map((g) => [g.getAttribute('role'), g.getAttribute('aria-label')]),
      rows: Array.from(list.querySelectorAll('.item')).filter((r) => !r.closest('[hidden]')).map((r) => r.getAttribute('data-name')),
      selected: Array.from(list.querySelectorAll('.item[aria-selected="true"]'))
        .filter((r) => !r.closest('[hidden]'))
        .map((r) => r.getAttribute('data-name')),
      tabStops: Array.from(list.querySelectorAll('.item[tabindex="0"]')).map((r) => r.getAttribute('data-name')),
      span: document.getElementById('span-head').textContent,
    };
  });
}

test('a search shows exactly what drawing the matching secrets alone shows, keeps the selection and moves the keys over the rows on show', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  const home = await app.call('create_project', { name: 'Home' });
  const form = (name, project) => ({ name, username: '', password: 'pw-pw-pw-pw', url: '', notes: '', fields: [], project });
  for (const name of ['Router', 'NAS']) await app.call('create_secret', { form: form(name, { action: 'set', project_id: home }) });
  for (const name of ['Bank', 'Mail', 'Shop']) await app.call('create_secret', { form: form(name, { action: 'clear' }) });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#list .item[data-name="Shop"]');
  await page.click('#list .item[data-name="Bank"]');
  // The pointer leaves the list: the rows a search moves under it would be checked in their hover colours.
  await page.mouse.move(1, 1);

  const cases = [
    // query, rows on show, headings on show, the row Tab reaches
    ['', ['NAS', 'Router', 'Bank', 'Mail', 'Shop'], ['Home', 'Unfiled'], 'Bank'],
    ['r', ['Router'], ['Home'], 'Router'],
    ['ma', ['Mail'], [], 'Mail'], // only secrets without a project match: no title
    ['nas', ['NAS'], ['Home'], 'NAS'],
    ['HOME', ['NAS', 'Router'], ['Home'], 'NAS'], // the project's name is searched
    ['zzz', [], [], null],
    ['a', ['NAS', 'Bank', 'Mail'], ['Home', 'Unfiled'], 'Bank'],
  ];
  for (const [query, rows, headings, stop] of cases) {
    await page.fill('#filter', query);
    const searched = await listOnShow(page);
    assert.deepEqual(searched.rows, rows, query);
    assert.deepEqual(searched.headings, headings, query);
    assert.deepEqual(searched.tabStops, stop ? [stop] : [], query);
    assert.deepEqual(searched.selected, rows.includes('Bank') ? ['Bank'] : [], query);
    if (rows.length === 0) {
      assert.deepEqual(searched.empty, ['No secrets match your search.']);
      assert.equal(searched.role, null, 'a list with nothing to choose is no listbox');
    }
    if (rows.length > 0) {
      // Drawing the matching secrets alone shows the same.
      await page.evaluate(async () => {
        const list = await import('/list.js');
        list.showMatches();
        // Still drawn whole: draw the matches alone, as a change of a section's title would.
        if (list.listDrawn) list.drawMatchesAlone(document.getElementById('list'), list.matchingRows(list.listDrawn, list.searchText()));
      });
      await settles(async () => assert.deepEqual(await listOnShow(page), searched, `"${query}" drawn alone`));
    }
    await app.axe(`the list searched for "${query}"`);
  }

  // The arrow keys walk the rows on show only.
  await page.fill('#filter', 'a');
  await page.focus('#list .item[data-name="Bank"]');
  await page.keyboard.press('ArrowUp');
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-name')), 'NAS'));
  await page.keyboard.press('End');
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-name')), 'Mail'));
  await settles(async () => assert.deepEqual((await listOnShow(page)).tabStops, ['Mail']));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#detail-title >> text=Mail');
  await page.click('#btn-clear-search');
  const cleared = await listOnShow(page);
  assert.deepEqual(cleared.rows, ['NAS', 'Router', 'Bank', 'Mail', 'Shop']);
  assert.deepEqual([cleared.selected, cleared.tabStops], [['Mail'], ['Mail']]);
});

// The span heading as the rows on show stand on the screen: the first and the
// last row wholly inside the list's box (to a pixel), read from their boxes
// once the frame is drawn.
function spanOnScreen(page) {
  return page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const list = document.getElementById('list');
    const box = list.getBoundingClientRect();
    const top = Math.max(box.top, 0);
    const bottom = Math.min(box.bottom, window.innerHeight);
    const seen = Array.from(list.querySelectorAll('.item'))
      .filter((r) => !r.closest('[hidden]'))
      .filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= top - 1 && b.bottom <= bottom + 1;
      })
      .map((r) => r.getAttribute('data-name'));
    return {
      span: document.getElementById('span-head').textContent,
      seen: seen.length === 0 ? '' : seen.length === 1 ? seen[0] : `${seen[0]} — ${seen[seen.length - 1]}`,
    };
  });
}

test('a search over many rows leaves no room for the rows it hides', async (t) => {
  const app = await openPage(t, { platform: 'linux', height: 600 });
  const { page } = app;
  await createAccount(app);
  const jobs = [];
  for (let i = 0; i < 240; i++) {
    const form = { name: `Site ${String(i).padStart(3, '0')}`, username: '', password: 'pw-pw-pw-pw', url: '', notes: '', fields: [], project: { action: 'clear' } };
    jobs.push(app.call('create_secret', { form }));
  }
  await Promise.all(jobs);
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForFunction(() => document.getElementById('span-count').textContent === '240 secrets');
  const names = Array.from({ length: 240 }, (_, i) => `Site ${String(i).padStart(3, '0')}`);
  for (const [query, count] of [['7', 42], ['site 2', 40], ['', 240], ['99', 2]]) {
    await page.fill('#filter', query);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const { counted, height, rowHeight } = await page.evaluate(() => {
      const list = document.getElementById('list');
      const shown = Array.from(list.querySelectorAll('.item')).filter((r) => !r.closest('[hidden]'));
      // The height of what the list holds (its scroll height is at least its own).
      const height = Array.from(list.children).reduce((sum, child) => sum + child.getBoundingClientRect().height, 0);
      return { counted: document.getElementById('span-count').textContent, height, rowHeight: shown[0].getBoundingClientRect().height };
    });
    assert.equal(counted, query === '' ? '240 secrets' : `${count} of 240 match`, query);
    // The span heading names the rows in sight, also where they stand in blocks
    // the browser had not laid out when the search drew them.
    const sight = await spanOnScreen(page);
    assert.equal(sight.span, sight.seen, `"${query}" from the list's end`);
    // Each row on show takes its height and its gap; nothing else is left standing.
    assert.ok(height <= (count + 1) * (rowHeight + 2) + 40, `"${query}": ${height} px for ${count} rows of ${rowHeight} px`);
    assert.ok(height >= count * rowHeight, `"${query}": ${height} px for ${count} rows of ${rowHeight} px`);
    // The last row on show is reached by scrolling to the end, and named in the span.
    await page.evaluate(() => {
      const list = document.getElementById('list');
      list.scrollTop = list.scrollHeight;
    });
    const last = names.filter((n) => n.toLowerCase().includes(query)).at(-1);
    await page.waitForFunction((name) => document.getElementById('span-head').textContent.endsWith(name), last);
    const end = await spanOnScreen(page);
    assert.equal(end.span, end.seen, `"${query}" scrolled to the end`);
  }
});

// The source list and the secret page are drawn again after every change;
// their buttons answer in every drawing.
test('the source list and the copy buttons answer in every drawing of them', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await createAccount(app);
  const home = await app.call('create_project', { name: 'Home' });
  const form = (name, project) => ({ name, username: `${name.toLowerCase()}-user`, password: 'pw-pw-pw-pw', url: '', notes: '', fields: [], project });
  await app.call('create_secret', { form: form('Router', { action: 'set', project_id: home }) });
  await app.call('create_secret', { form: form('Bank', { action: 'clear' }) });
  const redraw = async () => {
    const before = app.answered.filter((c) => c === 'list_secrets').length;
    await page.evaluate(() => document.getElementById('btn-refresh').click());
    await settles(async () => assert.equal(app.answered.filter((c) => c === 'list_secrets').length, before + 1));
    await app.quiet();
  };
  await redraw();
  for (let round = 0; round < 2; round++) {
    await page.click(`#side-projects [data-project="${home}"]`);
    await settles(async () => assert.deepEqual(await listNames(page), ['Router']));
    await settles(async () => assert.equal(await page.getAttribute(`#side-projects [data-project="${home}"]`, 'aria-current'), 'page'));
    await redraw();
    await page.click('#side-views [data-view="all"]');
    await settles(async () => assert.deepEqual((await listNames(page)).sort(), ['Bank', 'Router']));
    await redraw();
  }
  for (const name of ['Bank', 'Router']) {
    await page.click(`#list .item[data-name="${name}"]`);
    await page.waitForSelector(`#detail-title >> text=${name}`);
    await redraw();
    await page.evaluate(() => {
      document.getElementById('toast').textContent = '';
    });
    await page.click('#detail [data-copy-label="Username"]');
    await settles(async () => assert.equal(await page.textContent('#toast .toast-text'), 'Username copied'));
  }
});

// Each drawing of the editor (in the secret pane, or in the dialog the windows
// look edits in) answers every control of it, once: a control left unanswered
// or answered twice fails.
for (const platform of ['linux', 'windows']) {
  test(`the editor answers each of its controls once in every drawing of it (${platform} look)`, async (t) => {
    const app = await openPage(t, { platform });
    const { page } = app;
    await createAccount(app);
    const count = (command) => app.calls.filter((c) => c === command).length;
    for (const ending of ['escape', 'cancel', 'save']) {
      await page.click('#btn-new');
      await page.waitForSelector('#secret-form #f-name');
      await page.click('#btn-toggle-pw');
      await settles(async () => assert.equal(await page.getAttribute('#f-password', 'type'), 'text'));
      await page.click('#btn-toggle-pw');
      await settles(async () => assert.equal(await page.getAttribute('#f-password', 'type'), 'password'));
      const generated = count('generate_password');
      await page.click('#btn-generate');
      await page.waitForFunction(() => document.getElementById('f-password')?.value.length === 20);
      assert.equal(count('generate_password'), generated + 1);
      await page.click('#btn-more-details');
      await settles(async () => assert.equal(await page.getAttribute('#btn-more-details', 'aria-expanded'), 'true'));
      await page.click('#btn-add-field');
      await page.click('#btn-add-field');
      await settles(async () => assert.equal(await page.locator('#custom-fields .custom-field').count(), 2));
      await page.fill('.custom-field[data-index="1"] .cf-label', 'PIN');
      await page.fill('.custom-field[data-index="1"] .cf-value', '1234');
      await page.click('.custom-field[data-index="0"] .cf-remove');
      await settles(async () => assert.equal(await page.locator('#custom-fields .custom-field').count(), 1));
      assert.equal(await page.inputValue('.custom-field[data-index="0"] .cf-label'), 'PIN');
      await page.check('.custom-field[data-index="0"] .cf-hide input');
      await settles(async () => assert.equal(await page.getAttribute('.custom-field[data-index="0"] .cf-value', 'type'), 'password'));
      await page.selectOption('#f-project', { label: 'New project…' });
      await settles(async () => assert.equal(await page.isVisible('#f-new-project'), true));
      await page.selectOption('#f-project', { label: 'No project' });
      await settles(async () => assert.equal(await page.isVisible('#f-new-project'), false));
      if (ending === 'escape') {
        await page.press('#f-name', 'Escape');
      } else if (ending === 'cancel') {
        await page.click('#btn-cancel');
      } else {
        await page.fill('#f-name', 'Bank');
        const created = count('create_secret');
        await page.press('#f-name', await page.getAttribute('#btn-save', 'aria-keyshortcuts'));
        await page.waitForFunction(() => document.getElementById('detail-title')?.textContent === 'Bank');
        await app.quiet();
        assert.equal(count('create_secret'), created + 1);
        const [secret] = (await app.call('list_secrets')).filter((s) => s.name === 'Bank');
        assert.deepEqual(
          secret.fields.map((f) => [f.label, f.secret]),
          [['PIN', true]],
        );
      }
      await page.waitForSelector('#secret-form', { state: 'detached' });
    }
  });
}

// The windows look, whose secret page shows its own Edit button.
test('the secret page and the empty vault answer their buttons in every drawing of them', async (t) => {
  const app = await openPage(t, { platform: 'windows' });
  const { page } = app;
  await createAccount(app);
  const redraw = async () => {
    const before = app.answered.filter((c) => c === 'list_secrets').length;
    await page.evaluate(() => document.getElementById('btn-refresh').click());
    await settles(async () => assert.equal(app.answered.filter((c) => c === 'list_secrets').length, before + 1));
    await app.quiet();
  };
  for (let round = 0; round < 2; round++) {
    await redraw();
    await page.click('#btn-empty-new');
    await page.waitForSelector('#secret-form');
    await page.press('#f-name', 'Escape');
    await page.click('#btn-empty-import');
    await page.waitForSelector('#btn-im-cancel');
    await page.click('#btn-im-cancel');
    await page.waitForSelector('#btn-empty-new');
  }
  const home = await app.call('create_project', { name: 'Home' });
  await app.call('create_secret', {
    form: { name: 'Bank', username: 'ann', password: 'pw-pw-pw-pw', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });
  await redraw();
  await page.click('#list .item[data-name="Bank"]');
  await page.waitForSelector('#detail-title >> text=Bank');
  for (let round = 0; round < 2; round++) {
    await redraw();
    await page.click('#btn-edit');
    await page.waitForSelector('#secret-form');
    await page.press('#f-name', 'Escape');
    await page.click('#btn-head-invite');
    await page.waitForSelector('#invite-dialog[open]');
    await page.click('#btn-invite-close');
    await page.waitForSelector('#invite-dialog:not([open])', { state: 'attached' });
    await page.click('#btn-head-more');
    await page.click('.row-menu .row-menu-item');
    await page.waitForSelector('#delete-dialog[open]');
    await page.click('#btn-delete-cancel');
    await page.waitForSelector('#delete-dialog:not([open])', { state: 'attached' });
    await page.click('#btn-delete-bottom');
    await page.waitForSelector('#delete-dialog[open]');
    await page.click('#btn-delete-cancel');
    await page.waitForSelector('#delete-dialog:not([open])', { state: 'attached' });
  }
  await page.selectOption('#detail-project', String(home));
  await settles(async () => {
    const [bank] = await app.call('list_secrets');
    assert.equal(bank.project && bank.project.id, home);
  });
});

'use strict';
// How the secret's page and the editor lay out in every look, measured on the
// boxes the browser drew: a revealed value is whole and wraps inside its row,
// the cards stand apart, the editor's paired controls line up, a phone shows
// no key cap, and no look writes the editor's title twice.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { signUp, createSecret } = require('../harness/flows.js');

// 52 characters: wider than the strip and, in a narrow window, than the row.
const LONG = 'correct-horse-battery-staple-Tr0ub4dor&3-norcal-foo!';
const PHONE = { width: 390, height: 844 };
const WINDOW = { width: 1040, height: 700 };
// Each look at the default window's size, and the phones' looks as phones
// and as tablets.
const LOOK_SIZES = [
  ['macos', WINDOW],
  ['linux', WINDOW],
  ['windows', WINDOW],
  ['ios', PHONE],
  ['ios', WINDOW],
  ['android', PHONE],
  ['android', WINDOW],
];

// A vault with a secret holding a long password, and one filed in a project.
async function vaultWithSecrets(t) {
  const app = await openPage(t, { platform: 'linux', reducedMotion: 'reduce' });
  await signUp(app);
  await createSecret(app, { name: 'Bank', username: 'ann.k', password: LONG, url: 'https://bank.example' });
  const projectId = await app.call('create_project', { name: 'Household' });
  const form = { name: 'Boiler', username: '', password: 'pw-pw-pw-pw', url: '', notes: '', fields: [] };
  await app.call('create_secret', { form: { ...form, project: { action: 'set', project_id: projectId } } });
  return app;
}

// Loads the page in a look and size, and opens a secret's page.
async function openSecretIn(app, look, size, name) {
  await app.reload({ platform: look, ...size });
  await app.page.click(`.item[data-name="${name}"]`);
  await app.page.waitForFunction((n) => document.getElementById('detail-title')?.textContent === n, name);
  // Every answer drawn: a later drawing of the pane would hide what is shown.
  await app.quiet();
}

test('a revealed long value is shown whole: it wraps inside its row, clear of the countdown and the buttons, and the button offers to hide it', async (t) => {
  const app = await vaultWithSecrets(t);
  const { page } = app;
  // [look, window width]: the default window, wider and narrower, and phones.
  const cases = [
    ['linux', 1040],
    ['linux', 1280],
    ['linux', 900],
    ['macos', 1040],
    ['windows', 1040],
    ['windows', 900],
    ['ios', 390],
    ['ios', 1040],
    ['android', 390],
    ['android', 1040],
  ];
  for (const [look, width] of cases) {
    const label = `${look} at ${width} px`;
    await openSecretIn(app, look, { width, height: width === 390 ? 844 : 700 }, 'Bank');
    await page.click('#btn-reveal-pw');
    await page.waitForFunction((v) => document.getElementById('txt-pw')?.textContent === v, LONG);
    const seen = await page.evaluate(() => {
      const text = document.getElementById('txt-pw');
      const row = text.closest('dd');
      const range = document.createRange();
      range.selectNodeContents(text);
      const lines = Array.from(range.getClientRects());
      const box = row.getBoundingClientRect();
      const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
      const others = [document.getElementById('timer-pw'), row.querySelector('.kv-actions')].map((e) => e.getBoundingClientRect());
      const button = document.getElementById('btn-reveal-pw');
      return {
        scrolls: text.scrollWidth > text.clientWidth + 1 || text.scrollHeight > text.clientHeight + 1,
        outside: lines.filter((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.right > window.innerWidth).length,
        covered: lines.filter((r) => others.some((o) => meets(r, o))).length,
        lines: new Set(lines.map((r) => Math.round(r.top))).size,
        // The room the row leaves unused between the countdown and the buttons.
        slack: others[1].left - others[0].right,
        button: [button.title, button.getAttribute('aria-label'), button.getAttribute('aria-pressed')],
      };
    });
    assert.equal(seen.scrolls, false, `${label}: the value scrolls inside its box`);
    assert.equal(seen.outside, 0, `${label}: the value runs out of its row`);
    assert.equal(seen.covered, 0, `${label}: the countdown or a button covers the value`);
    // A value that wraps has taken all the room the row leaves it first.
    if (seen.lines > 1) assert.ok(seen.slack <= 9, `${label}: the value wraps with ${seen.slack} px of the row unused`);
    assert.deepEqual(seen.button, ['Hide', 'Hide password', 'true'], label);
  }
  // Where the row is narrower than the value, the value wraps rather than
  // being cut: the phone's row has room for about 30 of its characters.
  await openSecretIn(app, 'android', PHONE, 'Bank');
  await page.click('#btn-reveal-pw');
  await page.waitForFunction((v) => document.getElementById('txt-pw')?.textContent === v, LONG);
  const lines = await page.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('txt-pw'));
    return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;
  });
  assert.ok(lines > 1, `the value takes ${lines} line on a phone`);
});

test('the values and the card of who the secret is sealed for stand apart in every look', async (t) => {
  const app = await vaultWithSecrets(t);
  for (const [look, size] of LOOK_SIZES) {
    await openSecretIn(app, look, size, 'Bank');
    await app.page.waitForSelector('#sharing');
    const gap = await app.page.evaluate(
      () => document.getElementById('sharing').getBoundingClientRect().top - document.querySelector('.secret-page .kv').getBoundingClientRect().bottom,
    );
    assert.ok(gap >= 12, `${look} ${size.width} px: ${gap} px between the values and the sealed-for card`);
  }
});

test("the editor's project picker stands level with the URL field beside it, as tall; phones show no key cap; the title shows once", async (t) => {
  const app = await vaultWithSecrets(t);
  const { page } = app;
  for (const [look, size] of [...LOOK_SIZES, ['macos', { width: 900, height: 700 }]]) {
    const phone = look === 'ios' || look === 'android';
    const label = `${look} at ${size.width} px`;
    // A secret filed in a project (its tile stands by the picker) and one that is not.
    for (const name of ['Boiler', 'Bank']) {
      await openSecretIn(app, look, size, name);
      await page.click(look === 'windows' ? '#btn-edit' : '#btn-bar-edit');
      await page.waitForSelector('#f-project');
      if ((await page.getAttribute('#btn-more-details', 'aria-expanded')) !== 'true') await page.click('#btn-more-details');
      const [select, url] = await page.evaluate(() =>
        ['f-project', 'f-url'].map((id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          return { top: r.top, height: r.height, left: r.left, right: r.right };
        }),
      );
      assert.ok(Math.abs(select.height - url.height) <= 0.5, `${label}, ${name}: the picker is ${select.height} px, the URL field ${url.height} px`);
      const sideBySide = select.right <= url.left || url.right <= select.left;
      if (sideBySide) assert.ok(Math.abs(select.top - url.top) <= 0.5, `${label}, ${name}: the picker at ${select.top}, the URL field at ${url.top}`);
      await page.click('#btn-cancel');
    }
    // A new secret: its title, and the save button's key cap.
    if (phone && (await page.isVisible('#btn-back'))) await page.click('#btn-back');
    await page.click('#btn-new');
    await page.waitForSelector('#f-name');
    const seen = await page.evaluate(() => {
      const shown = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 1 && r.height > 1 && getComputedStyle(el).visibility !== 'hidden';
      };
      const ownText = (el) =>
        Array.from(el.childNodes)
          .filter((n) => n.nodeType === Node.TEXT_NODE)
          .map((n) => n.textContent)
          .join('')
          .trim();
      const pane = document.getElementById('form-dialog').open ? document.getElementById('form-dialog') : document.getElementById('content');
      return {
        titles: Array.from(pane.querySelectorAll('*')).filter((el) => ownText(el) === 'New secret' && shown(el)).length,
        keyCap: shown(document.querySelector('#btn-save .kbd')),
      };
    });
    assert.equal(seen.titles, 1, `${label}: "New secret" is written ${seen.titles} times`);
    // A key cap names a shortcut where a keyboard is: never on a phone, and
    // Windows does not print one on its buttons.
    const keyboard = look !== 'windows' && size.width > 720;
    assert.equal(seen.keyCap, keyboard, `${label}: the key cap ${seen.keyCap ? 'shows' : 'is hidden'}`);
    await page.click('#btn-cancel');
  }
});

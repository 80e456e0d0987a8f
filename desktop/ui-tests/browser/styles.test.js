'use strict';
// The style sheets: the shell's grid per look and width, the palettes, and
// the rules that no look may break (hidden is hidden, a check box stays a
// check box, the brand plate keeps its colours, motion stops when asked).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { installColours } = require('../harness/colours.js');
const { signUp, createSecret } = require('../harness/flows.js');

const LOOKS = ['macos', 'windows', 'linux', 'ios', 'android'];

async function columns(page) {
  return page.evaluate(() => {
    const w = (sel) => {
      const el = document.querySelector(sel);
      const r = el.getBoundingClientRect();
      return getComputedStyle(el).display === 'none' || r.width === 0 ? 0 : Math.round(r.width);
    };
    return [w('.side'), w('.sidebar'), w('#main')];
  });
}

test('the vault grid gives the source list, the list and the detail their widths per look and window width', async (t) => {
  // [look, window width, [source list, list column, main pane]]
  const cases = [
    ['macos', 1040, [220, 300, 520]],
    ['macos', 1039, [188, 264, 587]],
    ['macos', 900, [188, 248, 464]],
    ['linux', 1280, [220, 300, 760]],
    ['linux', 1039, [188, 264, 587]],
    ['linux', 900, [188, 248, 464]],
    ['windows', 1040, [0, 330, 710]],
    ['windows', 900, [0, 248, 652]],
    ['ios', 1040, [0, 360, 680]],
    ['android', 800, [0, 360, 440]],
    ['ios', 721, [0, 360, 361]],
    ['ios', 720, [0, 720, 0]],
    ['linux', 720, [0, 720, 0]],
  ];
  const app = await openPage(t, {});
  for (const [look, width, want] of cases) {
    await app.reload({ platform: look, width, height: 700 });
    await app.showVaultArea();
    await settles(async () => assert.deepEqual(await columns(app.page), want, `${look} at ${width} px`));
  }
});

test('the phone layout shows one screen at a time, chosen by data-screen', async (t) => {
  const app = await openPage(t, { platform: 'android', width: 400, height: 800 });
  await app.showVaultArea();
  await settles(async () => assert.deepEqual(await columns(app.page), [0, 400, 0]));
  await app.page.evaluate(() => document.getElementById('app').setAttribute('data-screen', 'detail'));
  await settles(async () => assert.deepEqual(await columns(app.page), [0, 0, 400]));
});

test('the dark palette is the same whether the system asks for it or the person pins it, on every look', async (t) => {
  const read = (page) =>
    page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      const out = {};
      for (let i = 0; i < cs.length; i++) if (cs[i].startsWith('--')) out[cs[i]] = cs.getPropertyValue(cs[i]).trim();
      return out;
    });
  const app = await openPage(t, {});
  const theme = (value) =>
    app.page.evaluate((v) => {
      if (v) document.documentElement.setAttribute('data-theme', v);
      else document.documentElement.removeAttribute('data-theme');
    }, value);
  for (const look of LOOKS) {
    await app.reload({ platform: look, theme: 'dark' });
    const a = await read(app.page);
    await theme('light');
    const c = await read(app.page);
    await app.page.emulateMedia({ colorScheme: 'light' });
    await theme('dark');
    const b = await read(app.page);
    await theme(null);
    const plainLight = await read(app.page);
    assert.ok(Object.keys(a).length > 60, 'the palette is read');
    assert.deepEqual(a, b, `${look}: system dark and pinned dark differ`);
    assert.deepEqual(c, plainLight, `${look}: pinned light under a dark system is not the light palette`);
    assert.notEqual(a['--text'], c['--text']);
    for (const [name, value] of Object.entries(a)) {
      if (name.startsWith('--weave') || name === '--brand') continue;
      assert.notEqual(value.toLowerCase(), '#000000', `${look} ${name} is pure black in dark`);
    }
  }
});

test('the brand plate keeps its green in dark, and pinned themes set the root colour scheme', async (t) => {
  const app = await openPage(t, { platform: 'linux', theme: 'dark' });
  const seen = await app.page.evaluate(() => {
    const plate = document.querySelector('.brand-mark');
    const root = document.documentElement;
    const scheme = [getComputedStyle(root).colorScheme];
    root.setAttribute('data-theme', 'light');
    scheme.push(getComputedStyle(root).colorScheme);
    root.setAttribute('data-theme', 'dark');
    scheme.push(getComputedStyle(root).colorScheme);
    return { plate: getComputedStyle(plate).backgroundColor, scheme };
  });
  assert.equal(seen.plate, 'rgb(18, 63, 58)');
  assert.deepEqual(seen.scheme, ['light dark', 'light', 'dark']);
});

test('what is hidden stays hidden, and a check box stays a check box in every look', async (t) => {
  const app = await openPage(t, {});
  for (const look of LOOKS) {
    await app.reload({ platform: look });
    await app.showVaultArea();
    const seen = await app.page.evaluate(() => {
      const cs = (id) => getComputedStyle(document.getElementById(id));
      const box = document.getElementById('lock-when-away').getBoundingClientRect();
      document.getElementById('app').classList.add('account-open');
      const opened = document.getElementById('lock-when-away').getBoundingClientRect();
      return {
        clear: cs('btn-clear-search').display,
        legal: [cs('legal-dialog').display, document.getElementById('legal-dialog').getBoundingClientRect().height],
        auth: cs('auth').display,
        box: [Math.round(opened.width), Math.round(opened.height), cs('lock-when-away').appearance],
        closedBox: box.width,
      };
    });
    assert.equal(seen.clear, 'none', `${look}: clear button`);
    assert.deepEqual(seen.legal, ['none', 0], `${look}: closed legal dialog`);
    assert.equal(seen.auth, 'none', `${look}: sign-in area`);
    assert.ok(seen.box[0] <= 20 && seen.box[1] <= 20 && seen.box[2] === 'auto', `${look}: check box ${seen.box}`);
  }
});

test('only the Mac draws the sign-in drag strip; GNOME has a 12 px top strip over its source list', async (t) => {
  const mac = await openPage(t, { platform: 'macos' });
  const linux = await openPage(t, { platform: 'linux' });
  const strip = (page) =>
    page.evaluate(() => {
      const s = document.getElementById('window-drag');
      return [getComputedStyle(s).display, Math.round(s.getBoundingClientRect().height)];
    });
  await settles(async () => assert.deepEqual(await strip(mac.page), ['block', 28]));
  await settles(async () => assert.deepEqual(await strip(linux.page), ['none', 0]));
  await linux.showVaultArea();
  await mac.showVaultArea();
  const top = (page) => page.evaluate(() => Math.round(document.getElementById('side-top').getBoundingClientRect().height));
  await settles(async () => assert.equal(await top(linux.page), 12));
  await settles(async () => assert.equal(await top(mac.page), 52));
});

test('the toast centres over the detail column on the desktop looks', async (t) => {
  const app = await openPage(t, { width: 1040, reducedMotion: 'reduce' });
  for (const [look, detailLeft] of [
    ['macos', 520],
    ['linux', 520],
    ['windows', 330],
  ]) {
    await app.reload({ platform: look });
    await app.showVaultArea();
    const centre = await app.page.evaluate(() => {
      const toast = document.getElementById('toast');
      toast.textContent = 'Username copied';
      toast.classList.add('show');
      const r = toast.getBoundingClientRect();
      return r.left + r.width / 2;
    });
    assert.ok(Math.abs(centre - (detailLeft + (1040 - detailLeft) / 2)) <= 1, `${look}: toast centre ${centre}`);
  }
});

test('reduced motion stops every transition and animation; otherwise state changes ease', async (t) => {
  const read = (page) =>
    page.evaluate(() => {
      const btn = document.getElementById('btn-auth');
      btn.setAttribute('aria-busy', 'true');
      return {
        toast: getComputedStyle(document.getElementById('toast')).transitionDuration,
        spinner: getComputedStyle(btn, '::before').animationName,
        button: getComputedStyle(btn).transitionDuration,
      };
    });
  const still = await openPage(t, { platform: 'linux', reducedMotion: 'reduce' });
  const moving = await openPage(t, { platform: 'linux' });
  const a = await read(still.page);
  const b = await read(moving.page);
  assert.deepEqual(a, { toast: '0s', spinner: 'none', button: '0s' });
  assert.equal(b.spinner, 'spin');
  assert.notEqual(b.toast, '0s');
  assert.notEqual(b.button, '0s');
});

test('in forced colours the primary and the delete buttons keep an edge; on every look the delete button stays red', async (t) => {
  const forced = await openPage(t, { platform: 'windows', forcedColors: 'active' });
  const edge = await forced.page.evaluate(() => [
    getComputedStyle(document.getElementById('btn-auth')).borderTopWidth,
    getComputedStyle(document.getElementById('btn-project-delete-confirm')).borderTopWidth,
  ]);
  assert.deepEqual(edge, ['2px', '2px']);
  const app = await openPage(t, {});
  for (const look of LOOKS) {
    for (const theme of ['light', 'dark']) {
      await app.reload({ platform: look, theme });
      const [bg, danger] = await app.page.evaluate(() => {
        const b = document.getElementById('btn-delete-confirm');
        const probe = document.createElement('div');
        probe.style.color = 'var(--danger)';
        document.body.appendChild(probe);
        return [getComputedStyle(b).backgroundColor, getComputedStyle(probe).color];
      });
      assert.equal(bg, danger, `${look} ${theme}`);
    }
  }
});

test('the account button shows its fingerprint whole, inside the button and broken only between groups, in the narrowest source list', async (t) => {
  const app = await openPage(t, {});
  for (const look of ['macos', 'linux']) {
    for (const width of [900, 1040]) {
      await app.reload({ platform: look, width });
      await app.showVaultArea();
      const seen = await app.page.evaluate(async () => {
        const { setHtml } = await import('/markup.js');
        const { fingerprintHtml } = await import('/sharing.js');
        document.getElementById('acct-email').textContent = 'someone.with.a.long.address@example.org';
        const fp = document.getElementById('acct-fp');
        setHtml(fp, fingerprintHtml('3f9a-1c77-e0b2-c4d1-8e0a-5f63'));
        const button = document.getElementById('btn-account').getBoundingClientRect();
        const r = fp.getBoundingClientRect();
        // Each group's text on one line: a break falls between groups only.
        const groupsWhole = Array.from(fp.childNodes)
          .filter((n) => n.nodeType === Node.TEXT_NODE)
          .every((n) => {
            const range = document.createRange();
            range.selectNodeContents(n);
            return new Set(Array.from(range.getClientRects()).map((q) => Math.round(q.top))).size === 1;
          });
        return { text: fp.textContent, inside: fp.scrollWidth <= fp.clientWidth + 0.5 && r.right <= button.right + 0.5, groupsWhole };
      });
      assert.equal(seen.text, '3f9a-1c77-e0b2-c4d1-8e0a-5f63', `${look} at ${width}`);
      assert.ok(seen.inside, `${look} at ${width}: overflows`);
      assert.ok(seen.groupsWhole, `${look} at ${width}: a group is broken`);
    }
  }
});

// Loads the page in every look and theme (a phone's looks at a phone's size)
// with the colour tools, and visits each.
async function inEveryLookAndTheme(app, visit) {
  for (const look of LOOKS) {
    for (const theme of ['light', 'dark']) {
      const phone = look === 'ios' || look === 'android';
      await app.reload({ platform: look, theme, width: phone ? 390 : 1040, height: phone ? 844 : 700 });
      await installColours(app.page);
      await visit(look, theme);
    }
  }
}

test('keyboard focus on the search and on a text field draws a line of 3:1 against what is beside it, in every look and theme', async (t) => {
  const app = await openPage(t, { reducedMotion: 'reduce' });
  const faint = [];
  await inEveryLookAndTheme(app, async (look, theme) => {
    const email = await app.page.evaluate(() => window.__colours.focusIndicator(document.getElementById('email')));
    await app.showVaultArea();
    const search = await app.page.evaluate(() => window.__colours.focusIndicator(document.getElementById('filter')));
    for (const [field, seen] of [
      ['e-mail', email],
      ['search', search],
    ]) {
      if (seen.contrast < 3) faint.push(`${look} ${theme}: the ${field} field's focus (${seen.part}) is ${seen.contrast}:1`);
    }
  });
  assert.deepEqual(faint, []);
});

test('every word in the open account panel reads at 4.5:1 on its own ground, in every look and theme', async (t) => {
  const app = await openPage(t, { reducedMotion: 'reduce' });
  const faint = [];
  await inEveryLookAndTheme(app, async (look, theme) => {
    await app.showVaultArea();
    const words = await app.page.evaluate(() => {
      const put = (id, text) => (document.getElementById(id).textContent = text);
      put('who-email', 'ann@example.com');
      put('who-server', 'https://vault.example.org');
      put('fingerprint', '3f9a-1c77-e0b2-c4d1-8e0a-5f63');
      put('app-version', 'zorvic 1.4.0');
      document.getElementById('app-version').hidden = false;
      document.getElementById('app').classList.add('account-open');
      const low = [];
      for (const el of document.querySelectorAll('#account-tools *')) {
        const own = Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        if (!own || !el.getClientRects().length || getComputedStyle(el).visibility === 'hidden') continue;
        const contrast = window.__colours.textContrast(el);
        if (contrast < 4.5) low.push(`"${el.textContent.trim()}" ${contrast.toFixed(2)}:1`);
      }
      return low;
    });
    faint.push(...words.map((w) => `${look} ${theme}: ${w}`));
  });
  assert.deepEqual(faint, []);
});

test('a note of many lines keeps its label beside its first line, and a note of one line beside that line, on the desktop looks', async (t) => {
  const notes = Array.from({ length: 30 }, (_, i) => `line ${i + 1} of a long note`).join('\n');
  for (const look of ['macos', 'windows', 'linux']) {
    const app = await openPage(t, { platform: look, width: 1040, height: 700 });
    await signUp(app);
    for (const [name, text] of [
      ['Long note', notes],
      ['Short note', 'PIN is in the safe'],
    ]) {
      await createSecret(app, { name, password: 'a-long-enough-password', notes: text });
      const seen = await app.page.evaluate(() => {
        const row = Array.from(document.querySelectorAll('#detail .kv-row')).find((r) => r.querySelector('.kv-label')?.textContent === 'Notes');
        const label = row.querySelector('.kv-label').getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(row.querySelector('.value').firstChild);
        const first = range.getClientRects()[0];
        return { label: (label.top + label.bottom) / 2, top: first.top, bottom: first.bottom, lines: new Set(Array.from(range.getClientRects(), (q) => Math.round(q.top))).size };
      });
      assert.ok(seen.lines >= (text === notes ? 30 : 1), `${look} ${name}: ${seen.lines} lines`);
      assert.ok(seen.label >= seen.top && seen.label <= seen.bottom, `${look} ${name}: the label's middle at ${seen.label}, the first line at ${seen.top}-${seen.bottom}`);
    }
  }
});

'use strict';
// A list longer than the screen: the rows far from the visible part are not
// rendered, yet the list scrolls its whole length, the keys reach every row,
// and rows come on screen as the list scrolls to them, under a search too.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openPage } = require('../harness/page.js');
const { signUp } = require('../harness/flows.js');
const { settles } = require('../harness/waits.js');

const COUNT = 320;
const name = (i) => `site${String(i).padStart(4, '0')}`;

async function longVault(t) {
  const app = await openPage(t, { platform: 'linux' });
  await signUp(app);
  for (let i = 0; i < COUNT; i += 40) {
    const jobs = [];
    for (let j = i; j < Math.min(COUNT, i + 40); j++) {
      jobs.push(
        app.call('create_secret', {
          form: { name: name(j), username: `user${j}`, password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
        }),
      );
    }
    await Promise.all(jobs);
  }
  await app.page.evaluate(() => document.getElementById('btn-refresh').click());
  await app.page.waitForFunction((n) => document.getElementById('span-count').textContent === `${n} secrets`, COUNT);
  return app;
}

// Whether the row of that name is drawn wholly inside the list's visible part.
const rowInSight = (page, rowName) =>
  page.evaluate((n) => {
    const row = document.querySelector(`#list .item[data-name="${n}"]`);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const box = document.getElementById('list').getBoundingClientRect();
    return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  }, rowName);

test('a long list scrolls its whole length, and End and Home move the focus to its last and first rows', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  // The scroll height counts every row, rendered or not.
  const { scroll, pitch } = await page.evaluate(() => {
    const rows = document.querySelectorAll('#list .item');
    return { scroll: document.getElementById('list').scrollHeight, pitch: rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top };
  });
  assert.ok(pitch > 0);
  assert.ok(Math.abs(scroll - COUNT * pitch) < 3 * pitch, `scroll height ${scroll} for ${COUNT} rows of ${pitch}px`);
  await page.focus(`#list .item[data-name="${name(0)}"]`);
  await page.keyboard.press('End');
  await page.waitForFunction((n) => document.activeElement && document.activeElement.getAttribute('data-name') === n, name(COUNT - 1));
  await page.waitForFunction((n) => {
    const row = document.querySelector(`#list .item[data-name="${n}"]`);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const box = document.getElementById('list').getBoundingClientRect();
    return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
  }, name(COUNT - 1));
  await page.keyboard.press('Home');
  await page.waitForFunction((n) => document.activeElement && document.activeElement.getAttribute('data-name') === n, name(0));
  assert.equal(await rowInSight(page, name(0)), true);
});

test('the row Tab reaches stays rendered, and reached, when the list scrolls far from it', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  // The first row is the list's Tab stop; the list scrolls to its end, and the
  // blocks near its top stop being rendered.
  assert.equal(await page.getAttribute(`#list .item[data-name="${name(0)}"]`, 'tabindex'), '0');
  await page.evaluate(() => {
    const list = document.getElementById('list');
    list.scrollTop = list.scrollHeight;
  });
  await page.waitForFunction((n) => document.querySelector(`#list .item[data-name="${n}"]`).parentElement.classList.contains('far'), name(50));
  // Tab from the search box goes on into the list, to that row.
  await page.focus('#filter');
  const reached = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => document.activeElement && (document.activeElement.getAttribute('data-name') || document.activeElement.id));
    reached.push(at);
    if (at === name(0)) break;
  }
  assert.equal(reached.at(-1), name(0), `Tab went to ${reached.join(', ')}`);
  assert.equal(await rowInSight(page, name(0)), true);
});

// The names of the rows written into the list and on show, in order.
const namesOnShow = (page) =>
  page.$$eval('#list .item', (rows) => rows.filter((r) => !r.closest('[hidden]')).map((r) => r.getAttribute('data-name')));
const names = (from, to) => Array.from({ length: to - from }, (_, i) => name(from + i));

test('rows come on screen as the list scrolls to them, with and without a search, and the names above the list follow', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  for (const [query, matches] of [
    // Ten rows of a block far from the top when the list was drawn: its rows
    // are written only when it comes near, after the search hid the rest.
    ['site025', names(250, 260)],
    // Ten rows of a block written when the list was drawn.
    ['site001', names(10, 20)],
    ['', null],
  ]) {
    await page.fill('#filter', query);
    if (matches) await settles(async () => assert.deepEqual(await namesOnShow(page), matches, query));
    const [first, last] = matches ? [matches[0], matches.at(-1)] : [name(0), name(COUNT - 1)];
    await page.evaluate(() => {
      const list = document.getElementById('list');
      list.scrollTop = list.scrollHeight;
    });
    await page.waitForFunction((n) => {
      const row = document.querySelector(`#list .item[data-name="${n}"]`);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      const box = document.getElementById('list').getBoundingClientRect();
      return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    }, last);
    await page.waitForFunction((n) => document.getElementById('span-head').textContent.includes(n), last);
    await page.evaluate(() => {
      document.getElementById('list').scrollTop = 0;
    });
    await page.waitForFunction((n) => document.getElementById('span-head').textContent.includes(n), first);
    assert.equal(await rowInSight(page, first), true);
    // The first row on show draws no rule above it, also when its row was
    // written into the list after the search.
    const unruled = await page.evaluate(() =>
      Array.from(document.querySelectorAll('#list .item.first-in-group'))
        .filter((r) => !r.closest('[hidden]'))
        .map((r) => r.getAttribute('data-name')),
    );
    assert.deepEqual(unruled, [first], query);
    if (matches) assert.deepEqual(await namesOnShow(page), matches, query);
  }
});

test('a keystroke that leaves the same rows on show writes nothing to the document; one that changes them redraws the counts', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  await page.fill('#filter', 'site');
  await page.waitForFunction((n) => document.getElementById('span-count').textContent === `${n} of ${n} match`, COUNT);
  const written = async (query) => {
    await page.evaluate(() => {
      window.__writes = [];
      window.__watch = new MutationObserver((records) => {
        for (const r of records) window.__writes.push(`${r.type} ${r.attributeName || ''} on ${r.target.id || r.target.nodeName}`);
      });
      window.__watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.fill('#filter', query);
    // The search runs on the input event; its writes are all recorded by the frame after it.
    return page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              window.__watch.disconnect();
              resolve(window.__writes);
            }, 0),
          ),
        ),
    );
  };
  // Every name holds "site0" as it holds "site".
  assert.deepEqual(await written('site0'), []);
  assert.notDeepEqual(await written('site00'), []);
  assert.equal(await page.textContent('#span-count'), `100 of ${COUNT} match`);
  await page.waitForFunction((n) => document.getElementById('span-head').textContent.startsWith(n), name(0));
});

test('PageDown and PageUp move the focus a page at a time, and the next arrow key goes on from there', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  const focusedIndex = () =>
    page.evaluate(() => {
      const name = document.activeElement && document.activeElement.getAttribute('data-name');
      return name ? Number(name.slice(4)) : -1;
    });
  await page.focus(`#list .item[data-name="${name(0)}"]`);
  await page.keyboard.press('PageDown');
  await page.waitForFunction(() => document.activeElement.getAttribute('data-name') !== 'site0000');
  const paged = await focusedIndex();
  // A page is more than a row and less than the list, and the row is in sight.
  assert.ok(paged > 1 && paged < COUNT - 1, `PageDown went to row ${paged}`);
  assert.equal(await rowInSight(page, name(paged)), true);
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((n) => document.activeElement.getAttribute('data-name') === n, name(paged + 1));
  await page.keyboard.press('PageUp');
  await page.waitForFunction((n) => document.activeElement.getAttribute('data-name') === n, name(1));
  assert.equal(await rowInSight(page, name(1)), true);
  // Clamped at both ends, as Home and End are.
  await page.keyboard.press('PageUp');
  await page.waitForFunction((n) => document.activeElement.getAttribute('data-name') === n, name(0));
  await page.keyboard.press('End');
  await page.keyboard.press('PageDown');
  await page.waitForFunction((n) => document.activeElement.getAttribute('data-name') === n, name(COUNT - 1));
  assert.equal(await rowInSight(page, name(COUNT - 1)), true);
});

test('each row on show tells its place in the list and the list’s length, under a search too', async (t) => {
  const app = await longVault(t);
  const { page } = app;
  // Every row written into the list and on show, with its place and length.
  const numbered = () =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll('#list .item'))
        .filter((r) => !r.closest('[hidden]'))
        .map((r) => [r.getAttribute('data-name'), r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize')]),
    );
  const expect = (rows, at, size) => rows.map(([n], i) => [n, String(at(n, i)), String(size)]);
  for (const [query, size, placeOf] of [
    ['', COUNT, (n) => Number(n.slice(4)) + 1],
    ['site02', 100, (n) => Number(n.slice(4)) - 199],
    ['', COUNT, (n) => Number(n.slice(4)) + 1],
  ]) {
    await page.fill('#filter', query);
    await page.waitForFunction((q) => document.getElementById('span-count').textContent.includes(q ? 'match' : 'secrets'), query);
    // The rows written as the list scrolls to its end are numbered too.
    await page.evaluate(() => {
      const list = document.getElementById('list');
      list.scrollTop = list.scrollHeight;
    });
    await page.waitForFunction((n) => !!document.querySelector(`#list .item[data-name="${n}"]`)?.getClientRects().length, query ? name(299) : name(COUNT - 1));
    await settles(async () => {
      const rows = await numbered();
      assert.ok(rows.length > 0);
      assert.deepEqual(rows, expect(rows, placeOf, size), query);
    });
    await page.evaluate(() => {
      document.getElementById('list').scrollTop = 0;
    });
  }
});

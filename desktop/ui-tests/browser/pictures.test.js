'use strict';
// Project pictures through the driver's scripted open dialog: chosen in the New
// project dialog and stored with the project, shown as tiles without being
// fetched again, changed and removed from the panel's picture menu.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { openPage } = require('../harness/page.js');
const { settles } = require('../harness/waits.js');
const { signUp, PASSPHRASE } = require('../harness/flows.js');

// A plain RGB PNG of one colour.
function pngFile(dir, name, size, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(size * 3, Buffer.from([r, g, b]))]);
  const data = zlib.deflateSync(Buffer.concat(Array.from({ length: size }, () => row)));
  const file = path.join(dir, name);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', data), chunk('IEND', Buffer.alloc(0))]));
  return file;
}

test('a picture chosen for a new project is stored with it, shown at once, then changed and removed from the panel', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-pictures-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const red = pngFile(dir, 'red.png', 64, [200, 30, 30]);
  const blue = pngFile(dir, 'blue.png', 64, [30, 30, 200]);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);

  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  // A cancelled file dialog changes nothing.
  await app.driverDirective({ driver: 'dialog', answer: null });
  await page.click('#project-new-pick');
  await page.waitForFunction(() => window.__zorvicInvoke('session_info').then(() => true));
  // Its name, as assistive technology computes it.
  const named = (name) => page.getByRole('button', { name, exact: true }).getAttribute('id');
  await settles(async () => assert.equal(await named('Add picture'), 'project-new-pick'));
  await app.driverDirective({ driver: 'dialog', answer: red });
  await page.click('#project-new-pick');
  await page.waitForSelector('#project-new-tile.has-picture img');
  await settles(async () => assert.equal(await named('Change picture'), 'project-new-pick'));
  await settles(async () => assert.equal(await page.isVisible('#project-new-picked'), true));
  // Removing it, then choosing again.
  await page.click('#btn-project-new-remove');
  await settles(async () => assert.equal(await page.$('#project-new-tile img'), null));
  await app.driverDirective({ driver: 'dialog', answer: red });
  await page.click('#project-new-pick');
  await page.waitForSelector('#project-new-tile.has-picture img');
  await page.fill('#project-new-name', 'Home');
  await app.axe('new project dialog with a picture');
  await page.click('#btn-project-new-create');
  await page.waitForFunction(() => /Project created/.test(document.getElementById('toast').textContent));
  await page.waitForSelector('#side-projects .avatar.has-picture img');
  assert.equal(app.calls.includes('project_icons'), false, 'the stored picture was not fetched again');
  await settles(async () => assert.equal(await page.evaluate(async () => (await import('/projects.js')).newProjectPicture), null));

  // The panel's picture menu: change, then remove.
  await page.click('#btn-side-manage');
  await page.waitForSelector('[data-picture]');
  await page.click('[data-picture]');
  await settles(async () => assert.deepEqual(await page.$$eval('.row-menu .row-menu-label', (l) => l.map((e) => e.textContent)), ['Change picture…', 'Remove picture']));
  await app.driverDirective({ driver: 'dialog', answer: blue });
  await page.click('.row-menu .row-menu-item:first-child');
  await page.waitForFunction(() => /Picture set/.test(document.getElementById('toast').textContent));
  await page.waitForSelector('#project-list .avatar.has-picture img');
  await settles(async () => assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-picture') !== null), true));
  // The vault is read again after the change and the panel drawn anew from
  // it, which closes a menu opened before: the menu is opened after that.
  await app.quiet();
  await page.click('[data-picture]');
  await page.click('.row-menu .row-menu-item.danger, .row-menu .row-menu-item:nth-child(2)');
  await page.waitForFunction(() => /Picture removed/.test(document.getElementById('toast').textContent));
  await page.waitForFunction(() => !document.querySelector('#project-list .avatar img'));
  await page.click('[data-picture]');
  await settles(async () => assert.deepEqual(await page.$$eval('.row-menu .row-menu-label', (l) => l.map((e) => e.textContent)), ['Choose picture…']));
});

test('a server without project pictures offers none', async (t) => {
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  const caps = { password_sign_in: true, google_sign_in: true, registration_token_required: false, registration_closed: false, device_sign_in: false, project_icons: false, telemetry: true, quotas: null, read_only: false };
  await app.control('PUT', '/_test/capabilities', caps);
  await page.reload();
  await signUp(app);
  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  await settles(async () => assert.equal(await page.isVisible('#project-new-picture'), false));
  await page.fill('#project-new-name', 'Plain');
  await page.click('#btn-project-new-create');
  await page.waitForFunction(() => /Project created/.test(document.getElementById('toast').textContent));
  assert.ok(app.calls.includes('create_project'));
  assert.equal(app.calls.includes('create_project_with_icon'), false);
  await page.click('#btn-side-manage');
  await page.waitForSelector('#project-list .project-row');
  await settles(async () => assert.equal(await page.$('[data-picture]'), null));
});

test('after unlocking, a painted project picture takes the letter’s place in the sidebar and the list headings', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-pictures-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const red = pngFile(dir, 'red.png', 64, [200, 30, 30]);
  const app = await openPage(t, { platform: 'linux' });
  const { page } = app;
  await signUp(app);
  await page.click('#btn-side-new-project');
  await page.waitForSelector('#project-new-dialog[open]');
  await app.driverDirective({ driver: 'dialog', answer: red });
  await page.click('#project-new-pick');
  await page.waitForSelector('#project-new-tile.has-picture img');
  await page.fill('#project-new-name', 'Backend Team');
  await page.click('#btn-project-new-create');
  await page.waitForSelector('#side-projects .avatar.has-picture img');
  const projects = await app.call('list_projects');
  await app.call('create_secret', {
    form: { name: 'Deploy key', username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'set', project_id: projects[0].id } },
  });
  await app.call('create_secret', {
    form: { name: 'Loose', username: '', password: 'a-long-password', url: '', notes: '', fields: [], project: { action: 'clear' } },
  });

  // Lock and unlock: the list is drawn with letters, then the pictures are fetched and painted.
  await page.evaluate(() => window.__zorvicInvoke('lock'));
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.waitForSelector('#lock-form:not([hidden])');
  await page.fill('#lock-password', PASSPHRASE);
  await page.click('#btn-lock-submit');
  await page.waitForSelector('#list .list-heading .avatar.has-picture img');
  await page.waitForSelector('#side-projects .avatar.has-picture img');
  assert.ok(app.calls.includes('project_icons'), 'the pictures were fetched after unlocking');
  const tiles = await page.$$eval('#list .avatar.has-picture, #side-projects .avatar.has-picture', (list) =>
    list.map((tile) => ({
      text: tile.textContent,
      children: Array.from(tile.childNodes).map((n) => n.nodeName),
      fills: tile.querySelector('img').getBoundingClientRect().height >= tile.getBoundingClientRect().height - 2,
    })),
  );
  assert.ok(tiles.length >= 2);
  for (const tile of tiles) assert.deepEqual(tile, { text: '', children: ['IMG'], fills: true });
});

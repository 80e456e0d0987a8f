'use strict';
// Text from the server and from people stays text: markup put into every kind
// of text the page shows (names, usernames, fields, notes, addresses, project
// names, invitation messages, import rows, the server's error texts) is shown
// as typed, creates no element and runs nothing.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { openPage } = require('../harness/page.js');
const { afterTest } = require('../harness/processes.js');
const { settles } = require('../harness/waits.js');
const { signUp, PASSPHRASE, inviteThrough } = require('../harness/flows.js');

// An element with a handler that would run, and a tag that closes the page's
// own <b> and opens one of its own.
const MARKUP = '<img src=x onerror=window.__pwned=1></b><i data-pwn>x';

// Where the markup was shown in `selector`: how many times its literal text
// stands there, and whether anything of it became an element or ran.
function inert(page, selector) {
  return page.evaluate(
    ([sel, markup]) => {
      const region = document.querySelector(sel);
      const text = region ? region.textContent : '';
      return {
        shown: text.split(markup).length - 1,
        elements: document.querySelectorAll('img[src="x"], [data-pwn]').length,
        ran: window.__pwned !== undefined,
      };
    },
    [selector, MARKUP],
  );
}

// Waits until `selector` shows the markup `times` times as text, then checks
// that the whole page made nothing of it.
async function showsAsText(page, selector, times, label) {
  await settles(async () => {
    const { shown } = await inert(page, selector);
    assert.ok(shown >= times, `${label}: shown as text ${shown} times, not ${times}`);
  });
  assert.deepEqual(await inert(page, selector).then((r) => [r.elements, r.ran]), [0, false], `${label}: no element, nothing ran`);
}

const form = (fields) => ({ username: '', password: 'a-long-enough-password', url: '', notes: '', fields: [], project: { action: 'clear' }, ...fields });

test('markup in every server- and person-supplied text is shown as text and never becomes markup', async (t) => {
  const ann = await openPage(t, { platform: 'linux' });
  const bob = await openPage(t, { platform: 'linux', server: ann.server });
  const { page } = ann;
  await signUp(ann);
  await bob.call('register', { serverUrl: bob.serverUrl, email: 'bob@example.com', password: PASSPHRASE, registrationToken: null });

  // A secret whose every text holds the markup, in a project named with it.
  const project = await ann.call('create_project', { name: `Project ${MARKUP}` });
  await ann.call('create_secret', {
    form: form({
      name: `Name ${MARKUP}`,
      username: `User ${MARKUP}`,
      url: `https://example.com/?q=${MARKUP}`,
      notes: `Notes ${MARKUP}`,
      fields: [{ label: `Label ${MARKUP}`, value: `Value ${MARKUP}`, secret: false }],
      project: { action: 'set', project_id: project },
    }),
  });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  // The row's name and username, and the project's heading over it; the project in the side list.
  await showsAsText(page, '#list', 3, 'the list');
  await showsAsText(page, '#side-projects', 1, 'the projects');
  await page.click('#list .item');
  // Name, username, notes, the field's label and value, the project.
  // (The web address shows its host alone.)
  await showsAsText(page, '#detail', 6, "the secret's page");

  // An invitation from Bob, its secret named with the markup, its message holding it.
  const bobs = await bob.call('create_secret', { form: form({ name: `Shared ${MARKUP}` }) });
  const annFp = (await page.textContent('#fingerprint')).trim();
  await inviteThrough(bob, { id: bobs, email: 'ann@example.com', fingerprint: annFp, message: `Message ${MARKUP}` });
  await page.evaluate(() => document.getElementById('btn-refresh').click());
  await page.click('.src[data-view="invites"]');
  await page.waitForSelector('.card.invite');
  await showsAsText(page, '.card.invite', 2, 'the invitation');
  await settles(async () => assert.equal(await page.textContent('.card.invite .quote'), `Message ${MARKUP}`));

  // An address typed into the invite dialog, and what the dialog says of it.
  await page.click('.src[data-view="all"]');
  await page.click('#list .item[data-name^="Name"]');
  await page.click('#btn-open-invite');
  await page.fill('#invite-email', MARKUP);
  await page.press('#invite-email', 'Enter');
  await page.click('#btn-invite');
  await showsAsText(page, '#invite-dialog', 1, 'the invite dialog');
  await page.click('#btn-invite-close');

  // The server's error text, as the editor shows it.
  await ann.control('POST', '/_test/faults', {
    method: 'POST',
    path: '/api/secrets',
    status: 500,
    body: JSON.stringify({ error: `Refused ${MARKUP}`, code: 'injected' }),
    times: 1,
  });
  await page.click('#btn-new');
  await page.fill('#f-name', 'Plain');
  await page.fill('#f-password', 'a-long-enough-password');
  await page.click('#btn-save');
  await showsAsText(page, '#form-error', 1, 'the server error');

  // Rows of a file to import: one to import, one that cannot be.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-escaping-'));
  afterTest(t, () => fs.rmSync(dir, { recursive: true, force: true }));
  const csv = path.join(dir, 'passwords.csv');
  const cell = (text) => `"${text.replace(/"/g, '""')}"`;
  fs.writeFileSync(
    csv,
    ['name,url,username,password', `${cell(`Row ${MARKUP}`)},,${cell(`RowUser ${MARKUP}`)},pw-row-12345`, `${cell(`Bad ${MARKUP}`)},,ann,`].join('\n') + '\n',
  );
  await page.click('#btn-account');
  await page.click('#btn-import');
  await page.waitForSelector('#btn-im-choose');
  await ann.driverDirective({ driver: 'dialog', answer: csv });
  await page.click('#btn-im-choose');
  await page.waitForSelector('#import-preview-form');
  await showsAsText(page, '.import-section.problems', 1, 'the import problems');
  await showsAsText(page, 'body', 2, 'the import preview');
});

'use strict';
// Reading what the page writes, without guessing how long it takes: a check
// is tried again until it holds, and fails with its own message once the
// time is up. The page writes most things after a native answer, which a
// loaded machine or a sanitizer build can delay by seconds.
//
//   await settles(async () => assert.equal(await page.textContent('#x'), 'Saved'));
const { scaled } = require('./processes.js');

const POLL_MS = 25;

async function settles(check, { timeout = scaled(30000) } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() >= deadline) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

module.exports = { settles };

'use strict';
// The store `make screenshots` starts from: one account per look, made once
// and kept in screenshot-vault.json, so that the pictures show the same
// identity keys (and so the same fingerprints) in every run. An account's
// passphrase is tied to the server's address, so the pictures' server listens
// on one fixed port, SCREENSHOT_PORT.
//
//   node desktop/ui-tests/harness/screenshot-vault.js   (writes the file again)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startServer, startDriver } = require('./processes.js');
const { PASSPHRASE } = require('./flows.js');

const SCREENSHOT_PORT = 48791;
const SCREENSHOT_VAULT = path.join(__dirname, 'screenshot-vault.json');
const LOOKS = ['macos', 'windows', 'linux', 'ios', 'android'];
const emailFor = (look) => `ann.${look}@example.com`;

// A copy of the kept store in a folder of its own, for one server to change.
function screenshotVaultCopy() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-shots-vault-')), 'vault.json');
  fs.copyFileSync(SCREENSHOT_VAULT, file);
  return file;
}

async function makeScreenshotVault() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zorvic-shots-vault-')), 'vault.json');
  const server = await startServer({ port: SCREENSHOT_PORT, stateFile: file });
  const driver = startDriver(server.url);
  let failure = null;
  let store = null;
  try {
    for (const look of LOOKS) {
      await driver.call('register', { serverUrl: server.url, email: emailFor(look), password: PASSPHRASE, registrationToken: null });
      await driver.call('logout');
    }
    // The whole store in the server's own JSON form.
    const res = await fetch(`${server.url}/_test/store`);
    if (!res.ok) throw new Error(`GET /_test/store: ${res.status}`);
    store = await res.text();
  } catch (error) {
    failure = error;
  }
  const problems = [failure, await driver.stop(), await server.stop()].filter(Boolean);
  if (problems.length) throw new Error(problems.join('\n'));
  fs.writeFileSync(SCREENSHOT_VAULT, store);
  process.stdout.write(`wrote ${SCREENSHOT_VAULT}\n`);
}

if (require.main === module) {
  makeScreenshotVault().catch((error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exitCode = 1;
  });
}

module.exports = { SCREENSHOT_PORT, LOOKS, emailFor, screenshotVaultCopy };

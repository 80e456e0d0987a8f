'use strict';
// What the desktop shell gives the page, read from the shell's own sources so
// that the browser harness serves the page the way the window does: the
// content security policy of an HTML answer and the invoke script
// (desktop/channel/invoke.js, with a token written over its placeholder as
// the shell writes its own) that gives the page `__zorvicInvoke`.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { TOP } = require('./processes.js');

const UI_DIR = path.join(TOP, 'desktop', 'ui');
const CONTEXT_HPP = path.join(TOP, 'desktop', 'include', 'zorvic', 'desktop', 'context.hpp');
const INVOKE_JS = path.join(TOP, 'desktop', 'channel', 'invoke.js');

function storedPolicy() {
  const m = /content_security_policy\s*=\s*"([^"]*)"/.exec(fs.readFileSync(CONTEXT_HPP, 'utf8'));
  if (!m) throw new Error('no content_security_policy in ' + CONTEXT_HPP);
  return m[1];
}

// The invoke script with `token` in its one place for it.
function invokeScript(token) {
  const source = fs.readFileSync(INVOKE_JS, 'utf8');
  const parts = source.split('@TOKEN@');
  if (parts.length !== 2) throw new Error('no single place for the token in ' + INVOKE_JS);
  return parts.join(token);
}

// The invoke script with a fresh token, its hash source, and the policy an
// HTML answer carries (the stored one plus script-src 'self' and the hash).
function shellFacts() {
  const token = crypto.randomBytes(32).toString('hex');
  const script = invokeScript(token);
  const hash = `'sha256-${crypto.createHash('sha256').update(script, 'utf8').digest('base64')}'`;
  return { token, script, policy: `${storedPolicy()}; script-src 'self' ${hash}` };
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// The shell's lookup: the path, then the path with ".html", then the path
// followed by "/index.html", and last "/index.html" itself.
function lookup(urlPath) {
  const decoded = decodeURIComponent(urlPath);
  const inside = (rel) => {
    const file = path.join(UI_DIR, rel);
    if (!file.startsWith(UI_DIR + path.sep)) return null;
    try {
      return fs.statSync(file).isFile() ? file : null;
    } catch {
      return null;
    }
  };
  return (
    inside(decoded) || inside(decoded + '.html') || inside(path.posix.join(decoded, 'index.html')) || inside('index.html')
  );
}

function assetAnswer(urlPath, policy) {
  const file = lookup(urlPath);
  const ext = path.extname(file);
  const headers = { 'content-type': TYPES[ext] || 'application/octet-stream' };
  if (ext === '.html') headers['content-security-policy'] = policy;
  return { status: 200, headers, body: fs.readFileSync(file) };
}

module.exports = { UI_DIR, INVOKE_JS, shellFacts, invokeScript, assetAnswer, storedPolicy };

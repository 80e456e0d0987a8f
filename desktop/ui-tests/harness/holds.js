'use strict';
// A hold on the server's requests, for a test whose point is what the page
// shows while the native side is still waiting on the server: a loopback
// proxy in front of the test server keeps each request it matches until the
// test lets it go, so the test, not the machine's speed, decides how long the
// wait lasts.
//
//   const server = await holdingServer(t);
//   const app = await openPage(t, { platform: 'linux', server });
//   const hold = server.hold('POST', '/api/secrets');
//   ...                       // the page waits on the server here
//   await hold.arrived(1);
//   hold.release();           // the kept requests go on, and any later one
//
// `holdNext` keeps only the next matching request, or only its answer (the
// server has then acted on it, and the page waits for what it read): a test
// can make an earlier read's answer arrive after a later one's.
const http = require('node:http');
const { startServer, afterTest } = require('./processes.js');
const { settles } = require('./waits.js');
const assert = require('node:assert/strict');

async function holdingServer(t) {
  const server = await startServer();
  const upstream = new URL(server.url);
  const holds = [];
  const proxy = http.createServer((req, res) => {
    const matches = (h) => !h.taken && h.method === req.method && h.path === new URL(req.url, server.url).pathname;
    const hold = holds.find(matches);
    const forward = (answerKept = Promise.resolve()) => {
      const headers = { ...req.headers };
      // The proxy has already said "go on" to the client.
      delete headers.expect;
      const out = http.request({ host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers }, (answer) => {
        answerKept.then(() => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        });
      });
      out.on('error', () => res.destroy());
      req.pipe(out);
    };
    if (!hold) return forward();
    hold.count++;
    if (hold.once) hold.taken = true;
    if (hold.answer) forward(hold.released);
    else hold.released.then(() => forward());
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  afterTest(t, async () => {
    for (const h of holds) h.release();
    proxy.closeAllConnections();
    await new Promise((resolve) => proxy.close(resolve));
    const problem = await server.stop();
    if (problem) throw new Error('the native side failed:\n' + problem);
  });
  return {
    url: `http://127.0.0.1:${proxy.address().port}`,
    control: server.control,
    // Keeps every `method` request to `path` until `release()`.
    hold(method, path) {
      return keep({ method, path });
    },
    // Keeps the next `method` request to `path` only: the request itself, or
    // with `{ answer: true }` its answer, the request having gone on.
    holdNext(method, path, { answer = false } = {}) {
      return keep({ method, path, once: true, answer });
    },
  };

  function keep(what) {
    let release;
    const h = { ...what, count: 0, taken: false, released: new Promise((resolve) => (release = resolve)) };
    h.release = () => {
      const at = holds.indexOf(h);
      if (at >= 0) holds.splice(at, 1);
      release();
    };
    holds.push(h);
    return {
      // Waits until `n` requests are kept.
      arrived: (n) => settles(async () => assert.ok(h.count >= n, `${n} ${what.method} ${what.path} kept`)),
      release: h.release,
    };
  }
}

module.exports = { holdingServer };

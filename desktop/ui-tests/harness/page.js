'use strict';
/* global Screens -- the page's own module, in functions that run in the page */
// The browser fixture: the page in Debian's chromium (headless, driven by
// playwright-core), served at an https origin with the shell's content
// security policy, its `__zorvicInvoke` given by the shell's own invoke script
// and its calls forwarded to a command driver that runs against a test server.
//
//   const app = await openPage(t, { platform: 'linux', theme: 'dark' });
//
// Everything started is stopped after the test, and the test fails when the
// page logged a console error, threw, left a promise rejection unhandled,
// violated the content security policy or asked for anything off its origin.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const test = require('node:test');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');
const { scaled, startServer, startDriver, afterTest } = require('./processes.js');
const { shellFacts, assetAnswer } = require('./shell.js');
const { packBytes, unpackNumbers } = require('../../channel/invoke.js');
const { settles } = require('./waits.js');

const ORIGIN = 'https://zorvic.test';
const CHROMIUM = '/usr/bin/chromium';
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

let browserPromise = null;
let extraArgs = [];
function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      // Root in a container has no user namespace for the sandbox.
      args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none', ...extraArgs],
    });
  }
  return browserPromise;
}

// Pictures compared pixel for pixel between runs: chromium draws the same
// pixels for the same page whatever it drew before. By default a redrawn part
// of a tile is drawn alone (its anti-aliased edges then differ by a level or
// two from a whole tile's drawing) and Skia picks its code by the processor.
// Called before the first page opens.
function drawAlikeEveryRun() {
  if (browserPromise) throw new Error('drawAlikeEveryRun() comes before the browser starts');
  extraArgs = ['--disable-partial-raster', '--disable-skia-runtime-opts', '--force-color-profile=srgb', '--disable-lcd-text'];
}
test.after(async () => {
  if (browserPromise) await (await browserPromise).close();
});

// Put in front of the invoke script: the webview's message channel, as
// WebKit gives it (postMessage answers a promise of the native reply), over a
// binding into this process, which plays the native side; and the page-side
// watch for faults the console does not always carry.
const CHANNEL_SCRIPT = `(function () {
  var send = window.__zorvicTestChannel;
  window.webkit = { messageHandlers: { zorvic: { postMessage: function (m) { return send(m); } } } };
  window.addEventListener('securitypolicyviolation', function (e) {
    window.__zorvicTestFault('content security policy: ' + e.violatedDirective + ' blocked ' + e.blockedURI);
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    window.__zorvicTestFault('unhandled rejection: ' + (r && r.stack ? r.stack : JSON.stringify(r)));
  });
})();`;

// The native side's half of the channel, with the invoke script's own packing
// run the other way: a message's arguments come packed (refused as the shell
// refuses them when they do not unpack); an answer goes back packed, deflated
// first from 64 KiB as the shell deflates it.
const FOREIGN_CALL = "only the application's own page may call its commands";
const DEFLATE_FROM = 64 * 1024;
function argsOf(message) {
  const bytes = unpackNumbers(message.args, message.size);
  return bytes && Buffer.from(bytes).toString('utf8');
}
function packedAnswer(ok, json, text) {
  const bytes = Buffer.from(text, 'utf8');
  if (bytes.length < DEFLATE_FROM) return { ok, json, payload: packBytes(bytes), size: bytes.length };
  const deflated = zlib.deflateRawSync(bytes);
  return { ok, json, payload: packBytes(deflated), size: deflated.length, deflated: bytes.length };
}

async function openPage(t, options = {}) {
  const opts = {
    platform: null,
    theme: 'light',
    width: 1040,
    height: 700,
    reducedMotion: 'no-preference',
    forcedColors: 'none',
    query: '',
    storage: null,
    allowFaults: [],
    server: null,
    // What the page's own server starts with (see startServer): a fixed port
    // and store.
    serverOptions: {},
    ...options,
  };
  // A test of several people passes the first page's server to the others.
  const server = opts.server || (await startServer(opts.serverOptions));
  let driver;
  try {
    driver = startDriver(server.url);
  } catch (error) {
    // A server left running would keep the test file from ending.
    if (!opts.server) await server.stop();
    throw error;
  }
  const facts = shellFacts();
  const faults = [];
  const calls = [];
  // The commands sent with their arguments, in the order they came.
  const sent = [];
  const answered = [];
  // Commands kept from the native side until the test lets them go (holdNextCall).
  const callHolds = [];
  const context = await (
    await browser()
  ).newContext({
    viewport: { width: opts.width, height: opts.height },
    colorScheme: opts.theme,
    reducedMotion: opts.reducedMotion,
    forcedColors: opts.forcedColors,
    ignoreHTTPSErrors: false,
  });
  // Every wait of Playwright's (selectors, functions, actions) gets the time a
  // sanitizer build needs.
  context.setDefaultTimeout(scaled(30000));
  // What went wrong with the native programs themselves (a sanitizer's report,
  // an unclean end): never among the faults a test may allow.
  const ended = [];
  const stop = async () => {
    for (const h of callHolds) h.release();
    await context.close().catch(() => {});
    ended.push(await driver.stop());
    if (!opts.server) ended.push(await server.stop());
  };
  afterTest(t, async () => {
    await stop();
    const unexpected = faults.filter((f) => !opts.allowFaults.some((re) => re.test(f)));
    const problems = ended.filter(Boolean);
    if (problems.length) throw new Error('the native side failed:\n' + problems.join('\n'));
    if (unexpected.length) throw new Error('the page reported faults:\n' + unexpected.join('\n'));
  });

  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      faults.push('request off the page origin: ' + url.href);
      return route.abort('blockedbyclient');
    }
    return route.fulfill(assetAnswer(url.pathname, facts.policy));
  });
  await context.exposeBinding('__zorvicTestFault', (_source, text) => {
    faults.push(String(text));
  });
  await context.exposeBinding('__zorvicTestChannel', async (source, message) => {
    // The shell answers only its own script in the top frame of its origin.
    const fromTop = source.frame === source.page.mainFrame() && new URL(source.frame.url()).origin === ORIGIN;
    const args = fromTop && message && message.token === facts.token ? argsOf(message) : null;
    if (args === null) return packedAnswer(false, false, FOREIGN_CALL);
    calls.push(message.command);
    sent.push({ command: message.command, args: JSON.parse(args) });
    const hold = callHolds.find((h) => !h.taken && h.command === message.command);
    if (hold) {
      hold.taken = true;
      await hold.released;
    }
    const a = await driver.sendRaw(message.command, args);
    answered.push(message.command);
    if (a.kind === 'ok' || a.kind === 'err') return packedAnswer(a.kind === 'ok', true, a.raw);
    if (a.kind === 'refused') return packedAnswer(false, false, JSON.parse(a.raw));
    throw new Error(`the driver answered ${a.kind}: ${a.raw}`);
  });
  // The shell injects its script into the top frame of its own origin only.
  const topFrameOnly = (script) =>
    `if (window === window.top && location.origin === ${JSON.stringify(ORIGIN)}) {\n${script}\n}`;
  await context.addInitScript(topFrameOnly(CHANNEL_SCRIPT));
  await context.addInitScript(topFrameOnly(facts.script));
  if (opts.storage) {
    await context.addInitScript((items) => {
      if (window.top !== window || sessionStorage.getItem('__zorvicTestSeeded')) return;
      sessionStorage.setItem('__zorvicTestSeeded', '1');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, opts.storage);
  }

  const page = await context.newPage();
  page.on('console', (msg) => {
    if (msg.type() === 'error') faults.push('console error: ' + msg.text());
  });
  page.on('pageerror', (err) => faults.push('page error: ' + (err.stack || err.message)));

  const query = new URLSearchParams(opts.query);
  if (opts.platform) query.set('platform', opts.platform);
  const qs = query.toString();
  await page.goto(`${ORIGIN}/index.html${qs ? '?' + qs : ''}`, { waitUntil: 'load' });

  return {
    page,
    context,
    server,
    driver,
    serverUrl: server.url,
    calls,
    sent,
    // The command names whose answers went back to the page, in the order they did.
    answered,
    faults,
    origin: ORIGIN,
    policy: facts.policy,
    call: (command, args) => driver.call(command, args),
    // Keeps the page's next `command` from the native side until `release()`.
    // Calls the page makes at once reach the server in no set order; a test
    // that needs one order lets them go one by one:
    //   const first = app.holdNextCall('get_access');
    //   const second = app.holdNextCall('get_access');
    //   ...                       // the page sends both
    //   await first.arrived(); first.release();
    holdNextCall(command) {
      let release;
      const h = { command, taken: false, released: new Promise((resolve) => (release = resolve)) };
      h.release = release;
      callHolds.push(h);
      return {
        arrived: () => settles(async () => assert.ok(h.taken, `the page's ${command} kept`)),
        release,
      };
    },
    // Loads the page again with its modules kept from it: the document is
    // on screen and the classic scripts have run, and nothing of app.js
    // until `release()`; `started` is the page's start-up having run to
    // its end.
    async reloadHoldingModules() {
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let asked = false;
      await page.route('**/app.js', async (route) => {
        asked = true;
        await held;
        await route.fallback();
      });
      const loaded = page.reload();
      await settles(async () => assert.ok(asked, 'the page asks for its modules'));
      await page.waitForSelector('#auth-form', { state: 'visible' });
      const started = loaded
        .then(() => page.waitForFunction(() => typeof window.__zorvicShowNotice === 'function'))
        .then(() => page.unroute('**/app.js'));
      return { release, started };
    },
    driverDirective: (request) => driver.directive(request),
    control: (method, route, body) => server.control(method, route, body),
    // Loads the page again in another look (and, optionally, theme and size).
    async reload({ platform = opts.platform, theme, width, height } = {}) {
      if (theme) await page.emulateMedia({ colorScheme: theme });
      if (width || height) await page.setViewportSize({ width: width || opts.width, height: height || opts.height });
      const q = new URLSearchParams(opts.query);
      if (platform) q.set('platform', platform);
      const text = q.toString();
      await page.goto(`${ORIGIN}/index.html${text ? '?' + text : ''}`, { waitUntil: 'load' });
    },
    // Shows the vault area as the page does once someone is signed in, with
    // the placed controls in their slots (for layout checks that need no
    // account; a flow test signs in through the page instead).
    async showVaultArea() {
      await page.evaluate(() => {
        const look = document.documentElement.getAttribute('data-platform');
        const placed = { search: 'search-box', newSecret: 'btn-new', refresh: 'btn-refresh', account: 'btn-account', invites: 'invites-banner' };
        for (const [control, slot] of Screens.placementFor(look)) {
          const el = document.getElementById(placed[control]);
          const target = document.querySelector(`[data-slot="${slot}"]`);
          if (el.parentElement !== target) target.appendChild(el);
        }
        document.getElementById('auth').classList.add('hidden');
        document.getElementById('app').classList.remove('hidden');
      });
    },
    // Waits until every command the page sent has been answered and the page
    // has drawn a frame after the last answer: what the page does with its
    // answers is on the screen then.
    async quiet() {
      await settles(() => assert.deepEqual(answered.length, calls.length, 'every command the page sent is answered'));
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    },
    // axe-core on the current screen; fails on any serious or critical
    // violation, naming the rule and the elements, and answers every
    // violation found. It measures colours as they stand, so it runs with
    // motion reduced (the page's styles then move nothing) and after every
    // transition under way has ended (a fade-in measured half-way has half
    // its contrast). `rules` runs those rules alone.
    async axe(label = 'this screen', { rules = null } = {}) {
      // Evaluated by the debugger protocol, which the policy does not govern;
      // the page's own scripts could not load it.
      if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(AXE_SOURCE);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const result = await page.evaluate(async (only) => {
        const finite = (a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity;
        await Promise.all(document.getAnimations().filter(finite).map((a) => a.finished.catch(() => {})));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const options = { resultTypes: ['violations'] };
        if (only) options.runOnly = { type: 'rule', values: only };
        const r = await window.axe.run(document, options);
        return r.violations.map((v) => ({
          id: v.id,
          impact: v.impact,
          help: v.help,
          nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ')),
        }));
      }, rules);
      await page.emulateMedia({ reducedMotion: opts.reducedMotion });
      const bad = result.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      if (bad.length) {
        throw new Error(
          `axe on ${label}:\n` + bad.map((v) => `  ${v.impact} ${v.id}: ${v.help} -> ${v.nodes.join(', ')}`).join('\n'),
        );
      }
      return result;
    },
  };
}

module.exports = { openPage, ORIGIN, browser, drawAlikeEveryRun };

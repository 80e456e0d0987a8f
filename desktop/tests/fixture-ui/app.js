// Runs the shell's checks from inside the page and reports them to the test
// program through the command "report".
(function () {
  "use strict";
  var invoke = window.__zorvicInvoke;
  var checks = {};
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  async function outcome(promise) {
    try { return { resolved: await promise }; } catch (e) { return { rejected: e }; }
  }
  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

  async function run() {
    checks.inlineScriptBlocked = window.inlineScriptRan !== true;
    checks.styleApplied = getComputedStyle(document.getElementById("probe")).width === "123px";
    checks.hasInvoke = typeof invoke === "function";

    var echo = await outcome(invoke("echo", { a: 1, b: ["x", null], c: "é\"\\" }));
    checks.echo = same(echo.resolved, { a: 1, b: ["x", null], c: "é\"\\" });
    // Answers of every length across the packing of their bytes, with
    // characters of one to four UTF-8 bytes, and one of megabytes.
    var texts = [];
    for (var n = 0; n <= 14; n++) texts.push("é€😀x\u0000\u007f\u00ff".repeat(3).slice(0, n));
    var mixed = "";
    for (var c = 0; c < 0xd800; c += 7) mixed += String.fromCharCode(c);
    texts.push(mixed.repeat(12) + "😀");
    // Long answers cross deflated: one that deflates to a small part of it.
    texts.push("Garage door 😀 ".repeat(20000));
    var echoed = [];
    for (var t = 0; t < texts.length; t++) echoed.push((await outcome(invoke("echo", { t: texts[t] }))).resolved);
    checks.echoEverySize = echoed.every(function (e, i) { return !!e && e.t === texts[i]; });
    var noArgs = await outcome(invoke("echo"));
    checks.echoNoArgs = same(noArgs.resolved, {});
    var unknown = await outcome(invoke("LOCK", {}));
    checks.unknownRejectsWithText = unknown.rejected === "Command LOCK not found";
    var fail = await outcome(invoke("fail", {}));
    checks.failRejectsWithObject = !!fail.rejected && fail.rejected.code === "error" &&
      fail.rejected.message === "it failed";
    var later = await outcome(invoke("later", {}));
    checks.answerFromWorker = later.resolved === "from a worker";
    var dropped = await outcome(invoke("drop", {}));
    checks.droppedCallRejected = dropped.rejected === "Command drop ended without an answer";

    var size = (await outcome(invoke("window_size", {}))).resolved;
    checks.windowSize = same(size, { width: 1040, height: 700 });
    checks.pageSize = window.innerWidth === 1040 && window.innerHeight === 700;
    await invoke("shrink", {});
    await sleep(500);
    var shrunk = (await outcome(invoke("window_size", {}))).resolved;
    checks.minimumSize = same(shrunk, { width: 900, height: 520 });

    checks.copy = (await outcome(invoke("copy", {}))).resolved === true;
    checks.ownsAfterCopy = (await outcome(invoke("owns", {}))).resolved === true;
    checks.readBack = (await outcome(invoke("read_matches", {}))).resolved === true;

    checks.openRefusedWithText = (await outcome(invoke("open_unhandled", {}))).resolved === true;

    var dialog = (await outcome(invoke("dialog", {}))).resolved;
    checks.dialog = same(dialog, { chosen: null, openedDuring: 1, openAfter: 0 });

    var frame = await new Promise(function (resolve) {
      window.addEventListener("message", function (e) { resolve(e.data); }, { once: true });
      var f = document.createElement("iframe");
      f.src = "frame.html";
      document.body.appendChild(f);
    });
    checks.subFrameHasNoInvoke = frame.hasInvoke === false;
    // An answer's text travels as its UTF-8 bytes ("size" of them), six to a
    // number, little-endian.
    const answerText = (a) => new TextDecoder().decode(Uint8Array.from({ length: a.size },
        (_, i) => Math.floor(a.payload[Math.floor(i / 6)] / 2 ** (8 * (i % 6))) % 256));
    checks.subFrameRefused = !!frame.answer && frame.answer.ok === false &&
      answerText(frame.answer) === "only the application's own page may call its commands";
    checks.subFrameSawNoToken = frame.topCallWorked === true && frame.tokenSeen === false;
    checks.invokeKept = frame.invokeKept === true && window.__zorvicInvoke === invoke;

    // Messages no page of the application sends, straight to the channel (the
    // test program hands this page the token): each is refused as a call from
    // elsewhere, and what the program spends on it does not grow with what it
    // announces. A sparse array is as long as its length says but holds
    // nothing; WebKit walks every index of it to send it and to take it in,
    // in this page's process and in the program's, before the program sees
    // the message: what the program spends on one with a wrong token is
    // WebKit's part.
    var token = (await outcome(invoke("token", {}))).resolved;
    var post = window.webkit.messageHandlers.zorvic.postMessage.bind(window.webkit.messageHandlers.zorvic);
    var sparse = function (length) { var a = []; a.length = length; return a; };
    var SPARSE = Math.pow(2, 20);
    var hostile = {
      wrongTokenHugeSize: { token: "x", command: "lock_settings", size: Math.pow(2, 30), args: [] },
      wrongTokenSparseArgs: { token: "x", command: "echo", size: 6 * SPARSE, args: sparse(SPARSE) },
      hugeSizeShortArgs: { token: token, command: "echo", size: Math.pow(2, 30), args: [] },
      sparseArgs: { token: token, command: "echo", size: 6 * SPARSE, args: sparse(SPARSE) },
      countNotTheSize: { token: token, command: "echo", size: 13, args: [1, 2] },
      textEntries: { token: token, command: "echo", size: 12, args: ["a", 1] },
      nullEntries: { token: token, command: "echo", size: 7, args: [null, 1] },
      aNumberWorthMoreThanItsByte: { token: token, command: "echo", size: 7, args: [0x7d7b, 256] },
      sizeNotWhole: { token: token, command: "echo", size: 1.5, args: [1] },
    };
    var refused = {};
    var first = (await outcome(invoke("memory", {}))).resolved;
    for (var name in hostile) {
      var before = (await outcome(invoke("memory", {}))).resolved;
      var started = performance.now();
      var reply = await post(hostile[name]);
      var ms = Math.round(performance.now() - started);
      var after = (await outcome(invoke("memory", {}))).resolved;
      refused[name] = { ms: ms, cpu_ms: after.cpu_ms - before.cpu_ms,
        refused: !!reply && reply.ok === false && answerText(reply) === "only the application's own page may call its commands" };
    }
    var last = (await outcome(invoke("memory", {}))).resolved;
    checks.hostileRefused = Object.keys(hostile).every(function (n) { return refused[n].refused; });
    // The program's processor time for each: 226 s was seen before the token
    // and the count were checked first. A sparse array costs what WebKit
    // spends taking it in (the one with a wrong token, refused before the
    // program looks at its numbers, measures that); the bounds leave room for
    // a busy machine.
    var webkits = refused.wrongTokenSparseArgs.cpu_ms;
    checks.hostileQuick = Object.keys(hostile).every(function (n) {
      return /sparse/i.test(n) ? refused[n].cpu_ms < 2 * webkits + 500 : refused[n].cpu_ms < 500 && refused[n].ms < 5000;
    });
    // Peak resident memory, KiB: a gigabyte was seen. (Not measured under a
    // sanitizer, whose quarantine holds what was freed.)
    checks.hostileMemory = last.sanitized || last.peak_kib - first.peak_kib < 128 * 1024;
    // A well-formed call still goes through afterwards.
    checks.echoAfterHostile = same((await outcome(invoke("echo", { after: true }))).resolved, { after: true });

    checks.newWindowRefused = window.open("https://example.invalid/") === null;
    location.assign("https://example.invalid/");
    await sleep(500);
    checks.stayedOnPage = location.href.indexOf("zorvic-app://localhost/") === 0;

    // What was seen, for the test's log when a check fails.
    checks.seen = { echo: echo, size: size, shrunk: shrunk, dialog: dialog, frame: frame, hostile: refused,
      memory: [first, last] };
    await invoke("report", checks);
  }
  run().catch(function (e) { invoke("report", { error: String(e) }); });
})();

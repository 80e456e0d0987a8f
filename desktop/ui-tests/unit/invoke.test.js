"use strict";
// The invoke script (desktop/channel/invoke.js): its packing of bytes six to a
// number, and `__zorvicInvoke` over a stand-in for WebKit's channel that
// plays the native side.
const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const zlib = require("node:zlib");
const { packBytes, unpackNumbers, install } = require("../../channel/invoke.js");
const { invokeScript } = require("../harness/shell.js");

// Bytes of `size` in which every place of a number takes every value as
// `value` runs from 0 to 255.
const bytesOf = (size, value) => Uint8Array.from({ length: size }, (_, i) => (value + i * 37) % 256);

test("bytes go six to a number, little-endian", () => {
  assert.deepEqual(packBytes(new Uint8Array(0)), []);
  assert.deepEqual(packBytes(Uint8Array.of(1, 2, 3, 4, 5, 6, 7)), [0x060504030201, 7]);
  assert.deepEqual(packBytes(new Uint8Array(6).fill(255)), [2 ** 48 - 1]);
  assert.deepEqual(packBytes(Uint8Array.of(0, 0, 0, 0, 0, 0x80, 0, 1)), [2 ** 47, 256]);
});

test("every size around the multiples of six and every byte value come back as they went", () => {
  for (const size of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 18, 19, 35, 36, 37, 256 * 6 + 5]) {
    for (let value = 0; value < 256; value++) {
      const bytes = bytesOf(size, value);
      const numbers = packBytes(bytes);
      assert.equal(numbers.length, Math.ceil(size / 6), `size ${size}`);
      const back = unpackNumbers(numbers, size);
      assert.deepEqual(back, bytes, `size ${size}, value ${value}`);
      // The numbers read are zeroed.
      assert.ok(numbers.every((n) => n === 0), `size ${size}`);
    }
  }
});

test("numbers that are not the size's bytes packed are refused", () => {
  const sparse = [];
  sparse.length = 3;
  const cases = [
    ["the largest six bytes", [2 ** 48 - 1], 6, true],
    ["more than six bytes", [2 ** 48], 6, false],
    ["the largest last byte", [0, 255], 7, true],
    ["more than the last byte", [0, 256], 7, false],
    ["more than the last five bytes", [1, 2 ** 40], 11, false],
    ["a fraction", [1.5], 1, false],
    ["below zero", [-1], 3, false],
    ["not a number", [NaN], 2, false],
    ["a number as text", ["5"], 1, false],
    ["null", [null], 1, false],
    ["a hole", sparse, 13, false],
    ["one number short", [1], 7, false],
    ["one number too many", [1, 2], 6, false],
    ["not an array", { length: 1, 0: 1 }, 1, false],
    ["a fraction of a byte", [1], 1.5, false],
    ["a size below zero", [], -1, false],
  ];
  for (const [what, numbers, size, ok] of cases) {
    const bytes = unpackNumbers(numbers, size);
    assert.equal(bytes !== null, ok, what);
  }
});

// What the invoke script takes from a window, with WebKit's channel posting to
// `postMessage`.
const windowWith = (postMessage) => ({
  TextDecoder,
  TextEncoder,
  DecompressionStream,
  Response,
  webkit: { messageHandlers: { zorvic: { postMessage } } },
});

// A stand-in for WebKit's channel that answers as the native side does: each
// message's arguments unpacked, the answer `reply(command, argsText)` gives
// ({ ok, json, text }, optionally `deflate` and `length`) packed.
function channel(token, reply) {
  const seen = [];
  const window = windowWith((message) => {
    const posted = message.args;
    const bytes = unpackNumbers(posted.slice(), message.size);
    const entry = { message, posted, args: bytes && Buffer.from(bytes).toString("utf8") };
    seen.push(entry);
    const a = reply(message.command, entry.args);
    if (!a) return Promise.resolve(null);
    const text = Buffer.from(a.text, "utf8");
    const sent = a.deflate ? zlib.deflateRawSync(text) : text;
    entry.payload = a.payload || packBytes(sent);
    const answer = { ok: a.ok, json: a.json, payload: entry.payload, size: a.size ?? sent.length };
    if (a.deflate) answer.deflated = a.length ?? text.length;
    return Promise.resolve(answer);
  });
  install(window, token);
  return { invoke: window.__zorvicInvoke, window, seen };
}

const outcome = (p) => p.then((value) => ({ value }), (refused) => ({ refused }));

test("a call's arguments cross as their UTF-8 bytes with the token, and the page wipes what it sent", async () => {
  const args = { t: "é€😀\u0000", n: [1, null] };
  const { invoke, seen } = channel("tok", () => ({ ok: true, json: true, text: "null" }));
  assert.equal(await invoke("echo", args), null);
  assert.equal(await invoke("none"), null);
  assert.equal(seen[0].message.token, "tok");
  assert.equal(seen[0].message.command, "echo");
  assert.equal(seen[0].args, JSON.stringify(args));
  assert.equal(seen[0].message.size, Buffer.byteLength(JSON.stringify(args)));
  assert.ok(seen[0].posted.every((n) => n === 0), "the numbers sent are zeroed");
  assert.equal(seen[1].args, "{}");
});

test("answers resolve, reject with a command error or a text, inflated when they come deflated", async () => {
  const long = "Garage door 😀 ".repeat(8000);
  const answers = {
    value: { ok: true, json: true, text: '{"b":1,"a":"é"}' },
    text: { ok: true, json: false, text: "plain" },
    error: { ok: false, json: true, text: '{"code":"vault_locked","message":"locked"}' },
    refusal: { ok: false, json: false, text: "Command x not found" },
    long: { ok: true, json: false, text: long, deflate: true },
    empty: { ok: false, json: false, text: "" },
  };
  const { invoke, seen } = channel("tok", (command) => answers[command]);
  assert.deepEqual(await outcome(invoke("value")), { value: { b: 1, a: "é" } });
  assert.deepEqual(await outcome(invoke("text")), { value: "plain" });
  assert.deepEqual(await outcome(invoke("error")), { refused: { code: "vault_locked", message: "locked" } });
  assert.deepEqual(await outcome(invoke("refusal")), { refused: "Command x not found" });
  assert.deepEqual(await outcome(invoke("long")), { value: long });
  assert.deepEqual(await outcome(invoke("empty")), { refused: "" });
  for (const s of seen) assert.ok(s.payload.every((n) => n === 0), `the numbers of ${s.message.command} are zeroed`);
});

test("an answer that is not what the native side sent is refused, not read", async () => {
  const text = "x".repeat(70000);
  const answers = {
    "one byte longer once inflated": { ok: true, json: false, text, deflate: true, length: text.length + 1 },
    "one byte shorter once inflated": { ok: true, json: false, text, deflate: true, length: text.length - 1 },
    "a number worth more than its bytes": { ok: true, json: false, text: "abcdefg", payload: [0, 256] },
    "a size the numbers do not hold": { ok: true, json: false, text: "abc", size: 7 },
  };
  const { invoke } = channel("tok", (command) => answers[command]);
  const inflated = "the answer did not inflate to its length";
  assert.deepEqual(await outcome(invoke("one byte longer once inflated")), { refused: inflated });
  assert.deepEqual(await outcome(invoke("one byte shorter once inflated")), { refused: inflated });
  const whole = "the answer did not arrive whole";
  assert.deepEqual(await outcome(invoke("a number worth more than its bytes")), { refused: whole });
  assert.deepEqual(await outcome(invoke("a size the numbers do not hold")), { refused: whole });
  const none = channel("tok", () => null);
  assert.deepEqual(await outcome(none.invoke("any")), { refused: "the command was not answered" });
});

test("the shell's script carries its token and its call function cannot be replaced", async () => {
  const posted = [];
  const context = windowWith((m) => {
    posted.push(m);
    return Promise.resolve({ ok: true, json: true, payload: packBytes(Buffer.from("1")), size: 1 });
  });
  vm.runInNewContext(invokeScript("f".repeat(64)), context);
  const invoke = context.__zorvicInvoke;
  assert.equal(await invoke("lock_settings"), 1);
  assert.equal(posted[0].token, "f".repeat(64));
  assert.ok(Object.isFrozen(invoke));
  assert.throws(() => {
    context.__zorvicInvoke = null;
  }, TypeError);
  assert.equal(context.__zorvicInvoke, invoke);
});

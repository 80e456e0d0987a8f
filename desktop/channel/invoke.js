// The invoke script: the shell gives it to the page's top frame before any of
// the page's own scripts run, and it defines `__zorvicInvoke(command, args)`,
// the page's one way to the native commands, over WebKit's message channel
// "zorvic". The native side of the channel is desktop/src/shell/page_channel.cpp.
//
// What crosses the channel: the arguments' JSON text as its UTF-8 bytes, and
// each answer's text as its UTF-8 bytes, never as texts that the native side's
// JavaScript heap would keep unwiped. The bytes go as a plain array of
// numbers, six bytes to each, little-endian, with "size" giving the count of
// bytes: WebKit hands a message over value by value, and a typed array goes as
// an object with a member per byte (100 KB of arguments took 8 s, a 1.5 MB
// listing a minute). A long answer comes deflated (raw DEFLATE), "deflated"
// giving its length once inflated. JSON travels as bytes rather than as an
// object because the webview's own conversion of objects does not keep the
// order of their members.
//
// The token tells the native side that a message comes through this script,
// so a message sent to the channel in any other way (a sub-frame's own
// script, a script that finds the channel) is refused. The channel's post
// function is taken once, here, so that nothing the page or a frame changes
// later (the channel object, its prototype) sees a message and its token; the
// call function is frozen and cannot be replaced. What the token cannot do: a
// frame of the same origin can reach the top frame's window and call its
// function as the page itself would; keeping such frames out is the content
// security policy's and the navigation rules' job.
//
// The shell writes its token over the placeholder at the end of this file.
// Under a module loader (the node tests, the browser tests' stand-in for the
// native side) the file exports its packing and `install` instead.
(function (root) {
  "use strict";

  var BYTES_PER_NUMBER = 6;

  // `bytes` (a Uint8Array) as numbers, six bytes to each, little-endian.
  function packBytes(bytes) {
    var size = bytes.length;
    var numbers = new Array(Math.ceil(size / BYTES_PER_NUMBER)).fill(0);
    for (var k = 0, i = 0; i < size; k++, i += BYTES_PER_NUMBER) {
      var v = 0;
      for (var j = Math.min(i + BYTES_PER_NUMBER, size) - 1; j >= i; j--) v = v * 256 + bytes[j];
      numbers[k] = v;
    }
    return numbers;
  }

  // The `size` bytes packed into `numbers`, each number zeroed once read; null
  // unless there are as many numbers as the size calls for, each a whole number
  // worth no more than the bytes it stands for.
  function unpackNumbers(numbers, size) {
    if (!Array.isArray(numbers) || !Number.isSafeInteger(size) || size < 0) return null;
    if (numbers.length !== Math.ceil(size / BYTES_PER_NUMBER)) return null;
    var bytes = new Uint8Array(size);
    for (var k = 0, i = 0; i < size; k++) {
      var v = numbers[k];
      numbers[k] = 0;
      var end = Math.min(i + BYTES_PER_NUMBER, size);
      if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v >= Math.pow(256, end - i)) {
        bytes.fill(0);
        return null;
      }
      for (; i < end; i++) {
        var low = v % 256;
        bytes[i] = low;
        v = (v - low) / 256;
      }
    }
    return bytes;
  }

  // Defines `window.__zorvicInvoke`, whose messages carry `token`.
  function install(window, token) {
    var channel = window.webkit.messageHandlers.zorvic;
    var post = channel.postMessage.bind(channel);
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var reject = Promise.reject.bind(Promise);
    var resolve = Promise.resolve.bind(Promise);
    var decoder = new window.TextDecoder();
    var decode = decoder.decode.bind(decoder);
    var encoder = new window.TextEncoder();
    var encode = encoder.encode.bind(encoder);
    var Inflater = window.DecompressionStream;
    var Body = window.Response;

    // A long answer comes deflated, `length` bytes once inflated.
    function inflate(bytes, length) {
      var inflated = new Body(new Body(bytes).body.pipeThrough(new Inflater("deflate-raw"))).arrayBuffer();
      bytes.fill(0);
      return inflated.then(function (buffer) {
        var out = new Uint8Array(buffer);
        if (out.length === length) return out;
        out.fill(0);
        return reject("the answer did not inflate to its length");
      });
    }

    // The answer's bytes, inflated when they came deflated.
    function answerBytes(answer) {
      var bytes = unpackNumbers(answer.payload, answer.size);
      if (!bytes) return reject("the answer did not arrive whole");
      if (typeof answer.deflated !== "number") return bytes;
      return inflate(bytes, answer.deflated);
    }

    function invoke(command, args) {
      var text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        return reject(String(e));
      }
      var bytes = encode(text);
      var numbers = packBytes(bytes);
      var size = bytes.length;
      bytes.fill(0);
      var sent = post({ token: token, command: String(command), args: numbers, size: size });
      numbers.fill(0);
      return sent.then(function (answer) {
        if (!answer) return reject("the command was not answered");
        return resolve(answerBytes(answer)).then(function (bytes) {
          var value = decode(bytes);
          bytes.fill(0);
          if (answer.json) value = parse(value);
          return answer.ok === true ? value : reject(value);
        });
      });
    }
    Object.freeze(invoke);
    Object.defineProperty(window, "__zorvicInvoke", { value: invoke, writable: false, configurable: false });
  }

  if (typeof module === "object" && module && module.exports) module.exports = { packBytes, unpackNumbers, install };
  else install(root, "@TOKEN@");
})(typeof globalThis !== "undefined" ? globalThis : this);

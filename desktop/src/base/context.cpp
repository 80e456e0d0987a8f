#include "zorvic/desktop/context.hpp"

#include <algorithm>
#include <cmath>

#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"

namespace zorvic::desktop {
namespace {

// Given to the page's top frame before any of its own scripts run (it is
// injected into the top frame only). The token tells the native side that a
// message comes through this script, so a message sent to the channel in any
// other way (a sub-frame's own script, a script that finds the channel) is
// refused. The channel's post function is taken once, here, so that nothing
// the page or a frame changes later (the channel object, its prototype) sees
// a message and its token; the call function is frozen and cannot be
// replaced. What the token cannot do: a frame of the same origin can reach
// the top frame's window and call its function as the page itself would;
// keeping such frames out is the content security policy's and the
// navigation rules' job.
constexpr std::string_view kBridgeTemplate = R"js((function () {
  "use strict";
  var channel = window.webkit.messageHandlers.zorvic;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var reject = Promise.reject.bind(Promise);
  var decoder = new TextDecoder();
  var decode = decoder.decode.bind(decoder);
  var encoder = new TextEncoder();
  var encode = encoder.encode.bind(encoder);
  var Inflater = window.DecompressionStream;
  var Body = window.Response;
  var token = "@TOKEN@";
  // A long answer comes deflated (raw DEFLATE), "length" bytes once inflated.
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
  function invoke(command, args) {
    var text;
    try {
      text = stringify(args === undefined ? {} : args);
    } catch (e) {
      return reject(String(e));
    }
    // The arguments travel as their UTF-8 bytes ("size" of them), never as
    // a text that the native side's JavaScript heap would keep, packed six to
    // a number (little-endian): the webview hands a typed array over member
    // by member, which took seconds for a hundred kilobytes.
    var bytes = encode(text);
    var size = bytes.length;
    var numbers = new Array(Math.ceil(size / 6)).fill(0);
    for (var k = 0, i = 0; i < size; k++, i += 6) {
      var v = 0;
      for (var j = (i + 6 < size ? i + 6 : size) - 1; j >= i; j--) v = v * 256 + bytes[j];
      numbers[k] = v;
    }
    bytes.fill(0);
    bytes = null;
    var sent = post({ token: token, command: String(command), args: numbers, size: size });
    numbers.fill(0);
    return sent
      .then(function (answer) {
        if (!answer) return reject("the command was not answered");
        // The payload travels as UTF-8 bytes ("size" of them), which the
        // native side keeps in memory it wipes, packed six to a number
        // (little-endian). JSON travels as bytes rather than as an object
        // because the webview's own conversion of objects does not keep the
        // order of their members.
        if (typeof answer.size !== "number") return answer;
        var size = answer.size;
        var numbers = answer.payload;
        var bytes = new Uint8Array(size);
        for (var k = 0, i = 0; i < size; k++) {
          var v = numbers[k];
          numbers[k] = 0;
          for (var end = i + 6 < size ? i + 6 : size; i < end; i++) {
            var low = v % 256;
            bytes[i] = low;
            v = (v - low) / 256;
          }
        }
        if (typeof answer.deflated !== "number") return { ok: answer.ok, json: answer.json, bytes: bytes };
        return inflate(bytes, answer.deflated).then(function (out) {
          return { ok: answer.ok, json: answer.json, bytes: out };
        });
      })
      .then(function (answer) {
        var text = answer.payload;
        if (answer.bytes) {
          text = decode(answer.bytes);
          answer.bytes.fill(0);
        }
        var value = answer.json ? parse(text) : text;
        return answer.ok === true ? value : reject(value);
      });
  }
  Object.freeze(invoke);
  Object.defineProperty(window, "__zorvicInvoke", { value: invoke, writable: false, configurable: false });
})();
)js";

// 32 random bytes as 64 lower-case hexadecimal digits, written straight into
// wiping memory (the token never passes through a plain string).
SecretString random_token() {
  SecretArray<32> bytes;
  crypto::random_bytes(bytes.span());
  static constexpr char kHex[] = "0123456789abcdef";
  SecretString out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes.span()) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string sha256_source(const SecretString& text) {
  return "'sha256-" + base64::encode(crypto::sha256(text.bytes())) + "'";
}

}  // namespace

std::string ApplicationContext::start_url() const { return std::string(kOrigin) + "/" + main_window.entry; }

std::string ApplicationContext::html_policy() const {
  std::string policy = content_security_policy + "; script-src 'self'";
  for (const auto& source : script_hash_sources) policy += " " + source;
  return policy;
}

ApplicationContext build_context(AssetTable assets) {
  ApplicationContext c;
  c.assets = assets;
  c.bridge_token = random_token();
  std::string_view tpl = kBridgeTemplate;
  auto at = tpl.find("@TOKEN@");
  c.bridge_script.append(tpl.substr(0, at));
  c.bridge_script.append(c.bridge_token.view());
  c.bridge_script.append(tpl.substr(at + 7));
  c.script_hash_sources.push_back(sha256_source(c.bridge_script));
  c.icon = draw_window_icon();
  return c;
}

WindowIcon draw_window_icon() {
  // Coverage by 4x4 supersampling of two shapes: a rounded square (the
  // background) and a keyhole (the emblem).
  auto in_square = [](double x, double y) {
    constexpr double lo = 1.0, hi = 31.0, r = 7.0;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  auto in_keyhole = [](double x, double y) {
    if ((x - 16) * (x - 16) + (y - 12.5) * (y - 12.5) <= 5.0 * 5.0) return true;
    if (y < 14 || y > 24) return false;
    double half = 2.0 + (y - 14) * 0.15;
    return std::fabs(x - 16) <= half;
  };
  constexpr std::uint8_t green[3] = {0x1d, 0x4d, 0x36};
  constexpr std::uint8_t light[3] = {0xe8, 0xf3, 0xec};
  WindowIcon icon{};
  for (int py = 0; py < kIconSize; ++py) {
    for (int px = 0; px < kIconSize; ++px) {
      int square = 0, emblem = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          double x = px + (sx + 0.5) / 4, y = py + (sy + 0.5) / 4;
          if (in_square(x, y)) {
            ++square;
            if (in_keyhole(x, y)) ++emblem;
          }
        }
      }
      std::uint8_t* p = &icon[(py * kIconSize + px) * 4];
      double e = square ? static_cast<double>(emblem) / square : 0.0;
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = static_cast<std::uint8_t>(std::lround(green[ch] * (1 - e) + light[ch] * e));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / 16));
    }
  }
  return icon;
}

}  // namespace zorvic::desktop

/*
 * Builds what the process fixes once at start: a fresh token, the invoke script that carries it,
 * the script's hash and the window icon. `build_context` must keep that order, since the script
 * contains the token and the hash covers the finished script. `html_policy` then lists the hash,
 * so that the page's policy admits the script. A missing, damaged or unsuitable script ends the
 * build with an exception.
 */
#include "zorvic/desktop/context.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/desktop/assets.hpp"

namespace zorvic::desktop {

// The table generated at build time from desktop/channel/.
AssetTable channel_assets();

namespace {

// The script the webview gives the page's top frame before any of its own
// (desktop/channel/invoke.js), with this process's token written over its
// placeholder.
SecretString invoke_script(const SecretString& token) {
  const Asset* file = nullptr;
  for (const Asset& a : channel_assets())
    if (a.key == "/invoke.js") file = &a;
  if (!file) throw std::logic_error("the build embedded no invoke script");
  auto text = decompress(*file);
  if (!text) throw std::logic_error(text.error());
  const std::string_view source(reinterpret_cast<const char*>(text->data()), text->size());
  constexpr std::string_view kPlaceholder = "@TOKEN@";
  const auto at = source.find(kPlaceholder);
  // Only the first placeholder is replaced below, so a second one would stay in the script as it
  // is.
  if (at == std::string_view::npos || source.find(kPlaceholder, at + 1) != std::string_view::npos)
    throw std::logic_error("the invoke script has no single place for the token");
  SecretString script;
  script.append(source.substr(0, at));
  script.append(token.view());
  script.append(source.substr(at + kPlaceholder.size()));
  return script;
}

// 32 random bytes as 64 lower-case hexadecimal digits, written straight into
// wiping memory (the token never passes through a plain string).
SecretString random_token() {
  SecretArray<32> bytes;
  crypto::random_bytes(bytes.span());
  static constexpr char kHex[] = "0123456789abcdef";
  SecretString out;
  // Room for all 64 digits at once, so the string need not move while it fills.
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes.span()) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The hash covers the script's exact bytes; a script changed after this would no longer match the
// policy.
std::string sha256_source(const SecretString& text) {
  return "'sha256-" + base64::encode(crypto::sha256(text.bytes())) + "'";
}

}  // namespace

std::string ApplicationContext::start_url() const { return std::string(kOrigin) + "/" + main_window.entry; }

std::string ApplicationContext::html_policy() const {
  // Browsers ignore a repeated directive, so `content_security_policy` must not name script-src
  // itself, or the hashes would have no effect.
  std::string policy = content_security_policy + "; script-src 'self'";
  for (const auto& source : script_hash_sources) policy += " " + source;
  return policy;
}

ApplicationContext build_context(AssetTable assets) {
  ApplicationContext c;
  c.assets = assets;
  c.invoke_token = random_token();
  c.invoke_script = invoke_script(c.invoke_token);
  c.script_hash_sources.push_back(sha256_source(c.invoke_script));
  c.icon = draw_window_icon();
  return c;
}

WindowIcon draw_window_icon() {
  // Coverage by 4x4 supersampling of two shapes: a rounded square (the
  // background) and a keyhole (the emblem).
  auto in_square = [](double x, double y) {
    constexpr double lo = 1.0, hi = 31.0, r = 7.0;
    if (x < lo || x > hi || y < lo || y > hi) return false;
    // The nearest point of the inner square from 8 to 24; only at the corners does the radius cut.
    // (2, 2) is 72 from (8, 8) in squared distance, over 49, so outside; (4, 4) is 32, inside.
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  auto in_keyhole = [](double x, double y) {
    if ((x - 16) * (x - 16) + (y - 12.5) * (y - 12.5) <= 5.0 * 5.0) return true;
    if (y < 14 || y > 24) return false;
    // The stem widens downwards, from a half width of 2 at y = 14 to 3.5 at y = 24.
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
      // The emblem's share is taken of the samples inside the square, so that edge pixels fade by
      // alpha alone; no samples would divide by zero. With 16 in the square and 4 in the emblem, e
      // is 0.25 and red is 80; with 8 in the square, alpha is 128.
      double e = square ? static_cast<double>(emblem) / square : 0.0;
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = static_cast<std::uint8_t>(std::lround(green[ch] * (1 - e) + light[ch] * e));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / 16));
    }
  }
  return icon;
}

}  // namespace zorvic::desktop

// The compiled-in description of the application: its identity, its one
// window "main", the security policy of the page, the embedded front-end files
// and the window icon. Built once at start-up and read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/version.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// One embedded front-end file, stored Brotli-compressed. `key` is its absolute
// path under the application's origin ("/index.html").
struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // decompressed
};
using AssetTable = std::span<const Asset>;

struct WindowConfig {
  std::string label = "main";
  std::string entry = "index.html";  // resolved against the application's origin
  std::string title = "zorvic";
  int width = 1040;
  int height = 700;
  int min_width = 900;
  int min_height = 520;
};

struct PackageInfo {
  std::string name = "zorvic";
  std::string version{kVersion};
  std::vector<std::string> authors;
  std::string description = "zorvic desktop app (macOS, Windows, Linux)";
  std::string internal_name = "zorvic-desktop";
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA, rows from the top

// The page's own origin: a private URI scheme with one host, registered with
// the webview as secure.
inline constexpr std::string_view kScheme = "zorvic-app";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "zorvic-app://localhost";
inline constexpr std::string_view kOriginSlash = "zorvic-app://localhost/";

// The name of the page's message channel to the native side.
inline constexpr std::string_view kChannelName = "zorvic";

struct ApplicationContext {
  std::string product_name = "zorvic";
  std::string version{kVersion};
  // Names the application's data directory.
  std::string identifier = "app.zorvic.desktop";
  PackageInfo package;
  WindowConfig main_window;

  // The stored policy, before the shell adds its script sources.
  std::string content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob:";
  // The hash sources ('sha256-...') of the shell's own scripts.
  std::vector<std::string> script_hash_sources;

  AssetTable assets;

  // A random value of this process that only the invoke script in the page's
  // top frame knows; messages on the channel without it are refused.
  SecretString invoke_token;
  // The invoke script (desktop/channel/invoke.js, with the token): the
  // document-start script (top frame of the application's origin only) that
  // gives the page its global call function `__zorvicInvoke`.
  SecretString invoke_script;

  WindowIcon icon{};

  // The URL the window loads at start: the origin followed by "/" and the entry.
  std::string start_url() const;
  // The policy answered with an HTML file: the stored one plus a script-src
  // directive with 'self' and the shell's script hash sources.
  std::string html_policy() const;
};

// Builds the context around the asset table. Throws only on a broken
// invariant (no secure random source).
ApplicationContext build_context(AssetTable assets);

// The program's icon: a light emblem on a dark green square with curved corners.
WindowIcon draw_window_icon();

}  // namespace zorvic::desktop

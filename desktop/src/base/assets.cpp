/*
 * Answers a request path with an embedded file: `serve` finds the asset, unpacks its Brotli data
 * and adds the headers. Nothing is cached, so a repeated request unpacks the file again. Content
 * type and policy follow the key of the asset found, not the path asked for, because a fallback
 * may answer with another file.
 */
#include "zorvic/desktop/assets.hpp"

#include <brotli/decode.h>

#include <array>

namespace zorvic::desktop {
namespace {

const Asset* exact(AssetTable table, std::string_view key) {
  for (const auto& a : table)
    if (a.key == key) return &a;
  return nullptr;
}

}  // namespace

// For "/a" this tries "/a", "/a.html", "/a/index.html" and last "/index.html", so an unknown path
// gets the root page; null only when the table lacks that too.
const Asset* find_asset(AssetTable table, std::string_view path) {
  if (const Asset* a = exact(table, path)) return a;
  std::string key(path);
  if (const Asset* a = exact(table, key + ".html")) return a;
  if (const Asset* a = exact(table, key + "/index.html")) return a;
  return exact(table, "/index.html");
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  auto slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The match is case-sensitive: "/a.PNG" finds no entry and is served as
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (name.ends_with(ext)) return std::string(type);
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset) {
  std::vector<std::uint8_t> out(asset.size);
  // Goes in as the room in `out` and comes back as the bytes written, so a result shorter than the
  // table's size is caught below; a longer one does not fit and fails to decode.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size)
    return Err(std::string("the embedded file ") + std::string(asset.key) + " is damaged");
  return out;
}

Result<ServedFile, std::string> serve(const ApplicationContext& context, std::string_view path) {
  const Asset* asset = find_asset(context.assets, path);
  if (!asset) return Err(std::string("the page is not part of this build"));
  auto body = decompress(*asset);
  if (!body) return Err(std::move(body).error());
  ServedFile f;
  f.content_type = content_type_for(asset->key);
  f.headers.emplace_back("Content-Type", f.content_type);
  if (f.content_type.starts_with("text/html")) f.headers.emplace_back("Content-Security-Policy", context.html_policy());
  f.headers.emplace_back("X-Content-Type-Options", "nosniff");
  f.body = std::move(*body);
  return f;
}

}  // namespace zorvic::desktop

// Serving the embedded front-end files at the application's origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/desktop/context.hpp"
#include "zorvic/result.hpp"

namespace zorvic::desktop {

// The entry for a request path: the exact key, else the path with ".html"
// appended, else the path followed by "/index.html", else "/index.html".
// Null only when the table has no "/index.html" either.
const Asset* find_asset(AssetTable table, std::string_view path);

// The media type a file is answered with, from its name's extension.
std::string content_type_for(std::string_view key);

Result<std::vector<std::uint8_t>, std::string> decompress(const Asset& asset);

struct ServedFile {
  std::string content_type;
  // Every header of the answer, Content-Type included: the webview replaces
  // its own content type with the header map when one is given.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// The answer to a request for `path` at the application's origin. An HTML
// answer carries the page's content security policy; every answer forbids
// type sniffing. Fails only when the table is unusable.
Result<ServedFile, std::string> serve(const ApplicationContext& context, std::string_view path);

}  // namespace zorvic::desktop

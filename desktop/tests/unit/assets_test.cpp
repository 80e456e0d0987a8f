/*
 * Checks how a request path becomes a served file: the lookup in a table of assets, the content
 * type chosen from the key, and the body and headers that serve returns. The lookup tests use
 * small hand-made tables. Two of the serve tests build a context from the generated fixture table,
 * and compare the served body with the source file on disk, which shows that embedding changed no
 * byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "zorvic/desktop/assets.hpp"

namespace zorvic::desktop {
AssetTable fixture_assets();  // generated from desktop/tests/fixture-ui
}

using namespace zorvic::desktop;

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& name) {
  // A file that cannot be opened gives an empty vector and no error, so a wrong name shows up as a
  // body mismatch.
  std::ifstream in(std::string(ZORVIC_SOURCE_DIR) + "/desktop/tests/fixture-ui/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names are compared exactly, case included, and the first match wins. The "<absent>" result lets
// a test expect a missing header with the same comparison as a present one.
std::string header(const ServedFile& f, std::string_view name) {
  for (const auto& [n, v] : f.headers)
    if (n == name) return v;
  return "<absent>";
}

}  // namespace

TEST(FindAsset, LooksUpExactThenHtmlThenIndexThenEntryPage) {
  // Only keys matter to the lookup.
  const Asset table[] = {
      {"/index.html", {}, 0},      {"/app.js", {}, 0},           {"/docs.html", {}, 0},
      {"/docs/index.html", {}, 0}, {"/guide/index.html", {}, 0}, {"/STYLING.md", {}, 0},
  };
  struct Case {
    std::string_view path, expect;
  } cases[] = {
      {"/app.js", "/app.js"},
      {"/STYLING.md", "/STYLING.md"},
      {"/docs", "/docs.html"},  // ".html" is tried before "/index.html"
      {"/guide", "/guide/index.html"},
      {"/apps.js", "/index.html"},  // a mistyped name gets the entry page
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/APP.JS", "/index.html"},  // keys are exact
  };
  for (const auto& c : cases) {
    // For "/guide" neither the exact key nor "/guide.html" exists, so the third attempt finds
    // "/guide/index.html". "/apps.js" fails all three and falls back to "/index.html".
    const Asset* a = find_asset(table, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.expect) << c.path;
  }
}

TEST(FindAsset, NothingWhenTheTableHasNoEntryPage) {
  const Asset table[] = {{"/app.js", {}, 0}};
  // The fallback is itself looked up in the table, so a table without "/index.html" gives null,
  // and callers have to handle that.
  EXPECT_EQ(find_asset(table, "/missing"), nullptr);
  EXPECT_EQ(find_asset({}, "/index.html"), nullptr);
}

TEST(ContentType, FollowsTheExtension) {
  struct Case {
    std::string_view key, type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/STYLING.md", "text/markdown; charset=utf-8"},
      {"/icon.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},
      {"/js/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(Serve, EachFileWithItsTypeNosniffAndThePolicyOnlyOnHtml) {
  ApplicationContext context = build_context(fixture_assets());
  struct Case {
    std::string_view path;
    std::string file, type, policy;
  } cases[] = {
      {"/index.html", "index.html", "text/html; charset=utf-8", context.html_policy()},
      // Scripts have their type in the header map too.
      {"/app.js", "app.js", "text/javascript; charset=utf-8", "<absent>"},
  };
  for (const auto& c : cases) {
    auto served = serve(context, c.path);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->body, file_bytes(c.file)) << c.path;
    EXPECT_EQ(header(*served, "Content-Type"), c.type) << c.path;
    EXPECT_EQ(header(*served, "Content-Security-Policy"), c.policy) << c.path;
    EXPECT_EQ(header(*served, "X-Content-Type-Options"), "nosniff") << c.path;
  }
}

TEST(Serve, AMissingPathIsAnsweredWithTheEntryPage) {
  ApplicationContext context = build_context(fixture_assets());
  auto served = serve(context, "/no-such-script.js");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->body, file_bytes("index.html"));
  // The type follows the file that was found, not the ".js" ending of the request.
  EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
}

TEST(Serve, ADamagedEntryIsAnErrorNotGarbage) {
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  const Asset table[] = {{"/index.html", junk, 40}};
  ApplicationContext context = build_context(table);
  // The key matches, so the lookup succeeds and the failure comes from the entry's contents. The
  // error has to name the key.
  auto served = serve(context, "/index.html");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "the embedded file /index.html is damaged");
}

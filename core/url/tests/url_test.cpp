// Written-out expectations: the error texts callers show, the accessors they
// branch on, the setters, the form encoding, and the inputs where Node 20 (the
// oracle of node_comparison_test.cpp) lags behind the standard.
#include <gtest/gtest.h>

#include <new>

#include <string>
#include <utility>
#include <vector>

#include "zorvic/url.hpp"

namespace zorvic::url {
namespace {

Url parsed(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u) << text << ": " << (u ? "" : message(u.error()));
  return u ? std::move(*u) : std::move(*Url::parse("invalid:"));
}

// A URL may carry a password: none of its texts stays in the object's own
// bytes (where no wiping reaches) once the URL is gone.
TEST(UrlTexts, NoPartStaysInTheObjectOnceItIsGone) {
  alignas(url::Url) unsigned char room[sizeof(url::Url)];
  {
    auto parsed = url::Url::parse("https://u1:pw9@h.example/p?q#f");
    ASSERT_TRUE(parsed.ok());
    auto* u = new (room) url::Url(std::move(*parsed));
    u->set_password("pw8");
    u->~Url();
  }
  const std::string_view bytes(reinterpret_cast<const char*>(room), sizeof room);
  for (std::string_view part : {"pw8", "u1", "h.ex", "https"})
    EXPECT_EQ(bytes.find(part), std::string_view::npos) << part;
}

TEST(UrlErrors, EveryErrorHasItsFixedText) {
  const std::pair<ParseError, std::string_view> texts[] = {
      {ParseError::empty_host, "empty host"},
      {ParseError::idna_error, "invalid international domain name"},
      {ParseError::invalid_port, "invalid port number"},
      {ParseError::invalid_ipv4_address, "invalid IPv4 address"},
      {ParseError::invalid_ipv6_address, "invalid IPv6 address"},
      {ParseError::invalid_domain_character, "invalid domain character"},
      {ParseError::relative_url_without_base, "relative URL without a base"},
      {ParseError::relative_url_with_cannot_be_a_base_base, "relative URL with a cannot-be-a-base base"},
      {ParseError::set_host_on_cannot_be_a_base_url, "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {ParseError::overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(message(error), text);
}

TEST(UrlErrors, EachFaultGivesItsText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"vault.example.com", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user:pw@/", "empty host"},
      {"https://vault.example.com:99999/", "invalid port number"},
      {"https://vault.example.com:443x/", "invalid port number"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://example.0x/", "invalid IPv4 address"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid IPv6 address"},
      {"http://vault example.com/", "invalid domain character"},
      {"http://vault%2Fexample.com/", "invalid domain character"},
      {"http://a\xE2\x80\x8D"
       "b/",
       "invalid international domain name"},  // a joiner
      {"http://%C2%AD/", "invalid international domain name"},  // maps to nothing
  };
  for (const auto& [input, text] : cases) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(message(u.error()), text) << input;
  }
}

// Inputs on which Node 20 and the current standard part ways.
TEST(UrlStandard, NewerRulesThanNode20) {
  // "^" belongs to the path percent-encode set.
  EXPECT_EQ(parsed("http://a/^x^").href(), "http://a/%5Ex%5E");
  EXPECT_EQ(parsed("http://a/?^#^").href(), "http://a/?^#^");
  // An opaque path cannot end in a bare space before a query or fragment.
  EXPECT_EQ(parsed("sc:a b ?x").href(), "sc:a b%20?x");
  EXPECT_EQ(parsed("sc:a b ?x").path(), "a b%20");
  EXPECT_EQ(parsed("sc:a  #x").href(), "sc:a %20#x");
  EXPECT_EQ(parsed("sc:a b").path(), "a b");
  // A final ".." leaves an empty last segment in every scheme: "/h/.." is
  // "/", not an empty path.
  EXPECT_EQ(parsed("sc://h/a/b/..").href(), "sc://h/a/");
  EXPECT_EQ(parsed("sc://h/..").href(), "sc://h/");
  EXPECT_EQ(parsed("sc://h/%2e%2E").path(), "/");
  EXPECT_EQ(parsed("sc:/..").href(), "sc:/");
  // UTS #46: in a name with a right-to-left label every label keeps the bidi
  // rule (none begins with a digit, none mixes directions), and an "xn--"
  // label must decode to something other than plain ASCII.
  for (std::string_view input : {"http://1\xD7\x90/", "http://\xC3\xBC\xD7\x90/", "http://xn--a-.com/",
                                 "http://xn--zca-.com/", "file://xn--xn--/"}) {
    auto u = Url::parse(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(message(u.error()), "invalid international domain name") << input;
  }
}

TEST(UrlHost, KindsAndAddresses) {
  auto local = parsed("http://LOCALHOST:8080/");
  EXPECT_EQ(local.host_kind(), HostKind::domain);
  EXPECT_EQ(local.host(), "localhost");
  EXPECT_EQ(local.port(), 8080);
  EXPECT_FALSE(local.ipv4());

  auto v4 = parsed("http://127.0.0.2/");
  EXPECT_EQ(v4.host_kind(), HostKind::ipv4);
  EXPECT_EQ(v4.ipv4(), 0x7f000002u);
  EXPECT_EQ(parsed("http://0x7f.1/").ipv4(), 0x7f000001u);

  auto v6 = parsed("http://[0:0::1]/");
  EXPECT_EQ(v6.host_kind(), HostKind::ipv6);
  EXPECT_EQ(v6.host(), "[::1]");
  EXPECT_EQ(v6.ipv6(), (Ipv6Address{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(parsed("http://[::ffff:192.168.0.1]/").ipv6(), (Ipv6Address{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0001}));

  auto none = parsed("mailto:a@b");
  EXPECT_EQ(none.host_kind(), HostKind::none);
  EXPECT_FALSE(none.host());
  EXPECT_TRUE(none.has_opaque_path());

  auto empty = parsed("file:///tmp/x");
  EXPECT_EQ(empty.host_kind(), HostKind::empty);
  EXPECT_EQ(empty.host(), "");

  EXPECT_EQ(parsed("sc://Ab%20/").host_kind(), HostKind::opaque);
  EXPECT_EQ(parsed("sc://Ab%20/").host(), "Ab%20");
}

TEST(UrlComponents, AbsentAndEmptyDiffer) {
  auto bare = parsed("https://vault.example.com");
  EXPECT_EQ(bare.path(), "/");
  EXPECT_FALSE(bare.query());
  EXPECT_FALSE(bare.fragment());
  EXPECT_FALSE(bare.port());
  EXPECT_EQ(bare.username(), "");
  EXPECT_EQ(bare.password(), "");

  auto marks = parsed("https://vault.example.com/?#");
  EXPECT_EQ(marks.query(), "");
  EXPECT_EQ(marks.fragment(), "");
  EXPECT_EQ(marks.href(), "https://vault.example.com/?#");

  auto full = parsed("https://u%41:p@vault.example.com:8443/a%2Fb?x=%zz#top");
  EXPECT_EQ(full.scheme(), "https");
  EXPECT_TRUE(full.is_special());
  EXPECT_EQ(full.username(), "u%41");
  EXPECT_EQ(full.password(), "p");
  EXPECT_EQ(full.port(), 8443);
  EXPECT_EQ(full.path(), "/a%2Fb");
  EXPECT_EQ(full.query(), "x=%zz");
  EXPECT_EQ(full.fragment(), "top");
  EXPECT_EQ(full.origin(), "https://vault.example.com:8443");
  EXPECT_EQ(parsed("zorvic://oauth-return").origin(), "null");
}

TEST(UrlSetters, CredentialsCanBeRemoved) {
  auto u = parsed("https://user:secret@Example.com:8443/p?q#f");
  u.set_username("");
  u.set_password("");
  EXPECT_EQ(u.href(), "https://example.com:8443/p?q#f");

  u.set_username("a b:c@d");
  u.set_password("\xC3\xA9/");
  EXPECT_EQ(u.href(), "https://a%20b%3Ac%40d:%C3%A9%2F@example.com:8443/p?q#f");
  EXPECT_EQ(u.username(), "a%20b%3Ac%40d");

  // No host, an empty host or a file URL cannot carry credentials.
  for (std::string_view text : {"mailto:x", "file://host/x", "sc:///x"}) {
    auto v = parsed(text);
    const std::string before(v.href());
    v.set_username("u");
    v.set_password("p");
    EXPECT_EQ(v.href(), before);
  }
}

TEST(UrlSetters, QueryIsEncodedForItsScheme) {
  auto u = parsed("https://a/p#f");
  u.set_query("x y#'\"");
  EXPECT_EQ(u.href(), "https://a/p?x%20y%23%27%22#f");
  u.set_query("");
  EXPECT_EQ(u.href(), "https://a/p?#f");
  u.set_query(std::nullopt);
  EXPECT_EQ(u.href(), "https://a/p#f");
  EXPECT_FALSE(u.query());

  auto opaque = parsed("sc:x");
  opaque.set_query("it's");
  EXPECT_EQ(opaque.href(), "sc:x?it's");
}

TEST(UrlForm, SerializeWithTheFormRules) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", "abc-1.2_3~"},
      {"redirect_uri", "http://127.0.0.1:50123/callback"},
      {"scope", "openid email"},
      {"x*y", "a+b/\xC3\xA9&=\"'!()"},
      {"", ""},
  };
  EXPECT_EQ(form_urlencoded_serialize(pairs),
            "client_id=abc-1.2_3%7E&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback&"
            "scope=openid+email&x*y=a%2Bb%2F%C3%A9%26%3D%22%27%21%28%29&=");
  EXPECT_EQ(form_urlencoded_serialize({}), "");

  // Building a sign-in address: a fixed endpoint plus the serialised pairs.
  auto endpoint = parsed("https://accounts.example.com/o/oauth2/v2/auth");
  endpoint.set_query(form_urlencoded_serialize(std::span(pairs, 3)));
  EXPECT_EQ(endpoint.href(),
            "https://accounts.example.com/o/oauth2/v2/auth?client_id=abc-1.2_3%7E&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Fcallback&scope=openid+email");
}

TEST(UrlForm, ParseDecodesPairsInOrder) {
  auto pairs = form_urlencoded_parse("state=abc%2D1&&code=4/0A+x%2By&error&=v&a=b=c&bad=%FF%zz%E2%82");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : pairs) got.emplace_back(p.name.view(), p.value.view());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"state", "abc-1"}, {"code", "4/0A x+y"}, {"error", ""},
      {"", "v"},          {"a", "b=c"},         {"bad", "\xEF\xBF\xBD%zz\xEF\xBF\xBD"},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(form_urlencoded_parse("").empty());
  EXPECT_TRUE(form_urlencoded_parse("&&").empty());
}

TEST(UrlForm, CallbackQueryRoundTrip) {
  // The loopback listener's view of a redirect: the target parsed under
  // http://127.0.0.1, the path compared, the query split into pairs.
  auto u = parsed("http://127.0.0.1/callback?state=s%2D1&code=c%2Fd");
  EXPECT_EQ(u.path(), "/callback");
  auto pairs = form_urlencoded_parse(*u.query());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].name.view(), "code");
  EXPECT_EQ(pairs[1].value.view(), "c/d");
}

TEST(UrlPorts, DefaultPortsOfSpecialSchemes) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_FALSE(default_port("file"));
  EXPECT_FALSE(default_port("HTTP"));
}

TEST(UrlValue, CopiesAreIndependent) {
  auto a = parsed("https://u:p@a.example/x");
  Url b = a;
  b.set_username("");
  b.set_password("");
  EXPECT_EQ(a.href(), "https://u:p@a.example/x");
  EXPECT_EQ(b.href(), "https://a.example/x");
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(parsed("HTTPS://A.EXAMPLE:443") == parsed("https://a.example/"));
}

}  // namespace
}  // namespace zorvic::url

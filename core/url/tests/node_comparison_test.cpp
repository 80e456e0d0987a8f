// Checks the parser against Node's built-in URL class, an independent
// implementation of the same standard: every text of the table goes through
// both, and every component must agree. A row with an error text must fail in
// both, with that message from ours.
//
// Node 20 predates two recent changes to the standard ("^" is now encoded in
// paths, and a space that ends an opaque path before "?" or "#" is encoded),
// its parser leaves no path at all after a final ".." in a URL of another
// scheme ("sc://h/.." should be "sc://h/"), and its IDNA code lets through a
// few names that UTS #46 refuses (a right-to-left label starting with a digit
// or mixed with a left-to-right letter, an "xn--" label that decodes to ASCII
// only); inputs that touch those are checked with written-out values in
// url_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

using namespace std::literals;

namespace zorvic::url {
namespace {

struct Case {
  std::string_view input;
  std::string_view error = {};  // empty: the text parses
};

const Case kCases[] = {
    // Schemes, letter case, default ports.
    {"http://example.com"},
    {"HTTP://EXAMPLE.COM/"},
    {"HtTpS://Example.COM/Path"},
    {"https://example.com:443/"},
    {"https://example.com:8443/"},
    {"http://example.com:80"},
    {"http://example.com:443/"},
    {"https://example.com:80/"},
    {"ws://a:80/"},
    {"wss://A:443/x"},
    {"ws://a:443/"},
    {"ftp://u:p@a:21/"},
    {"ftp://a:22/"},
    {"foo://a:80/"},
    {"git+ssh://a/b"},
    {"a1.-+://x/"},

    // Ports.
    {"http://example.com:0/"},
    {"http://example.com:65535/"},
    {"http://example.com:00080/"},
    {"http://example.com:0000000000000000000000000000081/"},
    {"http://example.com:/"},
    {"http://example.com:?q"},
    {"http://example.com:#f"},
    {"http://example.com:8080\\x"},
    {"http://example.com:65536/", "invalid port number"},
    {"http://example.com:99999999999999999999/", "invalid port number"},
    {"http://example.com:8a/", "invalid port number"},
    {"http://example.com: 80/", "invalid port number"},
    {"http://example.com:-1/", "invalid port number"},
    {"http://example.com:80:80/", "invalid port number"},
    {"http://a:b/", "invalid port number"},
    {"sc://a:80/"},
    {"sc://a:65536/", "invalid port number"},

    // White space and control characters.
    {"  http://a/  "},
    {"\t\nhttp://a/\r\n"},
    {"ht\ttp://a/"},
    {"http://a\n.com/"},
    {"http://a/p\ra\nt\th"},
    {"\x01http://a/\x1f"},
    {"\0http://a/\0"sv},
    {"\x7fhttp://a/", "relative URL without a base"},
    {"http://a/ b"},
    {"http://a/\x7f"},
    {"http://a/\x01"},
    {"http://a/?\0x"sv},
    {"http://a/#\0x"sv},
    {"http://a/\0x"sv},

    // Not absolute URLs.
    {"", "relative URL without a base"},
    {"   ", "relative URL without a base"},
    {"example.com", "relative URL without a base"},
    {"example.com/path", "relative URL without a base"},
    {"/path", "relative URL without a base"},
    {"//example.com/", "relative URL without a base"},
    {"1http://a/", "relative URL without a base"},
    {"ht tp://a/", "relative URL without a base"},
    {"://a", "relative URL without a base"},
    {"http", "relative URL without a base"},
    {"h_t://a", "relative URL without a base"},
    {"ü://a", "relative URL without a base"},
    {"?q", "relative URL without a base"},
    {"#f", "relative URL without a base"},

    // Other schemes: opaque paths and opaque hosts.
    {"localhost:8080"},
    {"example.com:443"},
    {"mailto:someone@example.com"},
    {"MAILTO:Someone@Example.com?subject=hi there"},
    {"javascript:alert(1)"},
    {"data:text/plain,hi there"},
    {"zorvic://oauth-return"},
    {"urn:isbn:0451450523"},
    {"sc:"},
    {"sc:/"},
    {"sc://"},
    {"sc:///x"},
    {"sc:////x"},
    {"sc:/.//p"},
    {"sc:/..//p"},
    {"sc://a/b/../c"},
    {"sc://a/%2e/b"},
    {"sc:\\x\\y"},
    {"sc://a\\b/c", "invalid domain character"},
    {"sc:a b"},
    {"sc:a\x01"
     "b\x7f"},
    {"sc:ü#ü"},
    {"sc://Ü/"},
    {"sc://a%20b/"},
    {"sc://a%b/"},
    {"sc://EXAMPLE.com/"},
    {"sc://1.2.3.4.5/"},
    {"sc://999999999/"},
    {"sc://[::1]/"},
    {"sc://[1::2/", "invalid IPv6 address"},
    {"sc://a b/", "invalid domain character"},
    {"sc://a<b/", "invalid domain character"},
    {"sc://a^b/", "invalid domain character"},
    {"sc://a|b/", "invalid domain character"},
    {"sc://a]b/", "invalid domain character"},
    {"sc://a\0b/"sv, "invalid domain character"},
    {"sc://@/x", "empty host"},
    {"sc://u@/x", "empty host"},
    {"sc://:80/", "empty host"},
    {"sc://u:p@h/"},
    {"sc://h?q'#f'"},
    {"sc:?q"},
    {"sc:#f"},
    {"sc://h/p?q#f"},
    {"blob:https://a.com:443/x"},
    {"blob:http://[::1]:8080/x"},
    {"blob:ftp://a/x"},
    {"blob:foo"},
    {"blob:file:///x"},

    // file URLs.
    {"file:///C:/x"},
    {"file:C|/x"},
    {"file:///C|/x"},
    {"file://C|/x"},
    {"file:/C|/x"},
    {"file:///C:/../.."},
    {"file:///C:/a/../../.."},
    {"file:///C|/a/.."},
    {"file:///c:/x/%2e%2e"},
    {"file:///x/C:/y"},
    {"file://localhost/x"},
    {"file://LOCALHOST/x"},
    {"file://localhost./x"},
    {"file://host/x"},
    {"file://HoSt/x"},
    {"file://host/C|/x"},
    {"file://[::1]/x"},
    {"file://1.2.3.4/x"},
    {"file://0x7f.1/x"},
    {"file://ü.de/x"},
    {"file:"},
    {"file:abc"},
    {"file:/abc"},
    {"file:\\\\host\\share\\x"},
    {"FILE:///x?q#f"},
    {"file:///x?q'"},
    {"file://u:p@host/", "invalid domain character"},
    {"file://host:80/", "invalid domain character"},
    {"file://a b/", "invalid domain character"},
    {"file://1.2.3.4.5/", "invalid IPv4 address"},
    {"file://[1::2::3]/", "invalid IPv6 address"},
    {"file://%C2%AD/", "invalid international domain name"},

    // Slashes and backslashes after a special scheme.
    {"http:\\\\a\\b\\c"},
    {"http:/\\a/b"},
    {"http:\\/a/b"},
    {"http:a/b"},
    {"http:/a/b"},
    {"http:///a/b"},
    {"https:////a/"},
    {"http:\\\\a\\..\\b"},
    {"http://a\\b?c\\d#e\\f"},
    {"http://a/b\\c"},
    {"http://a/%5C"},
    {"http:", "empty host"},
    {"http:/", "empty host"},
    {"http://", "empty host"},
    {"http:///", "empty host"},
    {"http://?q", "empty host"},
    {"http://#f", "empty host"},
    {"https:\\\\", "empty host"},

    // Credentials.
    {"http://user:pass@a/"},
    {"http://user@a/"},
    {"http://:pass@a/"},
    {"http://:@a/"},
    {"http://@a/"},
    {"http://user:@a/"},
    {"http://a@b@c/"},
    {"http://a:b@c:d@e/"},
    {"http://a:b:c@d/"},
    {"http://u%20s:p%3Aw@a/"},
    {"http://us er:p w@a/"},
    {"http://ü:ö@a/"},
    {"http://u/s@a/"},
    {"http://u;=,!$&'()*+~-._@a/"},
    {"http://[::1]@a/"},
    {"http://u\"<>`{}|^@a/"},
    {"http://%41:%zz@a/"},
    {"http://u:p@[::1]:8080/"},
    {"http://User:Pass@EXAMPLE.com:80/"},
    {"http://u\\p@a/"},
    {"http://user@/", "empty host"},
    {"http://user:pass@/", "empty host"},
    {"http://user:pass@:80/", "empty host"},
    {"http://@/", "empty host"},
    {"http://:80/", "empty host"},
    {"http://:/", "empty host"},

    // Domains.
    {"http://EXAMPLE.com/"},
    {"http://ex%41mple.com/"},
    {"http://ex%61mple.com/"},
    {"http://a..b/"},
    {"http://./"},
    {"http://../"},
    {"http://.a/"},
    {"http://-a.b-/"},
    {"http://a--b/"},
    {"http://ab--c.com/"},
    {"http://a_b.com/"},
    {"http://a.b.c.d.e.f/"},
    {"http://example.com./"},
    {"http://example.com../"},
    {"http://a~!$&'()*+,;=b/"},
    {"http://a{b}`\"c/"},
    {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/"},
    {"http://ex%2Fample/", "invalid domain character"},
    {"http://ex%25ample/", "invalid domain character"},
    {"http://ex%2525ample/", "invalid domain character"},
    {"http://a%00b/", "invalid domain character"},
    {"http://a%01b/", "invalid domain character"},
    {"http://a%7Fb/", "invalid domain character"},
    {"http://a%20b/", "invalid domain character"},
    {"http://a%3Ab/", "invalid domain character"},
    {"http://a%40b/", "invalid domain character"},
    {"http://a%5Bb/", "invalid domain character"},
    {"http://a b/", "invalid domain character"},
    {"http://a<b/", "invalid domain character"},
    {"http://a>b/", "invalid domain character"},
    {"http://a^b/", "invalid domain character"},
    {"http://a|b/", "invalid domain character"},
    {"http://a%7Cb/", "invalid domain character"},
    {"http://a]b/", "invalid domain character"},
    {"http://%/", "invalid domain character"},
    {"http://a%zz/", "invalid domain character"},
    {"http://a%2/", "invalid domain character"},
    {"http://\x01"
     "a/",
     "invalid domain character"},
    {"http://a\x7f/", "invalid domain character"},

    // Internationalised domain names.
    {"http://Bücher.de/"},
    {"http://BÜCHER.de/"},
    {"http://ÉXAMPLE.com/"},
    {"http://ß.de/"},
    {"http://faß.de/"},
    {"http://ς.gr/"},
    {"http://ΣΑΣ.gr/"},
    {"http://☃.net/"},
    {"http://😀.example/"},
    {"http://%F0%9F%98%80/"},
    {"http://%C3%BC.de/"},
    {"http://xn--bcher-kva.de/"},
    {"http://XN--BCHER-KVA.de/"},
    {"http://xn--zca.com/"},
    {"http://xn--ls8h.XN--LS8H/"},
    {"http://例え.テスト/"},
    {"http://日本語。ＪＰ/"},
    {"http://a\u3002b\uFF0Ec\uFF61d/"},
    {"http://ＥＸＡＭＰＬＥ.com/"},
    {"http://a%C2%ADb/"},
    {"http://\u00ADab/"},
    {"http://%EF%BB%BFexample.com/"},
    {"http://\u200Bexample.com/"},
    {"http://e\u0301xample.com/"},
    {"http://\u2163.example/"},
    {"http://\u05D0\u05D1/"},
    {"http://\u05D01/"},
    {"http://a.\u05D0/"},
    {"http://\u0627\u0644\u0639\u0631\u0628\u064A\u0629.example/"},
    {"http://-\u00FC-.de/"},
    {"http://ab--\u00FC.de/"},
    {"http://\u00FCaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.de/"},
    {"http://a\u200Db/", "invalid international domain name"},
    {"http://a\u200Cb/", "invalid international domain name"},
    {"http://\u0915\u094D\u200D\u0937/"},
    {"http://%C2%AD/", "invalid international domain name"},
    {"http://\u00AD/", "invalid international domain name"},
    {"http://%FF/", "invalid international domain name"},
    {"http://\xFF/", "invalid international domain name"},
    {"http://\u0080/", "invalid international domain name"},
    {"http://\u00A0/", "invalid domain character"},
    {"http://\u2028/", "invalid international domain name"},
    {"http://\uFFFD/", "invalid international domain name"},
    {"http://\u05D0a/", "invalid international domain name"},
    {"http://\u0301a/", "invalid international domain name"},
    {"http://xn--a.com/", "invalid international domain name"},
    {"http://xn--\u00FC.com/", "invalid international domain name"},
    {"http://\uFF0F/", "invalid domain character"},
    {"http://a\uFF05b/", "invalid domain character"},
    {"http://\u2100/", "invalid domain character"},
    {"http://a\uFF1Cb/", "invalid domain character"},
    {"http://\uFE6B/", "invalid domain character"},

    // IPv4 addresses and hosts that end in a number.
    {"http://127.0.0.1/"},
    {"http://127.1/"},
    {"http://127.0.1/"},
    {"http://2130706433/"},
    {"http://0x7f000001/"},
    {"http://0X7F.1/"},
    {"http://0177.0.0.1/"},
    {"http://0177.1/"},
    {"http://017700000001/"},
    {"http://0/"},
    {"http://0x/"},
    {"http://0X/"},
    {"http://00/"},
    {"http://0x.0x.0x.0x/"},
    {"http://1.2.3.4./"},
    {"http://1.2.3.4../"},
    {"http://1.2.65535/"},
    {"http://1.16777215/"},
    {"http://4294967295/"},
    {"http://0xffffffff/"},
    {"http://0x00000000000000000000000000000001/"},
    {"http://000000000000000000000000000000000010/"},
    {"http://1.0x/"},
    {"http://1.foo/"},
    {"http://foo.0x1g/"},
    {"http://0x1g/"},
    {"http://1.2.3.4a/"},
    {"http://\uFF11\uFF12\uFF17.\uFF10.\uFF10.\uFF11/"},
    {"http://127.0.0.1%2e/"},
    {"http://127.0.0.1:8080/"},
    {"http://192.168.1.2/"},
    {"http://09/", "invalid IPv4 address"},
    {"http://08.1/", "invalid IPv4 address"},
    {"http://1.2.3.09/", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://256.0.0.1/", "invalid IPv4 address"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://1.2.65536/", "invalid IPv4 address"},
    {"http://1.16777216/", "invalid IPv4 address"},
    {"http://4294967296/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://99999999999999999999999/", "invalid IPv4 address"},
    {"http://foo.1/", "invalid IPv4 address"},
    {"http://foo.0x/", "invalid IPv4 address"},
    {"http://foo.09/", "invalid IPv4 address"},
    {"http://0..0x300/", "invalid IPv4 address"},
    {"http://1..2/", "invalid IPv4 address"},
    {"http://.1/", "invalid IPv4 address"},
    {"http://1.2.3.4.5./", "invalid IPv4 address"},
    {"http://0x1.0x2.0x3.0x4.0x5/", "invalid IPv4 address"},

    // IPv6 addresses.
    {"http://[::1]/"},
    {"http://[::]/"},
    {"http://[::1]:80/"},
    {"http://[::1]:8080/"},
    {"https://[::1]:443/x"},
    {"http://[0:0:0:0:0:0:0:1]/"},
    {"http://[1:0:0:0:0:0:0:0]/"},
    {"http://[1:0:0:2:0:0:0:3]/"},
    {"http://[1:0:0:2:0:0:3:4]/"},
    {"http://[1:2:3:4:5:6:7:8]/"},
    {"http://[1:0:3:4:5:6:7:8]/"},
    {"http://[1:2:3:4:5:6:7:0]/"},
    {"http://[0:2:3:4:5:6:7:8]/"},
    {"http://[0:0:1:0:0:0:0:0]/"},
    {"http://[0:0:0:1:0:0:0:0]/"},
    {"http://[0:0::0:0:8]/"},
    {"http://[ABCD::EF]/"},
    {"http://[0001:0002::00ff]/"},
    {"http://[::ffff:1.2.3.4]/"},
    {"http://[::1.2.3.4]/"},
    {"http://[::127.0.0.1]/"},
    {"http://[::ffff:0:0]/"},
    {"http://[1:2:3:4:5:6:1.2.3.4]/"},
    {"http://[1:2:3:4:5::1.2.3.4]/"},
    {"http://[::0.0.0.0]/"},
    {"http://[1::]:0/"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7::8]/", "invalid IPv6 address"},
    {"http://[12345::]/", "invalid IPv6 address"},
    {"http://[::1.2.3]/", "invalid IPv6 address"},
    {"http://[::1.2.3.4.5]/", "invalid IPv6 address"},
    {"http://[::01.2.3.4]/", "invalid IPv6 address"},
    {"http://[::1.2.3.256]/", "invalid IPv6 address"},
    {"http://[::1.2.3.4x]/", "invalid IPv6 address"},
    {"http://[::1.]/", "invalid IPv6 address"},
    {"http://[::.1]/", "invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", "invalid IPv6 address"},
    {"http://[:1]/", "invalid IPv6 address"},
    {"http://[1:]/", "invalid IPv6 address"},
    {"http://[:::1]/", "invalid IPv6 address"},
    {"http://[::1]x/", "invalid IPv6 address"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[/", "invalid IPv6 address"},
    {"http://[]/", "invalid IPv6 address"},
    {"http://[g::1]/", "invalid IPv6 address"},
    {"http://[::1%25eth0]/", "invalid IPv6 address"},
    {"http://[%3A%3A1]/", "invalid IPv6 address"},
    {"http://[::1] /", "invalid IPv6 address"},
    {"http://x[::1]/", "invalid domain character"},
    {"http://[::1]:x/", "invalid port number"},

    // Paths: dot segments in every spelling, percent-encoding.
    {"http://a/b/c/./../../g"},
    {"http://a/./"},
    {"http://a/../"},
    {"http://a/.."},
    {"http://a/."},
    {"http://a/b/.."},
    {"http://a/b/."},
    {"http://a/b/../"},
    {"http://a/../../../x"},
    {"http://a/%2e/b"},
    {"http://a/%2E%2e/b"},
    {"http://a/b/%2e%2E"},
    {"http://a/.%2e/x"},
    {"http://a/%2e./x"},
    {"http://a/b/..?q"},
    {"http://a/b/.#f"},
    {"http://a/b/..\\c"},
    {"http://a/..%2f/x"},
    {"http://a/%2e%2e%2e/x"},
    {"http://a/..."},
    {"http://a/b/.../c"},
    {"http://a/.x/..x/x../x."},
    {"http://a//b//"},
    {"http://a/b?c/../d"},
    {"http://a/b#c/../d"},
    {"http://a/\u00FC/"},
    {"http://a/sp ace"},
    {"http://a/\"<>`{}"},
    {"http://a/?#"},
    {"http://a/%zz"},
    {"http://a/%"},
    {"http://a/%41"},
    {"http://a/|[]"},
    {"http://a/~!$&'()*+,;=:@"},
    {"http://a/\u20AC"},
    {"http://a/\U0001F600"},
    {"http://a/\xFF"},
    {"http://a/\xC3"},
    {"http://a/\xE2\x82"},
    {"http://a/\xED\xA0\x80"},
    {"http://a/\xF4\x90\x80\x80"},
    {"http://a/\xC0\xAF"},
    {"http://a/\uFEFF"},
    {"http://a?q"},
    {"http://a#f"},
    {"http://a/?"},
    {"http://a/#"},
    {"http://a/?#"},

    // Queries.
    {"http://a/?q=1&r=2"},
    {"http://a/?a b"},
    {"http://a/?\"<>"},
    {"http://a/?'"},
    {"sc://a/?'"},
    {"http://a/?\u00FC"},
    {"http://a/?%zz%20"},
    {"http://a/??"},
    {"http://a/?`{}|^\\"},
    {"http://a/?\x01\x7f"},
    {"http://a/?\xFF"},
    {"http://a/?a=b=c&&d"},

    // Fragments.
    {"http://a/#f g"},
    {"http://a/#\"<>`"},
    {"http://a/#\u00FC"},
    {"http://a/##"},
    {"http://a/#?x"},
    {"http://a/#%20"},
    {"http://a/#{}|^'\\"},
    {"http://a/#\x01\x7f"},
    {"http://a/#\xE2\x82"},

    // Mixed pieces: removal of tabs inside components, stray delimiters.
    {"http://a:8\t0/"},
    {"http://ex\tample.com:4\n43/p\ta?q\rx#f\ny"},
    {"http://a/b?c#d#e"},
    {"http://a/%7e%7E"},
    {"http://a/C|/x"},
    {"http://a/C:/.."},
    {"sc://a:/"},
    {"http:/\\/\\a/"},
    {"http://a.b/..//c"},
    {"http://u\0@a/"sv},
    {"http://a/b;c=d/e,f"},
    {"https://a/p?q=1#f?g=2"},
    {"HTTPS://A/%41?%41#%41"},
    {"http://[::1]:65536/", "invalid port number"},
    {"http://\uFF21\uFF22\uFF23\uFF05\uFF14\uFF11.com/", "invalid domain character"},
    {"http://a%C0%AFb/", "invalid international domain name"},
    {"http://ab%E2%80%8Bc/"},
    {"http://a%2Eb/"},
    {"http://%30x7f.1/"},
    {"http://0x7f.0x0.0x0.0x1/"},
    {"http://[0:0:0:0:0:ffff:7f00:1]/"},
    {"ws://[::1]:80/chat?x#y"},

    // Addresses a vault server or a secret might carry.
    {"https://vault.example.com"},
    {"https://vault.example.com/"},
    {"https://vault.example.com///"},
    {"https://vault.example.com/zorvic/"},
    {"http://LOCALHOST:8080/"},
    {"http://127.0.0.2:3000"},
    {"http://[::1]:8080"},
    {"https://accounts.google.com/o/oauth2/v2/auth"},
    {"http://127.0.0.1/callback?state=abc%2D1&code=4/0AX+y"},
    {"http://127.0.0.1//callback?x"},
    {"http://127.0.0.1/callback/../callback"},
};

std::string b64(std::string_view s) { return base64::encode(text::bytes_of(s)); }

std::string unb64(std::string_view s) {
  auto bytes = base64::decode(s);
  if (!bytes) return "<undecodable>";
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::filesystem::path> find_node() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / "node";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The fields in the order compare_with_node.mjs prints them, from our parse.
std::vector<std::string> our_fields(const Url& u) {
  std::string hostname(u.host().value_or(""));
  std::string port = u.port() ? std::to_string(*u.port()) : "";
  std::string query(u.query().value_or(""));
  std::string fragment(u.fragment().value_or(""));
  return {
      std::string(u.href()),
      std::string(u.scheme()) + ":",
      std::string(u.username()),
      std::string(u.password()),
      port.empty() ? hostname : hostname + ":" + port,
      hostname,
      port,
      std::string(u.path()),
      query.empty() ? "" : "?" + query,
      fragment.empty() ? "" : "#" + fragment,
      u.origin(),
  };
}

constexpr const char* kFieldNames[] = {"href", "protocol", "username", "password", "host",  "hostname",
                                       "port", "pathname", "search",   "hash",     "origin"};

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

TEST(UrlNodeComparison, EveryCaseAgreesWithNode) {
  auto node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed";

  const auto dir = std::filesystem::path(ZORVIC_BINARY_DIR) / "core_url_tests";
  std::filesystem::create_directories(dir);
  const auto inputs = dir / ("node-cases-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(inputs, std::ios::binary);
    for (const Case& c : kCases) out << b64(c.input) << '\n';
  }
  const auto script = std::filesystem::path(ZORVIC_SOURCE_DIR) / "core" / "url" / "tests" / "compare_with_node.mjs";
  std::string command;
  for (const auto& word : {node->string(), script.string(), inputs.string()}) {
    command.append(command.empty() ? "'" : " '").append(word).append("'");
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove(inputs);
  ASSERT_EQ(status, 0) << "node failed";

  std::vector<std::string> lines;
  std::stringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(kCases));

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE("input: \"" + printable(c.input) + "\"");
    auto ours = Url::parse(c.input);
    if (lines[i] == "fail") {
      EXPECT_FALSE(ours) << "node refuses it, we give " << ours->href();
      if (!ours) { EXPECT_EQ(message(ours.error()), c.error); }
      continue;
    }
    std::vector<std::string> theirs;
    std::stringstream fields(lines[i]);
    for (std::string field; std::getline(fields, field, '\t');) theirs.push_back(unb64(field));
    // A trailing empty field leaves no piece after the last tab.
    while (theirs.size() < 12) theirs.emplace_back();
    EXPECT_TRUE(c.error.empty()) << "node accepts it (as " << theirs[1] << "), the table says " << c.error;
    if (!ours) {
      ADD_FAILURE() << "we refuse it with \"" << message(ours.error()) << "\", node gives " << theirs[1];
      continue;
    }
    const auto mine = our_fields(*ours);
    for (std::size_t f = 0; f < mine.size(); ++f) { EXPECT_EQ(mine[f], theirs[f + 1]) << kFieldNames[f]; }
  }
}

}  // namespace
}  // namespace zorvic::url

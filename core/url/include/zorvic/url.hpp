// URLs as web browsers read them (the WHATWG URL Standard's basic URL parser
// and serialiser), for absolute URLs without a base.
//
//   auto u = url::Url::parse("  HTTPS://User:pw@Bücher.example:443/a/./b/../c?q=1#top ");
//   if (!u) return url::message(u.error());   // e.g. "invalid port number"
//   u->href()      -> "https://User:pw@xn--bcher-kva.example/a/c?q=1#top"
//   u->scheme()    -> "https"              u->host()  -> "xn--bcher-kva.example"
//   u->username()  -> "User"               u->port()  -> none (443 is https' default)
//   u->path()      -> "/a/c"               u->query() -> "q=1", u->fragment() -> "top"
//
// Every scheme is parsed the way the standard says: http, https, ws, wss and
// ftp as hierarchical URLs with a domain or IP address, file with its own
// rules, any other scheme ("mailto:x", "zorvic://oauth-return") with an
// opaque host or an opaque path. Callers that only take web addresses check
// scheme() themselves.
//
// Texts are UTF-8; an ill-formed UTF-8 sequence in the input reads as U+FFFD.
// Every buffer a Url or a parse uses is wiped when released, because some URLs
// carry secrets (a sign-in redirect's code in its query).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::url {

// Why a text is not an absolute URL. message() gives the text shown to people.
enum class ParseError : std::uint8_t {
  empty_host,                               // "empty host"
  idna_error,                               // "invalid international domain name"
  invalid_port,                             // "invalid port number"
  invalid_ipv4_address,                     // "invalid IPv4 address"
  invalid_ipv6_address,                     // "invalid IPv6 address"
  invalid_domain_character,                 // "invalid domain character"
  relative_url_without_base,                // "relative URL without a base"
  relative_url_with_cannot_be_a_base_base,  // never produced: this parser takes no base
  set_host_on_cannot_be_a_base_url,         // never produced: there is no host setter
  overflow,                                 // "URLs more than 4 GB are not supported"
};

// The fixed English text of each error, e.g. "relative URL without a base".
std::string_view message(ParseError error) noexcept;

// What kind of host a URL has. None: the URL has no host at all ("mailto:x");
// Empty: an empty host ("file:///tmp", "sc:///x").
enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

// The eight 16-bit pieces of an IPv6 address, most significant first.
using Ipv6Address = std::array<std::uint16_t, 8>;

// The wiping string the parser builds its texts in. Inside the parser it reads
// as a view wherever one is taken (each is a part of a URL, not a secret of
// its own kind); outside, the accessors hand out views.
class WipingText : public SecretString {
 public:
  using SecretString::SecretString;
  WipingText() = default;
  operator std::string_view() const noexcept { return view(); }
};

class Url {
 public:
  // Parses an absolute URL (no base). Leading and trailing C0 controls and
  // spaces are ignored, tabs and line breaks anywhere are removed.
  static Result<Url, ParseError> parse(std::string_view input);

  // The whole URL in its serialised form.
  std::string_view href() const noexcept { return href_; }

  // Lower case, without the ":" ("https").
  std::string_view scheme() const noexcept { return scheme_; }
  // http, https, ws, wss, ftp or file.
  bool is_special() const noexcept;

  // Percent-encoded as in href(); empty when absent.
  std::string_view username() const noexcept { return username_; }
  std::string_view password() const noexcept { return password_; }

  HostKind host_kind() const noexcept { return host_kind_; }
  // The serialised host: a lower-case ASCII domain (internationalised names in
  // their "xn--" form), an IPv4 address in dotted decimal, an IPv6 address in
  // its compressed form inside square brackets, an opaque host as written
  // (percent-encoded), or "" for an empty host. None when there is no host.
  std::optional<std::string_view> host() const noexcept;
  // The address as a number (127.0.0.1 is 0x7f000001); only for HostKind::ipv4.
  std::optional<std::uint32_t> ipv4() const noexcept;
  // Only for HostKind::ipv6.
  std::optional<Ipv6Address> ipv6() const noexcept;

  // None when the URL names no port or names its scheme's default port (80 for
  // http and ws, 443 for https and wss, 21 for ftp).
  std::optional<std::uint16_t> port() const noexcept { return port_; }

  // True for URLs like "mailto:a@b" whose path is one opaque text.
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // The serialised path ("/a/b"; "/" at least for http and https; the text
  // after the ":" for an opaque path).
  std::string_view path() const noexcept { return path_; }
  // Without the "?" / "#". None when absent; an empty value when the URL ends in
  // a bare "?" / "#".
  std::optional<std::string_view> query() const noexcept;
  std::optional<std::string_view> fragment() const noexcept;

  // The ASCII serialisation of the URL's origin: "https://example.com:8443" for
  // http, https, ws, wss and ftp; the origin of the inner URL for a "blob:" URL
  // of http(s); otherwise "null".
  std::string origin() const;

  // The setters of the standard's URL API. set_username and set_password do
  // nothing on a URL that cannot carry credentials (no host, an empty host, or
  // the file scheme); otherwise the value is percent-encoded as user info
  // (empty removes it).
  void set_username(std::string_view value);
  void set_password(std::string_view value);
  // None removes the query; otherwise the text (without a leading "?") is
  // percent-encoded as a query and becomes the query.
  void set_query(std::optional<std::string_view> value);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

  // The storage of every text (a URL may carry a password): a wiping string,
  // which keeps no text inside the object, so nothing escapes the wiping.
  using Text = WipingText;

 private:
  friend class Parser;
  Url() = default;
  void rebuild_href();
  void set_userinfo(Text& field, std::string_view value);

  Text href_;
  Text scheme_;
  Text username_;
  Text password_;
  Text host_;
  Text path_;
  Text query_;
  Text fragment_;
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  std::uint32_t ipv4_ = 0;
  Ipv6Address ipv6_{};
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  // A path whose first segment is empty on a URL without a host is written
  // after "/." so that it cannot read as a host ("sc:/.//p").
  bool dot_before_path_ = false;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21); none for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// application/x-www-form-urlencoded, as HTML forms and URLSearchParams write
// and read a query.
struct FormPair {
  SecretString name;
  SecretString value;
};

// "a=1&b=x+y": each name and value percent-encoded byte by byte except ASCII
// letters, digits and "*-._", a space written as "+".
std::string form_urlencoded_serialize(std::span<const std::pair<std::string_view, std::string_view>> pairs);

// Splits at "&" (empty pieces skipped), each piece at its first "=", reads "+"
// as a space, decodes percent escapes and reads ill-formed UTF-8 as U+FFFD.
// Values may be secrets (a sign-in code), so they come in wiping strings.
std::vector<FormPair> form_urlencoded_parse(std::string_view query);

// True when the URL's host is this computer: "localhost" (the parser
// lower-cases domains), 127.x.y.z or [::1].
bool is_loopback(const Url& u) noexcept;

}  // namespace zorvic::url

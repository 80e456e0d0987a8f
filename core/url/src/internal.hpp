// Pieces shared by the URL parser's files: percent-encoding, host parsing.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorvic/result.hpp"
#include "zorvic/url.hpp"

namespace zorvic::url::detail {

using Text = Url::Text;

// The standard's percent-encode sets, each a superset of the one before it
// except fragment (which is its own branch off c0_control).
enum class EncodeSet : std::uint8_t {
  c0_control,     // C0 controls and everything above "~"
  fragment,       // c0_control and space " < > `
  query,          // c0_control and space " # < >
  special_query,  // query and '
  path,           // query and ? ^ ` { }
  userinfo,       // path and / : ; = @ [ \ ] |
  form,           // userinfo and $ % & + , ! ' ( ) ~ (application/x-www-form-urlencoded)
};

bool in_encode_set(EncodeSet set, unsigned char c) noexcept;

// Appends the bytes of `in`, each byte of the set written as "%XX" (upper-case
// hexadecimal). `in` must be well-formed UTF-8.
void percent_encode_append(Text& out, std::string_view in, EncodeSet set);

// "%XX" with two hexadecimal digits becomes the byte; anything else is kept.
Text percent_decode(std::string_view in);

// The text with each ill-formed UTF-8 part replaced by U+FFFD (a copy of `in`
// when it is well-formed).
Text well_formed(std::string_view in);

bool is_ascii_alpha(unsigned char c) noexcept;
bool is_ascii_digit(unsigned char c) noexcept;

struct Host {
  HostKind kind = HostKind::none;
  Text text;  // the serialisation
  std::uint32_t ipv4 = 0;
  Ipv6Address ipv6{};
};

// The host parser. `opaque` is true for URLs whose scheme is not special.
Result<Host, ParseError> parse_host(std::string_view input, bool opaque);

}  // namespace zorvic::url::detail

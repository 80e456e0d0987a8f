// The host parser: IPv6 in brackets, opaque hosts of other schemes, and
// domains (percent-decoded, mapped to ASCII by UTS #46, or an IPv4 address
// when the last label is a number).
#include <unicode/uidna.h>

#include <charconv>
#include <vector>

#include "internal.hpp"
#include "zorvic/text.hpp"

namespace zorvic::url::detail {
namespace {

// Turns the host part of a URL into a typed, serialised Host. Bracketed input is parsed as IPv6,
// and the host of a non-special scheme is only checked and escaped. Any other host is
// percent-decoded, repaired, mapped to ASCII and checked again, and then becomes an IPv4 address
// if its last label looks like a number. The order matters, since each step relies on the form the
// previous one produced.
bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A "%" left after decoding, as in "a%zz", is refused here, while an opaque host may keep it.
bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool has_forbidden_domain_code_point(std::string_view s) noexcept {
  for (char c : s) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The result has at least one part, so callers may use back(): "" gives one empty part and "a..b"
// gives "a", "", "b". The parts are views into `s`.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One more than the largest address, so a clamped number fails the range check for any count of
// parts.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal or "0" octal; a bare
// prefix ("0x") is zero. Values of 2^32 and above all come back as 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // This makes an address with an empty label in the middle, such as "1..2", fail.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    // With the prefix gone, "0x" leaves no digits and the loop below yields zero.
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" stays decimal, whereas "08" is read as octal and fails on the 8.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    const int hex = text::hex_digit_value(ch);
    unsigned digit;
    if (radix == 16 && hex >= 0) {
      digit = static_cast<unsigned>(hex);
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next multiplication within 64 bits; otherwise a long
    // number could wrap round to a small, acceptable one.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Decides whether a domain must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  // The digit test is needed besides the parser: "09" is not valid octal, yet it must lead to an
  // IPv4 error and not pass as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // Just one trailing dot is forgiven; "1.." still holds an empty part and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the others leave. For "1.2.3" the limit is 2^16, and the
  // sum 3 + (1 << 24) + (2 << 16) is 1.2.0.3.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

Text serialize_ipv4(std::uint32_t address) {
  Text out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // An octet needs three digits at most, and to_chars writes no terminator.
    char digits[4];
    auto end = std::to_chars(digits, digits + 4, (address >> shift) & 0xFF).ptr;
    out.append(digits, end);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Takes the text between the brackets and fills eight 16-bit pieces from the left. If "::" was
// seen, the pieces after it are moved to the right end afterwards.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Returning -1 past the end allows look-ahead without bounds checks and keeps the end distinct
  // from a zero byte.
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Holds the index of the first piece after "::". The increment makes "::" stand for at least
    // one zero piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // A fifth digit is left unread and then rejected below, as it is neither ":" nor the end.
    while (length < 4 && at(p) != -1 && text::hex_digit_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(text::hex_digit_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so step back and read
      // them again as decimal.
      p -= length;
      // The tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a piece: 1 and then 2 give 0x0102. The index moves on after the second
        // and fourth octets.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is an error; in "1::" the next round sees the second colon
      // instead.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the 2 was stored at index 2 and `compress` is 2, so one swap exchanges index 2
    // with index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The compressed form: the first longest run of two or more zero pieces
// becomes "::"; hexadecimal in lower case without leading zeros.
Text serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and starting from 1 leaves a
    // lone zero written as "0".
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  Text out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its own colon, so one more completes "::"; at index 0
      // both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char digits[4];
    auto end = std::to_chars(digits, digits + 4, address[i], 16).ptr;
    out.append(digits, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The UTS #46 processor with the options of the URL Standard's "domain to
// ASCII": CheckBidi, CheckJoiners, nontransitional processing, no STD3 rules.
// ICU has no switch for CheckHyphens and VerifyDnsLength, so their errors are
// ignored below instead.
const UIDNA* uts46() {
  // Opened once, on first use, and kept for the life of the process. A failed open is kept too,
  // and every later mapping then reports idna_error.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Plain ASCII can skip ICU, but an "xn--" label cannot, because its Punycode has to be validated.
bool needs_uts46(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-') {
      return true;
    }
  }
  return false;
}

Result<Text, ParseError> domain_to_ascii(std::string_view domain) {
  if (!needs_uts46(domain)) {
    Text out(domain);
    for (char& c : out) {
      // For ASCII without "xn--" labels, lower-casing is all that the mapping would do.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  const UIDNA* idna = uts46();
  // ICU takes lengths as int32_t, so longer input is refused before the casts.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) { return Err(ParseError::idna_error); }
  Text out(domain.size() * 2 + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the next round has a large enough buffer.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) { return Err(ParseError::idna_error); }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
}

}  // namespace

Result<Host, ParseError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // The size test stops a lone "[" from serving as both brackets.
    if (input.size() < 2 || input.back() != ']') return Err(ParseError::invalid_ipv6_address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Err(ParseError::invalid_ipv6_address);
    return Host{HostKind::ipv6, serialize_ipv6(*address), 0, *address};
  }

  if (opaque) {
    // Nothing is decoded or lower-cased here: existing escapes stay, and non-ASCII bytes are
    // escaped.
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
        return Err(ParseError::invalid_domain_character);
      }
    }
    Host host{input.empty() ? HostKind::empty : HostKind::opaque, {}, 0, {}};
    percent_encode_append(host.text, input, EncodeSet::c0_control);
    return host;
  }

  // Decoding comes first because escapes can produce ill-formed UTF-8: "%FF" turns into U+FFFD.
  Text domain = well_formed(percent_decode(input));
  // Checked before the mapping only to name the fault precisely: a forbidden
  // ASCII character survives the mapping or makes it fail, so the outcome is
  // the same either way.
  if (has_forbidden_domain_code_point(domain)) return Err(ParseError::invalid_domain_character);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return Err(ascii.error());
  // The mapping can drop characters; a host of just a soft hyphen ends up empty.
  if (ascii->empty()) return Err(ParseError::idna_error);
  // The mapping can also create forbidden characters, for example "%" from a full-width percent
  // sign.
  if (has_forbidden_domain_code_point(*ascii)) return Err(ParseError::invalid_domain_character);

  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return Err(ParseError::invalid_ipv4_address);
    return Host{HostKind::ipv4, serialize_ipv4(*address), *address, {}};
  }
  return Host{HostKind::domain, std::move(*ascii), 0, {}};
}

}  // namespace zorvic::url::detail

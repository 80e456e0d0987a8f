/*
 * Builds the errors of the JSON layer and the texts they quote, and lays out doubles as decimal
 * text. Each factory fills in a kind and a message but no position; the reader adds line and
 * column afterwards, and to_string appends them when they are present. The describe functions
 * supply the "found" half of type and value messages, and Number::describe picks among them by
 * number class. Floating-point text comes from detail::format_float_into, which the writer also
 * calls, so a number looks the same in a message as in written JSON.
 */
#include "zorvic/json/error.hpp"

#include <charconv>
#include <cstring>
#include <string>

#include "zorvic/json/reader.hpp"
#include "zorvic/json/schema.hpp"
#include "zorvic/json/writer.hpp"

namespace zorvic::json {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; the serde wording.
std::string one_of(std::span<const std::string_view> names) {
  // An empty list gives an empty string, so the caller words that case itself.
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

void append_hex(std::string& out, std::uint32_t cp) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
  out += "\\u{";
  out.append(buf, r.ptr);
  out += '}';
}

}  // namespace

std::string Error::to_string() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

Error Error::custom(std::string message) { return Error{ErrorKind::custom, std::move(message)}; }

Error Error::syntax(ErrorKind kind, std::string_view message) { return Error{kind, std::string(message)}; }

Error Error::invalid_type(std::string_view found, std::string_view expected) {
  return Error{ErrorKind::invalid_type, "invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Error Error::invalid_value(std::string_view found, std::string_view expected) {
  return Error{ErrorKind::invalid_value,
               "invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

Error Error::invalid_length(std::size_t length, std::string_view expected) {
  return Error{ErrorKind::invalid_length,
               "invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error Error::missing_field(std::string_view field) {
  return Error{ErrorKind::missing_field, "missing field `" + std::string(field) + "`"};
}

Error Error::duplicate_field(std::string_view field) {
  return Error{ErrorKind::duplicate_field, "duplicate field `" + std::string(field) + "`"};
}

namespace {
Error unknown(ErrorKind kind, std::string_view what, std::string_view name,
              std::span<const std::string_view> expected) {
  std::string message = "unknown " + std::string(what) + " `" + std::string(name) + "`, ";
  // With the names a and b this ends in "expected `a` or `b`"; with no names and the word field it
  // ends in "there are no fields".
  message += expected.empty() ? "there are no " + std::string(what) + "s" : "expected " + one_of(expected);
  return Error{kind, std::move(message)};
}
}  // namespace

Error Error::unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return unknown(ErrorKind::unknown_field, "field", field, expected);
}

Error Error::unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return unknown(ErrorKind::unknown_variant, "variant", variant, expected);
}

std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) { return "floating point `" + format_float(v) + "`"; }
std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

// As Rust's debug form of a str: quoted, with \t \r \n \\ \" \0 and control
// characters as \u{..}.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Each continue goes on with the for loop, so a byte escaped here skips the control checks
    // below.
    switch (c) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_hex(out, c);
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      // U+0080 to U+009F, the C1 controls.
      append_hex(out, static_cast<unsigned char>(s[i + 1]));
      // For U+0080 to U+009F the second UTF-8 byte equals the code point (C2 85 is U+0085), so it
      // was printed directly and must now be skipped, or it would be output again as a stray byte.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// An integer outside both 64-bit ranges is held as floating, so 18446744073709551616 is described
// as floating point `1.8446744073709552e19`.
std::string Number::describe() const {
  switch (cls) {
    case Class::unsigned_integer: return describe_unsigned(u);
    case Class::negative_integer: return describe_signed(i);
    case Class::floating: break;
  }
  return describe_float(f);
}

namespace detail {

std::size_t format_float_into(double v, char* buf) noexcept {
  // The shortest digits that read back as v, then ryu's layout.
  char sci[40];
  // Without a precision argument to_chars gives the fewest digits that still read back as the same
  // double, at most 17 of them.
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  char* o = buf;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[20];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // The exponent, "e+05" or "e-07"; to_chars leaves the buffer unterminated.
  int e10 = 0;
  const bool negative_exp = p + 1 < end && p[1] == '-';
  // Starts after the "e" and its sign, because from_chars does not accept a leading "+"; the sign
  // was taken separately above.
  std::from_chars(p + 2, end, e10);
  if (negative_exp) e10 = -e10;
  const int exp = e10 - (n - 1);     // v = digits * 10^exp
  // For 1.5 the digits are "15", so n = 2, exp = -1 and kk = 1, which gives "1.5". For 100 the
  // single digit "1" has exp = 2 and kk = 3, which gives "100.0".
  const int kk = n + exp;            // 10^(kk-1) <= |v| < 10^kk
  if (exp >= 0 && kk <= 16) {
    std::memcpy(o, digits, n);
    o += n;
    for (int i = 0; i < exp; ++i) *o++ = '0';
    *o++ = '.';
    *o++ = '0';
  } else if (kk > 0 && kk <= 16) {
    std::memcpy(o, digits, kk);
    o += kk;
    *o++ = '.';
    std::memcpy(o, digits + kk, n - kk);
    o += n - kk;
  } else if (kk > -5 && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    // 0.00001 has kk = -4 and gets four zeros after the point; 0.000001 has kk = -5 and falls to
    // the exponent form, "1e-6".
    for (int i = 0; i < -kk; ++i) *o++ = '0';
    std::memcpy(o, digits, n);
    o += n;
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    // The exponent gets no plus sign and no padding, so 1e16, with kk = 17, is written as "1e16".
    auto er = std::to_chars(o, o + 8, kk - 1);
    o = er.ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

std::string expected_with_length(std::string_view expected, std::size_t count) {
  return std::string(expected) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace detail

std::string format_float(double v) {
  char buf[40];
  return std::string(buf, detail::format_float_into(v, buf));
}

}  // namespace zorvic::json

// Unicode text helpers over UTF-8 (ICU underneath).
//
//   text::trim("\u3000 name \n")        -> "name"   (a view into the argument)
//   text::to_lower("ÉMILE@İ.org")       -> "émile@i̇.org"
//   text::count_scalars("añ€😀")        -> 4
//   text::truncate_chars("añ€😀", 2)    -> "añ"   (a view into the argument)
//   text::is_valid_utf8(bytes)          -> strict UTF-8 (no surrogates, no overlong forms)
//   text::decode_utf8_at("é", 0)        -> {U+00E9, 2 bytes, well-formed}
//   text::from_utf8_lossy(bytes)        -> each ill-formed part becomes U+FFFD
//   text::nfc("e\u0301")                -> "é"
//   text::hex_lower({0x0a, 0xff})        -> "0aff"
//   text::bytes_of("abc")               -> the three bytes, no copy
//
// "White space" is the Unicode White_Space property (ICU's u_isUWhiteSpace):
// tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. Zero-width characters and U+FEFF are not white
// space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvic::text {

// True when the code point has the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// `s` without the white space at both ends: a view into `s` (no copy, so it is
// safe for secrets). Trimming stops at an ill-formed UTF-8 sequence.
std::string_view trim(std::string_view s) noexcept;

// Full Unicode lower-casing in the root locale (no Turkish or Lithuanian
// rules): one-to-many mappings ("İ" -> "i" + U+0307) and the final sigma rule
// ("ΟΔΟΣ" -> "οδος"). Ill-formed UTF-8 sequences are copied unchanged.
std::string to_lower(std::string_view s);

// The number of Unicode scalar values of well-formed UTF-8 text (each byte that
// does not continue a sequence counts once; for ill-formed input it is an
// estimate, never a reason to fail).
std::size_t count_scalars(std::string_view s) noexcept;

// The first `n` characters (Unicode scalar values) of well-formed UTF-8 text;
// all of it when it has `n` or fewer. A view into `s` (no copy, so it is safe
// for secrets).
inline std::string_view truncate_chars(std::string_view s, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (n == 0) break;
    --n;
  }
  return s.substr(0, i);
}

// One step of strict UTF-8 decoding (the rules of is_valid_utf8 below) at byte
// `i` of `s`, which must be inside `s`: the code point and the length of a
// well-formed sequence, or (well_formed false) the length of the maximal
// subpart of an ill-formed one, at least one byte.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool well_formed;
};
inline Utf8Step decode_utf8_at(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;                    // bytes of the whole sequence
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    else if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // no overlong forms
    else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1, false};  // a continuation byte, C0, C1 or F5..FF
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const unsigned char b = byte(k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

// Strict UTF-8: shortest forms only, no surrogates (U+D800..U+DFFF), nothing
// above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view s) noexcept;
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// Turns bytes into well-formed UTF-8: every maximal subpart of an ill-formed
// sequence becomes one U+FFFD (the rule of the WHATWG Encoding standard and of
// Unicode's "best practice"), well-formed text is copied unchanged.
std::string from_utf8_lossy(std::string_view bytes);
std::string from_utf8_lossy(std::span<const std::uint8_t> bytes);
// The same conversion appended to any text with append(std::string_view), for
// example a SecretString when the bytes are a secret.
template <class Out>
void append_utf8_lossy(Out& out, std::string_view bytes) {
  std::size_t run = 0;  // the start of the well-formed bytes not yet appended
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step st = decode_utf8_at(bytes, i);
    if (!st.well_formed) {
      out.append(bytes.substr(run, i - run));
      out.append(std::string_view("\xEF\xBF\xBD"));
      run = i + st.length;
    }
    i += st.length;
  }
  out.append(bytes.substr(run));
}

// The bytes of a text as they are, without a copy (a view into `s`).
inline std::span<const std::uint8_t> bytes_of(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
inline int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether two texts are equal when the ASCII letters A-Z are taken as a-z
// (every other byte compared as it is).
inline bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Every byte as two lower-case hexadecimal digits, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Normalisation Form C. Ill-formed input is first made well-formed with
// from_utf8_lossy.
std::string nfc(std::string_view s);

}  // namespace zorvic::text

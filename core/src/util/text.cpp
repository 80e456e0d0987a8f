/*
 * Checks, repairs, trims, lower-cases and normalises UTF-8 text, and writes bytes as hex.
 * Validation, lossy repair and trimming all go through one decoder, decode_at, which moves on by
 * at least one byte even on bad input, so their loops end. Lower-casing and normalisation are left
 * to ICU, with piece() guarding the length on the way in and check() turning error codes into
 * exceptions afterwards. Functions that return a string build a new one, while trim() returns a
 * view into the caller's text.
 */
#include "zorvic/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <climits>
#include <new>
#include <stdexcept>

namespace zorvic::text {
namespace {

// One step of UTF-8 decoding at a position: the code point and the length of a
// well-formed sequence, or (ok false) the length of the maximal subpart of an
// ill-formed one, at least one byte.
struct Step {
  // 0 when ok is false, so look at ok first.
  char32_t cp;
  std::size_t len;
  bool ok;
};

// Needs i < n, as the first byte is read unchecked. For E2 82 AC, cp goes 0x02, 0x82, 0x20AC and
// the result is the euro sign with length 3.
Step decode_at(const unsigned char* p, std::size_t n, std::size_t i) noexcept {
  const unsigned char b0 = p[i];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;     // bytes of the whole sequence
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
  std::size_t k = 1;
  for (; k < need; ++k) {
    // Cut off by the end of the text: the k bytes so far count as one ill-formed piece, so E2 82
    // at the end gives length 2.
    if (i + k >= n) return {0, k, false};
    const unsigned char b = p[i + k];
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The offending byte is not counted, so it is decoded afresh: E2 41 gives a bad piece of
    // length 1, then "A".
    if (b < l || b > h) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

const unsigned char* bytes_of(std::string_view s) noexcept {
  return reinterpret_cast<const unsigned char*>(s.data());
}

bool valid(const unsigned char* p, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n;) {
    Step st = decode_at(p, n, i);
    if (!st.ok) return false;
    i += st.len;
  }
  return true;
}

std::string lossy(const unsigned char* p, std::size_t n) {
  std::string out;
  // Only a first guess: a single bad byte becomes the three bytes of U+FFFD, so the result can be
  // longer than the input.
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    Step st = decode_at(p, n, i);
    if (st.ok) out.append(reinterpret_cast<const char*>(p + i), st.len);
    else out.append("\xEF\xBF\xBD");
    i += st.len;
  }
  return out;
}

// ICU takes lengths as int32_t; a longer text is refused here, as the cast would garble its size.
icu::StringPiece piece(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

void check(UErrorCode err) {
  // Told apart so that callers meet running out of memory as the usual bad_alloc.
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  // The range check comes first because UChar32 is signed and large values would not survive the
  // cast.
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim(std::string_view s) noexcept {
  const unsigned char* p = bytes_of(s);
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    Step st = decode_at(p, end, begin);
    if (!st.ok || !is_white_space(st.cp)) break;
    begin += st.len;
  }
  // For "a" followed by U+3000 (E3 80 80), end is 4, start steps back from 3 to 1, the sequence
  // decodes to length 3, and end becomes 1.
  while (end > begin) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    Step st = decode_at(p, end, start);
    // The length check stops at stray continuation bytes: in 61 80 the step back lands on "a",
    // whose length 1 does not reach end, so nothing is cut.
    if (!st.ok || start + st.len != end || !is_white_space(st.cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, piece(s), sink, nullptr, err);  // "" is the root locale
  check(err);
  return out;
}

std::size_t count_scalars(std::string_view s) noexcept {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes, which is the number of code points only in
  // well-formed text: C3 A9 counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_valid_utf8(std::string_view s) noexcept { return valid(bytes_of(s), s.size()); }
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept {
  return valid(bytes.data(), bytes.size());
}

std::string from_utf8_lossy(std::string_view bytes) { return lossy(bytes_of(bytes), bytes.size()); }
std::string from_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return lossy(bytes.data(), bytes.size());
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string nfc(std::string_view s) {
  // Recurses once at most, since the repaired text is valid.
  if (!is_valid_utf8(s)) return nfc(from_utf8_lossy(s));
  UErrorCode err = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(err);
  check(err);
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  norm->normalizeUTF8(0, piece(s), sink, nullptr, err);
  check(err);
  return out;
}

}  // namespace zorvic::text

/*
 * Handles UTF-8 text: trimming, lower-casing, counting, validating, repairing, hex and NFC. The
 * scans for white space and for validity step through the text with decode_utf8_at, while case
 * mapping and normalization go to ICU. Text for ICU passes through piece and its status codes
 * through check, so failures there surface as exceptions. The byte-span overloads view their bytes
 * as chars and share the string_view versions.
 */
#include "zorvic/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace zorvic::text {
namespace {

std::string_view chars_of(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ICU takes lengths as int32_t, so a longer text is refused here instead of being narrowed to a
// wrong or negative length.
icu::StringPiece piece(std::string_view s) {
  if (s.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

// ICU warnings pass, since U_FAILURE holds for errors alone.
void check(UErrorCode err) {
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    Utf8Step st = decode_utf8_at(s, begin);
    // A malformed sequence counts as text: trimming stops there and keeps its bytes.
    if (!st.well_formed || !is_white_space(st.code_point)) break;
    begin += st.length;
  }
  while (end > begin) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Utf8Step st = decode_utf8_at(s.substr(0, end), start);
    // The sequence must end exactly at end. For a space followed by a stray 0x80, start steps back
    // to the space, whose length 1 does not reach end, so the stray byte is kept rather than
    // dropped with the space.
    if (!st.well_formed || start + st.length != end || !is_white_space(st.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);  // ASCII maps only A-Z
    return out;
  }
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode err = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, piece(s), sink, nullptr, err);  // "" is the root locale
  check(err);
  return out;
}

std::size_t count_scalars(std::string_view s) noexcept {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 adds one. Nothing is
  // validated, so a stray continuation byte adds nothing.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    Utf8Step st = decode_utf8_at(s, i);
    if (!st.well_formed) return false;
    i += st.length;
  }
  return true;
}
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept { return is_valid_utf8(chars_of(bytes)); }

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}
std::string from_utf8_lossy(std::span<const std::uint8_t> bytes) { return from_utf8_lossy(chars_of(bytes)); }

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
  // The recursion ends once the text is valid, so it relies on the lossy copy being valid UTF-8.
  if (!is_valid_utf8(s)) return nfc(from_utf8_lossy(s));
  UErrorCode err = U_ZERO_ERROR;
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

// The two sources that codecs read from.
//
// `json::Reader` reads bytes in one forward pass; `json::ValueReader` reads a
// held `json::Value`. Both offer the same calls, so a codec is written once as
// `template <class Src> static bool read(Src& src, T& out)` and works on both.
// Every call returns false after recording the error in the source (`error()`);
// a codec that gets false returns false at once.
//
// Reading protocol (both sources):
//   Kind k; if (!src.peek(k)) return false;           // skips white space
//   scalars: read_null(), read_bool(b), read_number(n), read_string(view),
//            read_string_into(text)                    (only for the peeked kind)
//   anything: skip_value(), read_value(held), invalid_type("expected text")
//   arrays:  begin_array(); then repeatedly next_element(more) and, while more,
//            read one element; a fixed-size form ends with end_fixed_array(n)
//   objects: begin_object(); then repeatedly next_key(more, key) and, while
//            more, read or skip that member's value
//   errors:  return src.fail(Error::...) records the error; a value fault takes
//            the position of the last byte consumed (bytes only).
//
// Rules the byte reader applies: white space is only space, tab, line feed and
// carriage return; strings must be well-formed UTF-8 with valid escapes (a lone
// surrogate escape and raw bytes below 0x20 are refused); numbers follow RFC 8259
// ("01" is malformed) and are classed: an integer up to 18446744073709551615 is
// unsigned, a "-" integer down to -9223372036854775808 is negative, anything else
// (fraction, exponent, out of range, "-0") is floating point. At most 127 arrays
// and objects may be open at once in what is read (held values included);
// skipped values are walked without recursion and are not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorvic/json/error.hpp"
#include "zorvic/json/value.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::json {

// A JSON number with its class.
struct Number {
  enum class Class : std::uint8_t { unsigned_integer, negative_integer, floating };
  Class cls = Class::unsigned_integer;
  std::uint64_t u = 0;  // unsigned_integer
  std::int64_t i = 0;   // negative_integer (always < 0)
  double f = 0;         // floating

  // "integer `5`", "integer `-1`" or "floating point `1.5`".
  std::string describe() const;
};

// Where a held value came from; it decides one wording only, the error for an
// array form with more elements than the record has members:
//  - answer: values held while reading bytes (beside a tag, inline members):
//    "invalid length 4, expected 3 elements in sequence";
//  - page: the page's already parsed arguments (`json::parse_page`):
//    "invalid length 8, expected fewer elements in array".
enum class Origin : std::uint8_t { answer, page };

// The deepest nesting of arrays and objects that may be open at once.
inline constexpr std::size_t kMaxDepth = 127;

class Reader {
 public:
  static constexpr bool held = false;

  explicit Reader(std::string_view input) noexcept : in_(input) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] bool peek(Kind& kind);
  [[nodiscard]] bool read_null();
  [[nodiscard]] bool read_bool(bool& out);
  [[nodiscard]] bool read_number(Number& out);
  // A view of the text, valid until the next call on this reader.
  [[nodiscard]] bool read_string(std::string_view& out);
  // Replaces `out` with the text, decoded straight into it (no other copy).
  [[nodiscard]] bool read_string_into(std::string& out);
  [[nodiscard]] bool read_string_into(SecretString& out);
  [[nodiscard]] bool skip_value();
  [[nodiscard]] bool read_value(Value& out);
  // Consumes the next value when it is a scalar and records
  // "invalid type: <found>, expected <expected>"; always returns false.
  [[nodiscard]] bool invalid_type(std::string_view expected);

  [[nodiscard]] bool begin_array();
  [[nodiscard]] bool next_element(bool& more);
  // After `count` elements of a fixed-size array form: the array must close.
  // Another element is "trailing characters" (held: an invalid-length error).
  [[nodiscard]] bool end_fixed_array(std::size_t count);

  [[nodiscard]] bool begin_object();
  [[nodiscard]] bool next_key(bool& more, std::string_view& key);

  // Records `e`; a value fault without a position gets the position of the
  // last byte consumed. Returns false.
  bool fail(Error e);
  // Records `e` as it is, without a position when it has none (an error found in
  // a held value that the caller reads after its own value has ended).
  bool adopt(Error e);
  // Gives the recorded error the position of the last byte consumed when it has
  // none; called where a member or element read from bytes failed.
  void stamp();

  // After the value: only white space may follow.
  [[nodiscard]] bool finish();

  const Error& error() const noexcept { return err_; }
  Error take_error() noexcept { return std::move(err_); }
  std::size_t offset() const noexcept { return pos_; }

  // A place between values to read again from: `rewind` returns there and
  // forgets any error recorded since.
  struct Mark {
    std::size_t pos;
    std::size_t depth;
    bool pending_colon;
  };
  Mark mark() const noexcept { return {pos_, depth_, pending_colon_}; }
  void rewind(const Mark& m) noexcept {
    pos_ = m.pos;
    depth_ = m.depth;
    pending_colon_ = m.pending_colon;
    err_ = Error();
  }

 private:
  bool syntax(ErrorKind kind, std::string_view message);  // at the current byte
  bool syntax_here(ErrorKind kind, std::string_view message);  // at the last byte consumed
  Position position_of(std::ptrdiff_t index) const noexcept;
  void skip_ws() noexcept;
  bool at(Kind want, std::string_view expected);  // the next value is of kind `want`
  bool colon();
  bool colon_fault();
  bool peek_fault();
  // pos_ is at a "," inside the container that `close` ends: steps past it and
  // the white space after it; that container may not end right there.
  bool comma(char close);
  bool literal(std::string_view rest);
  // pos_ is at the opening quote. Checks the whole string; afterwards pos_ is
  // past the closing quote and `end` its index.
  bool scan_string(std::size_t& end, bool& escaped);
  bool scan_string_rest(std::size_t i, std::size_t& end, bool& escaped);
  // The next value must be a string: checks it whole; its body is in_[begin, end).
  bool string_at(std::size_t& begin, std::size_t& end, bool& escaped);
  // The checked string body in_[begin, end) as a view: of the input, or of
  // the scratch buffer when it has escapes.
  std::string_view view_of(std::size_t begin, std::size_t end, bool escaped);
  bool hex4(std::size_t at, std::uint32_t& out);
  template <class Out>
  void decode_escaped(std::size_t begin, std::size_t end, Out& out);
  template <class Text>
  bool string_into(Text& out);
  bool scan_number(std::size_t& end, bool& integer);
  bool open(char bracket);
  bool value_into(Value& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool pending_colon_ = false;
  bool first_[kMaxDepth + 1] = {};
  SecretBytes scratch_;  // escaped texts for views; wiped on reuse
  Error err_;
};

namespace detail {

// The index of the first byte at or after `i` that is a quote, a backslash, a
// control character or not ASCII: the bytes a string's scan must look at one by
// one. Sixteen bytes at a time: as signed bytes, both the controls (below 0x20)
// and the bytes from 0x80 on compare less than 0x20.
inline std::size_t plain_run_end(std::string_view in, std::size_t i) noexcept {
  const std::size_t n = in.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                                      _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(stop);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

}  // namespace detail

// The calls made for every value, inline: the faults are reported out of line.

inline bool Reader::scan_string(std::size_t& end, bool& escaped) {
  const std::size_t i = detail::plain_run_end(in_, pos_ + 1);
  if (i < in_.size() && in_[i] == '"') {
    end = i;
    pos_ = i + 1;
    escaped = false;
    return true;
  }
  return scan_string_rest(i, end, escaped);
}

inline void Reader::skip_ws() noexcept {
  const std::size_t n = in_.size();
  while (pos_ < n) {
    const char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++pos_;
  }
}

inline bool Reader::colon() {
  if (!pending_colon_) return true;
  pending_colon_ = false;
  skip_ws();
  if (pos_ >= in_.size() || in_[pos_] != ':') return colon_fault();
  ++pos_;
  return true;
}

inline bool Reader::peek(Kind& kind) {
  if (!colon()) return false;
  skip_ws();
  if (pos_ < in_.size()) {
    switch (in_[pos_]) {
      case 'n': kind = Kind::null; return true;
      case 't':
      case 'f': kind = Kind::boolean; return true;
      case '"': kind = Kind::string; return true;
      case '[': kind = Kind::array; return true;
      case '{': kind = Kind::object; return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': kind = Kind::number; return true;
      default: break;
    }
  }
  kind = Kind::null;  // not read: a fault is recorded
  return peek_fault();
}

inline bool Reader::at(Kind want, std::string_view expected) {
  Kind k;
  if (!peek(k)) return false;
  return k == want || invalid_type(expected);
}

class ValueReader {
 public:
  static constexpr bool held = true;

  explicit ValueReader(const Value& root, Origin origin = Origin::answer) noexcept : next_(&root), origin_(origin) {}
  ValueReader(const ValueReader&) = delete;
  ValueReader& operator=(const ValueReader&) = delete;

  [[nodiscard]] bool peek(Kind& kind);
  [[nodiscard]] bool read_null();
  [[nodiscard]] bool read_bool(bool& out);
  [[nodiscard]] bool read_number(Number& out);
  [[nodiscard]] bool read_string(std::string_view& out);
  [[nodiscard]] bool read_string_into(std::string& out);
  [[nodiscard]] bool read_string_into(SecretString& out);
  [[nodiscard]] bool skip_value();
  [[nodiscard]] bool read_value(Value& out);
  [[nodiscard]] bool invalid_type(std::string_view expected);

  [[nodiscard]] bool begin_array();
  [[nodiscard]] bool next_element(bool& more);
  [[nodiscard]] bool end_fixed_array(std::size_t count);

  [[nodiscard]] bool begin_object();
  [[nodiscard]] bool next_key(bool& more, std::string_view& key);

  bool fail(Error e);
  bool adopt(Error e) { return fail(std::move(e)); }
  void stamp() noexcept {}

  const Error& error() const noexcept { return err_; }
  Error take_error() noexcept { return std::move(err_); }
  Origin origin() const noexcept { return origin_; }

 private:
  const Value* take() noexcept;

  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* next_;
  std::vector<Frame> frames_;
  Origin origin_;
  Error err_;
};

}  // namespace zorvic::json

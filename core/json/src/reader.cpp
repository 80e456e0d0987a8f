// The byte reader: one forward pass over a complete JSON text.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "zorvic/json/reader.hpp"
#include "zorvic/text.hpp"

namespace zorvic::json {
namespace {

// The end-of-input messages differ by what was still open, so the caller must pick the one for its
// own context.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. It does not test for
// surrogates; the string scan has refused unpaired ones and decode_escaped joins pairs before
// calling.
template <class Out>
void put_utf8(Out& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xc0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xe0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xf0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3f));
    n = 4;
  }
  out.append(std::string_view(buf, n));
}

// Digits to u64; false on overflow.
bool parse_u64(std::string_view digits, std::uint64_t& out) noexcept {
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The end pointer is compared too, so a text that is only partly digits does not count as a
  // number.
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// Whether a decimal text whose magnitude is out of the double's range is too
// large (true) or too small (false), judged from its digits and exponent.
bool too_large(std::string_view text) noexcept {
  // Only the sign of the sum matters, because the text is already known to be out of range.
  // "1e400" gives 1 + 400, too large; "0.001e-400" gives -2 - 400, too small.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long scale = 0;  // decimal exponent of the first non-zero digit, roughly
  bool seen = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen = true;
    if (seen) ++scale;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      // Once a non-zero digit has been seen, further fraction digits do not change the magnitude.
      // Before that, each zero lowers it by one power of ten.
      if (seen) continue;
      if (text[i] != '0') {
        seen = true;
      } else {
        --scale;
      }
    }
  }
  long long e = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // The exponent stops growing after it reaches a thousand million, so a very long run of
      // exponent digits cannot overflow it.
      if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');
    }
    if (neg) e = -e;
  }
  return scale + e > 0;
}

}  // namespace

// ---- positions and errors --------------------------------------------------

Position Reader::position_of(std::ptrdiff_t index) const noexcept {
  if (in_.empty() || index < 0) return {1, 0};
  const std::size_t idx = std::min(static_cast<std::size_t>(index), in_.size() - 1);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < idx; ++i) {
    if (in_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, idx - line_start + 1};
}

// Reports the fault at the byte at pos_, the one not yet consumed. It returns false, as the other
// error helpers do, so that a caller can fail in a single return statement.
bool Reader::syntax(ErrorKind kind, std::string_view message) {
  err_ = Error::syntax(kind, message);
  err_.position = position_of(static_cast<std::ptrdiff_t>(pos_));
  return false;
}

// Reports the fault at the last consumed byte instead, so pos_ must already be past the offending
// text.
bool Reader::syntax_here(ErrorKind kind, std::string_view message) {
  err_ = Error::syntax(kind, message);
  err_.position = position_of(static_cast<std::ptrdiff_t>(pos_) - 1);
  return false;
}

bool Reader::fail(Error e) {
  err_ = std::move(e);
  stamp();
  return false;
}

// Unlike fail, takes the error over without adding a position, even when it has none.
bool Reader::adopt(Error e) {
  err_ = std::move(e);
  return false;
}

void Reader::stamp() {
  // A position that is already set is kept, so the place recorded closest to the fault survives.
  if (!err_.position) err_.position = position_of(static_cast<std::ptrdiff_t>(pos_) - 1);
}

// ---- tokens ----------------------------------------------------------------

bool Reader::colon_fault() {
  if (pos_ >= in_.size()) return syntax(ErrorKind::eof, kEofObject);
  return syntax(ErrorKind::syntax, "expected `:`");
}

// Needs pos_ on the comma. In "[1,]" the fault points at the bracket. When the input ends after
// the comma this still returns true, and the next read or check of the caller has to notice the
// end.
inline bool Reader::comma(char close) {
  ++pos_;
  skip_ws();
  if (pos_ < in_.size() && in_[pos_] == close) return syntax(ErrorKind::syntax, "trailing comma");
  return true;
}

// Compares byte by byte so that "tru" at the end of the input is an end-of-input fault, while
// "trux" is a syntax fault at the "x". What follows a complete word is not looked at; that is left
// to the next token.
bool Reader::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= in_.size()) return syntax(ErrorKind::eof, kEofValue);
    if (in_[pos_] != c) {
      // Steps over the wrong byte first, because syntax_here points one byte back.
      ++pos_;
      return syntax_here(ErrorKind::syntax, "expected ident");
    }
    ++pos_;
  }
  return true;
}

bool Reader::peek_fault() {
  if (pos_ >= in_.size()) return syntax(ErrorKind::eof, kEofValue);
  return syntax(ErrorKind::syntax, "expected value");
}

bool Reader::read_null() { return at(Kind::null, "unit") && literal("null"); }

bool Reader::read_bool(bool& out) {
  if (!at(Kind::boolean, "a boolean")) return false;
  // The first byte alone decides between the two words, and literal then checks the rest.
  out = in_[pos_] == 't';
  return literal(out ? "true" : "false");
}

// ---- strings ---------------------------------------------------------------

bool Reader::hex4(std::size_t at, std::uint32_t& out) {
  // Reads four hex digits, the highest first, so "00e9" gives 0xe9. On success pos_ stays where it
  // was; on failure it moves to the bad byte or to the end of the input, where the error is
  // placed.
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (at + k >= in_.size()) {
      pos_ = in_.size();
      return syntax(ErrorKind::eof, kEofString);
    }
    const int h = text::hex_digit_value(in_[at + k]);
    if (h < 0) {
      pos_ = at + k;
      return syntax(ErrorKind::syntax, "invalid escape");
    }
    out = (out << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

// The string's scan from `i`, the first byte of it that is not plain ASCII
// text: escapes, controls, UTF-8 and the end of the input.
bool Reader::scan_string_rest(std::size_t i, std::size_t& end, bool& escaped) {
  // Only checks the string and finds its closing quote, without copying. On success end is the
  // index of that quote and pos_ is just after it. The escaped flag tells the caller whether
  // decode_escaped is needed or the raw bytes can be used as they are.
  const std::size_t n = in_.size();
  escaped = false;
  for (;;) {
    i = detail::plain_run_end(in_, i);
    if (i >= n) {
      pos_ = n;
      return syntax(ErrorKind::eof, kEofString);
    }
    const unsigned char c = static_cast<unsigned char>(in_[i]);
    if (c == '"') {
      end = i;
      pos_ = i + 1;
      return true;
    }
    if (c == '\\') {
      escaped = true;
      if (i + 1 >= n) {
        pos_ = n;
        return syntax(ErrorKind::eof, kEofString);
      }
      switch (in_[i + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': i += 2; continue;
        case 'u': {
          std::uint32_t u;
          if (!hex4(i + 2, u)) return false;
          i += 6;
          // A trailing surrogate is valid only as the second half of a pair, and those are
          // consumed below. The fault points at the last hex digit.
          if (u >= 0xdc00 && u <= 0xdfff) {
            pos_ = i - 1;
            return syntax(ErrorKind::syntax, "lone trailing surrogate in hex escape");
          }
          if (u >= 0xd800 && u <= 0xdbff) {
            for (std::size_t k = 0; k < 2; ++k) {  // "\u" must follow
              if (i + k >= n) {
                pos_ = n;
                return syntax(ErrorKind::eof, kEofString);
              }
              if (in_[i + k] != "\\u"[k]) {
                pos_ = i + k;
                return syntax(ErrorKind::syntax, "unexpected end of hex escape");
              }
            }
            std::uint32_t low;
            if (!hex4(i + 2, low)) return false;
            i += 6;
            if (low < 0xdc00 || low > 0xdfff) {
              pos_ = i - 1;
              return syntax(ErrorKind::syntax, "lone leading surrogate in hex escape");
            }
          }
          continue;
        }
        default: pos_ = i + 1; return syntax(ErrorKind::syntax, "invalid escape");
      }
    }
    if (c < 0x20) {
      pos_ = i;
      return syntax(ErrorKind::syntax, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Raw multi-byte characters are checked and stepped over whole. A malformed one is reported at
    // its first byte.
    const text::Utf8Step step = text::decode_utf8_at(in_, i);
    if (!step.well_formed) {
      pos_ = i;
      return syntax(ErrorKind::syntax, "invalid unicode code point");
    }
    i += step.length;
  }
}

// Decodes the checked string body in_[begin, end) with its escapes.
template <class Out>
void Reader::decode_escaped(std::size_t begin, std::size_t end, Out& out) {
  // run marks the start of the plain bytes not yet copied. For the body a\nb, "a" is copied when
  // the backslash is met, then the line break, and "b" after the loop. There are no bounds checks,
  // so the body must have passed the string scan first.
  std::size_t run = begin;
  std::size_t i = begin;
  const auto hex_at = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<std::uint32_t>(text::hex_digit_value(in_[at + k]));
    return v;
  };
  while (i < end) {
    if (in_[i] != '\\') {
      ++i;
      continue;
    }
    if (i > run) out.append(in_.substr(run, i - run));
    const char e = in_[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.append("\b"); break;
      case 'f': out.append("\f"); break;
      case 'n': out.append("\n"); break;
      case 'r': out.append("\r"); break;
      case 't': out.append("\t"); break;
      case 'u': {
        std::uint32_t cp = hex_at(i);
        i += 4;
        if (cp >= 0xd800 && cp <= 0xdbff) {
          const std::uint32_t low = hex_at(i + 2);
          i += 6;
          // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
          // 0x1f600.
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        put_utf8(out, cp);
        break;
      }
      // i is already past the escape, so i - 1 is the escaped character itself, which stands for
      // itself.
      default: out.append(std::string_view(&in_[i - 1], 1)); break;  // " \ /
    }
    // Plain text resumes after the escape; otherwise the raw escape would be copied as well.
    run = i;
  }
  if (end > run) out.append(in_.substr(run, end - run));
}

// Without escapes the view points into the input. With escapes it points into scratch_, which the
// next escaped string or key overwrites, so a caller that needs the text longer must copy it
// first.
inline std::string_view Reader::view_of(std::size_t begin, std::size_t end, bool escaped) {
  if (!escaped) return in_.substr(begin, end - begin);
  scratch_.resize(0);
  decode_escaped(begin, end, scratch_);
  return scratch_.view();
}

[[gnu::always_inline]] inline bool Reader::string_at(std::size_t& begin, std::size_t& end, bool& escaped) {
  if (!at(Kind::string, "a string")) return false;
  // begin and end exclude the quotes, so an empty string has begin equal to end.
  begin = pos_ + 1;
  return scan_string(end, escaped);
}

template <class Text>
bool Reader::string_into(Text& out) {
  std::size_t begin, end;
  bool escaped;
  if (!string_at(begin, end, escaped)) return false;
  // The output is cleared only after the whole string has been checked, so a faulty string leaves
  // its old content in place.
  out.clear();
  if (!escaped) {
    out.append(in_.substr(begin, end - begin));
  } else {
    out.reserve(end - begin);
    decode_escaped(begin, end, out);
  }
  return true;
}

bool Reader::read_string_into(std::string& out) { return string_into(out); }
bool Reader::read_string_into(SecretString& out) { return string_into(out); }

// The view has the limited lifetime described at view_of.
bool Reader::read_string(std::string_view& out) {
  std::size_t begin, end;
  bool escaped;
  if (!string_at(begin, end, escaped)) return false;
  out = view_of(begin, end, escaped);
  return true;
}

// ---- numbers ---------------------------------------------------------------

bool Reader::scan_number(std::size_t& end, bool& integer) {
  // Checks the JSON number grammar without computing a value. pos_ must be on a "-" or a digit,
  // since the first byte is read without a bounds check.
  const std::size_t n = in_.size();
  std::size_t i = pos_;
  integer = true;
  // At least one digit is required after a sign, a point or an exponent mark, so "-", "1." and
  // "1e+" all fail.
  const auto digit_needed = [&](std::size_t at) {
    if (at >= n) {
      pos_ = n;
      return syntax(ErrorKind::eof, kEofValue);
    }
    if (!is_digit(in_[at])) {
      pos_ = at;
      return syntax(ErrorKind::syntax, "invalid number");
    }
    return true;
  };
  if (in_[i] == '-') ++i;
  if (!digit_needed(i)) return false;
  // A leading zero must stand alone: "01" fails at its second digit, while "0", "0.5" and "0e1" go
  // on.
  if (in_[i] == '0') {
    ++i;
    if (i < n && is_digit(in_[i])) {
      pos_ = i;
      return syntax(ErrorKind::syntax, "invalid number");
    }
  } else {
    while (i < n && is_digit(in_[i])) ++i;
  }
  if (i < n && in_[i] == '.') {
    // The form decides, not the value: "1.0" and "1e2" are not integers.
    integer = false;
    ++i;
    if (!digit_needed(i)) return false;
    while (i < n && is_digit(in_[i])) ++i;
  }
  if (i < n && (in_[i] == 'e' || in_[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (in_[i] == '+' || in_[i] == '-')) ++i;
    if (!digit_needed(i)) return false;
    while (i < n && is_digit(in_[i])) ++i;
  }
  end = i;
  pos_ = i;
  return true;
}

bool Reader::read_number(Number& out) {
  if (!at(Kind::number, "a number")) return false;
  {
    // The common case in one pass: an unsigned integer of at most 19 digits
    // (below 2^64) with nothing of a number after it. Anything else, faults
    // included, is read below from the same place.
    const std::size_t n = in_.size();
    std::size_t i = pos_;
    // For a "-" the subtraction wraps round to a huge unsigned value, so the test below sends
    // negative numbers to the general path.
    std::uint64_t v = static_cast<std::uint64_t>(in_[i] - '0');
    if (v <= 9) {
      ++i;
      // After a first digit of 0 no more are taken, so "01" fails the check below and gets its
      // error from scan_number.
      if (v != 0) {
        while (i < n && i - pos_ < 19 && is_digit(in_[i])) v = v * 10 + static_cast<std::uint64_t>(in_[i++] - '0');
      }
      // A twentieth digit, a point or an exponent means the number goes on. pos_ has not moved
      // yet, so the general path starts again from the first byte.
      if (i >= n || (!is_digit(in_[i]) && in_[i] != '.' && in_[i] != 'e' && in_[i] != 'E')) {
        pos_ = i;
        out.cls = Number::Class::unsigned_integer;
        out.u = v;
        return true;
      }
    }
  }
  const std::size_t begin = pos_;
  std::size_t end;
  bool integer;
  if (!scan_number(end, integer)) return false;
  const std::string_view text = in_.substr(begin, end - begin);
  if (integer) {
    const bool negative = text[0] == '-';
    std::uint64_t magnitude;
    // The magnitude is parsed without its sign, so one unsigned parse serves both integer classes.
    // If it overflows, control falls through to the floating-point path.
    if (parse_u64(text.substr(negative ? 1 : 0), magnitude)) {
      if (!negative) {
        out.cls = Number::Class::unsigned_integer;
        out.u = magnitude;
        return true;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // Zero is left out so that "-0" becomes a double and keeps its sign.
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        out.cls = Number::Class::negative_integer;
        // 2^63 has no positive int64 counterpart to negate, so the minimum is given directly.
        out.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
  }
  // A fraction, an exponent, "-0", or an integer outside both ranges.
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  // from_chars uses this one result for both overflow and underflow, so the text itself has to be
  // judged.
  if (r.ec == std::errc::result_out_of_range) {
    if (too_large(text)) return syntax_here(ErrorKind::syntax, "number out of range");
    // A magnitude too small for a double becomes zero with its sign kept: "-1e-400" reads as -0.0.
    d = text[0] == '-' ? -0.0 : 0.0;
  }
  out.cls = Number::Class::floating;
  out.f = d;
  return true;
}

// ---- skipping --------------------------------------------------------------

// Walks one value of any depth without recursion and without counting depth.
bool Reader::skip_value() {
  // After next_key the colon is still unread, so it is taken here before the value.
  if (!colon()) return false;
  // Open containers are tracked in this string and not in depth_, so kMaxDepth does not limit a
  // skipped value.
  std::string open;  // '[' or '{' per open container
  const std::size_t n = in_.size();
  // Used after an opening brace and after a comma. The key is checked as a string but not decoded.
  const auto key = [&]() {  // after "{" or ",": a key and its colon
    skip_ws();
    if (pos_ >= n) return syntax(ErrorKind::eof, kEofObject);
    if (in_[pos_] != '"') return syntax(ErrorKind::syntax, "key must be a string");
    std::size_t end;
    bool escaped;
    if (!scan_string(end, escaped)) return false;
    skip_ws();
    if (pos_ >= n) return syntax(ErrorKind::eof, kEofObject);
    if (in_[pos_] != ':') return syntax(ErrorKind::syntax, "expected `:`");
    ++pos_;
    return true;
  };
  for (;;) {
    // One value starts here.
    skip_ws();
    if (pos_ >= n) return syntax(ErrorKind::eof, kEofValue);
    const char c = in_[pos_];
    bool ok = true;
    switch (c) {
      case '"': {
        std::size_t end;
        bool escaped;
        ok = scan_string(end, escaped);
        break;
      }
      case 'n': ok = literal("null"); break;
      case 't': ok = literal("true"); break;
      case 'f': ok = literal("false"); break;
      case '[':
      case '{':
        ++pos_;
        skip_ws();
        // An empty container is never put on the stack; it counts as a value that has just ended,
        // like a number or a string.
        if (pos_ < n && in_[pos_] == (c == '[' ? ']' : '}')) {  // empty
          ++pos_;
          break;
        }
        open.push_back(c);
        if (c == '{' && !key()) return false;
        // Goes back to the outer loop to read the first element or the first member's value.
        continue;
      default:
        if (c == '-' || is_digit(c)) {
          std::size_t end;
          bool integer;
          // Only the grammar is checked, so "1e999" can be skipped although read_number refuses
          // it.
          ok = scan_number(end, integer);
        } else {
          return syntax(ErrorKind::syntax, "expected value");
        }
    }
    if (!ok) return false;
    // A value has ended: close what closes, then go on with the next value.
    for (;;) {
      // With nothing left open, the value that just ended was the one to skip. In {"a":[1]} the 1
      // ends, "]" and then "}" each remove one entry, and the next check returns.
      if (open.empty()) return true;
      const bool list = open.back() == '[';
      skip_ws();
      if (pos_ >= n) return syntax(ErrorKind::eof, list ? kEofList : kEofObject);
      const char d = in_[pos_];
      if (d == (list ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (d != ',') { return syntax(ErrorKind::syntax, list ? "expected `,` or `]`" : "expected `,` or `}`"); }
      if (!comma(list ? ']' : '}')) return false;
      if (!list && !key()) return false;
      // Leaves the closing loop with pos_ before the next value.
      break;
    }
  }
}

// ---- containers ------------------------------------------------------------

bool Reader::open(char bracket) {
  const bool list = bracket == '[';
  if (!at(list ? Kind::array : Kind::object, list ? "a sequence" : "a map")) return false;
  // Tested before the increment, so first_ is never indexed above kMaxDepth. An error is returned
  // here before the bracket is consumed.
  if (depth_ >= kMaxDepth) return syntax(ErrorKind::recursion_limit, "recursion limit exceeded");
  ++depth_;
  // Set again on each entry, because an earlier container at the same depth has probably cleared
  // it.
  first_[depth_] = true;
  ++pos_;
  return true;
}

bool Reader::begin_array() { return open('['); }
bool Reader::begin_object() { return open('{'); }

// Called before each element, and once more to consume the closing bracket. For [1,2] it sets more
// to true, true and then false, and the caller must read one element after each true.
bool Reader::next_element(bool& more) {
  skip_ws();
  if (pos_ >= in_.size()) return syntax(ErrorKind::eof, kEofList);
  const char c = in_[pos_];
  // Tested before the comma, which is how "[]" and the end of a list are accepted; "[1,]" is
  // refused inside comma.
  if (c == ']') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  // The first element has no comma before it, so nothing is consumed. In "[,1]" the stray comma is
  // left for the element's own read to refuse.
  if (first_[depth_]) {
    first_[depth_] = false;
    more = true;
    return true;
  }
  if (c != ',') return syntax(ErrorKind::syntax, "expected `,` or `]`");
  if (!comma(']')) return false;
  more = true;
  return true;
}

// Ends an array whose elements the caller has read by count. A further element after a comma is
// reported as trailing characters, at that element, but a comma right before the bracket is a
// trailing comma.
bool Reader::end_fixed_array(std::size_t) {
  skip_ws();
  if (pos_ >= in_.size()) return syntax(ErrorKind::eof, kEofList);
  const char c = in_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c == ',' && !comma(']')) return false;
  return syntax(ErrorKind::syntax, "trailing characters");
}

// Follows the same protocol as next_element. Names are passed on as they come, repeated ones
// included, and the key view may point into scratch_, so it must be used or copied before another
// string is read.
bool Reader::next_key(bool& more, std::string_view& key) {
  skip_ws();
  const std::size_t n = in_.size();
  if (pos_ >= n) return syntax(ErrorKind::eof, kEofObject);
  char c = in_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    more = false;
    return true;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    if (c != ',') return syntax(ErrorKind::syntax, "expected `,` or `}`");
    if (!comma('}')) return false;
    // comma lets the end of the input pass, so it has to be caught before the byte is read.
    if (pos_ >= n) return syntax(ErrorKind::eof, kEofObject);
    c = in_[pos_];
  }
  if (c != '"') return syntax(ErrorKind::syntax, "key must be a string");
  const std::size_t begin = pos_ + 1;
  std::size_t end;
  bool escaped;
  if (!scan_string(end, escaped)) return false;
  key = view_of(begin, end, escaped);
  // The colon is not read here; this flag leaves it to the read of the member's value.
  pending_colon_ = true;
  more = true;
  return true;
}

// ---- held values -----------------------------------------------------------

bool Reader::value_into(Value& out) {
  // Builds the value in place and calls itself for nested ones; the depth limit in open also
  // bounds this recursion. If a nested read fails, out keeps the part built so far.
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::null: out = Value(); return read_null();
    case Kind::boolean: {
      bool b;
      if (!read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case Kind::number: {
      Number num;
      if (!read_number(num)) return false;
      switch (num.cls) {
        case Number::Class::unsigned_integer: out = Value(num.u); break;
        case Number::Class::negative_integer: out = Value(num.i); break;
        case Number::Class::floating: out = Value(num.f); break;
      }
      return true;
    }
    case Kind::string: {
      SecretString s;
      if (!read_string_into(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case Kind::array: {
      if (!begin_array()) return false;
      out = Value(Array{});
      // This reference stays good through the loop, because out itself is not assigned again.
      Array& a = *out.as_array();
      for (;;) {
        bool more;
        if (!next_element(more)) return false;
        if (!more) return true;
        // The slot is added first and then filled in place. The nested call changes only that slot
        // and does not grow this array, so the reference from back stays valid.
        a.emplace_back();
        if (!value_into(a.back())) return false;
      }
    }
    case Kind::object: {
      if (!begin_object()) return false;
      out = Value(Object{});
      Object& o = *out.as_object();
      for (;;) {
        bool more;
        std::string_view key;
        if (!next_key(more, key)) return false;
        if (!more) return true;
        // The key is copied before its value is read, since an escaped string in the value would
        // overwrite scratch_ beneath the view.
        o.push_back(Member{std::string(key), Value()});
        if (!value_into(o.back().value)) return false;
      }
    }
  }
  return false;
}

bool Reader::read_value(Value& out) { return value_into(out); }

// Always returns false. A scalar is read in full first, so a fault inside it is reported in place
// of the type error, and the position falls on its last byte: for a text starting with true,
// column 4. Arrays and objects are named without being entered.
bool Reader::invalid_type(std::string_view expected) {
  Kind k;
  if (!peek(k)) return false;
  std::string found;
  switch (k) {
    case Kind::null:
      if (!literal("null")) return false;
      found = "null";
      break;
    case Kind::boolean: {
      bool b = in_[pos_] == 't';
      if (!literal(b ? "true" : "false")) return false;
      found = describe_bool(b);
      break;
    }
    case Kind::number: {
      Number num;
      if (!read_number(num)) return false;
      found = num.describe();
      break;
    }
    case Kind::string: {
      std::string_view s;
      if (!read_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case Kind::array: found = "sequence"; break;
    case Kind::object: found = "map"; break;
  }
  return fail(Error::invalid_type(found, expected));
}

bool Reader::finish() {
  // Only white space may follow the top-level value, so "1 2" fails at the "2".
  skip_ws();
  if (pos_ < in_.size()) return syntax(ErrorKind::syntax, "trailing characters");
  return true;
}

}  // namespace zorvic::json

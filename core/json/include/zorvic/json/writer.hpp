// The JSON writer.
//
// `json::Writer<Out>` writes JSON tokens into any output that has
// `append(std::string_view)` and `push_back(char)`: `std::string`, `SecretString`,
// `SecretBytes`, or `json::CountingSink` (which only counts, to size a buffer
// exactly before it is filled). Commas, colons and, in the pretty style, line
// breaks and indentation are inserted by the writer itself.
//
// Styles:
//  - compact: no white space anywhere, no line break at the end;
//  - pretty: every member or element on its own line, indented by two spaces per
//    level, "name": value with one space after the colon, an empty array "[]" and
//    an empty object "{}", no line break after the last "}" or "]".
// Strings are escaped exactly as serde_json does: \" \\ \b \f \n \r \t, every
// other byte below 0x20 as \u00XX with lower-case hex; "/" and everything from
// 0x7F up are written unescaped.
//
// Records are written through their codecs (`json::to_string`, json.hpp); use the
// writer directly only inside a codec.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvic::json {

enum class Style : std::uint8_t { compact, pretty };

// An output that only counts the bytes written.
struct CountingSink {
  std::size_t size = 0;
  void append(std::string_view s) noexcept { size += s.size(); }
  void push_back(char) noexcept { ++size; }
};

namespace detail {
// For each byte: 0 when written as it is, 'u' for \u00XX, else the escape letter.
constexpr auto make_escape_table() {
  struct Table {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[static_cast<unsigned char>('\b')] = 'b';
  t.v[static_cast<unsigned char>('\f')] = 'f';
  t.v[static_cast<unsigned char>('\n')] = 'n';
  t.v[static_cast<unsigned char>('\r')] = 'r';
  t.v[static_cast<unsigned char>('\t')] = 't';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}
inline constexpr auto kEscape = make_escape_table();

// Writes the shortest decimal text of a finite double (as `format_float`) into
// `buf` (at least 32 bytes) and returns its length.
std::size_t format_float_into(double v, char* buf) noexcept;
}  // namespace detail

template <class Out>
class Writer {
 public:
  explicit Writer(Out& out, Style style = Style::compact) : out_(out), style_(style) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Style style() const noexcept { return style_; }

  void null() {
    before_value();
    out_.append("null");
  }
  void boolean(bool b) {
    before_value();
    out_.append(b ? std::string_view("true") : std::string_view("false"));
  }
  void integer(std::int64_t v) { number_text(v); }
  void uinteger(std::uint64_t v) { number_text(v); }
  // A non-finite number is written as null, like serde_json does.
  void floating(double v) {
    before_value();
    if (v != v || v - v != 0) {
      out_.append("null");
      return;
    }
    char buf[32];
    out_.append(std::string_view(buf, detail::format_float_into(v, buf)));
  }
  void string(std::string_view s) {
    before_value();
    quoted(s);
  }

  void begin_array() { open(false); }
  void end_array() { close(']'); }
  void begin_object() { open(true); }
  void key(std::string_view name) {
    separator();
    quoted(name);
    out_.push_back(':');
    if (style_ == Style::pretty) out_.push_back(' ');
    after_key_ = true;
  }
  void end_object() { close('}'); }

 private:
  static constexpr char kObject = 1;
  static constexpr char kHasValue = 2;

  template <class N>
  void number_text(N v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
  }

  void quoted(std::string_view s) {
    out_.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char e = detail::kEscape.v[static_cast<unsigned char>(s[i])];
      if (e == 0) continue;
      if (i > run) out_.append(s.substr(run, i - run));
      run = i + 1;
      if (e == 'u') {
        static constexpr char hex[] = "0123456789abcdef";
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out_.append(std::string_view(esc, 6));
      } else {
        const char esc[2] = {'\\', e};
        out_.append(std::string_view(esc, 2));
      }
    }
    if (s.size() > run) out_.append(s.substr(run));
    out_.push_back('"');
  }

  void newline_indent(std::size_t depth) {
    out_.push_back('\n');
    for (std::size_t i = 0; i < depth; ++i) out_.append("  ");
  }

  // Before an element of an array or a key of an object.
  void separator() {
    if (stack_.empty()) return;
    char& top = stack_.back();
    if (top & kHasValue) out_.push_back(',');
    top |= kHasValue;
    if (style_ == Style::pretty) newline_indent(stack_.size());
  }

  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    separator();
  }

  void open(bool object) {
    before_value();
    out_.push_back(object ? '{' : '[');
    stack_.push_back(object ? kObject : 0);
  }

  void close(char bracket) {
    const bool had = (stack_.back() & kHasValue) != 0;
    stack_.pop_back();
    if (had && style_ == Style::pretty) newline_indent(stack_.size());
    out_.push_back(bracket);
  }

  Out& out_;
  Style style_;
  bool after_key_ = false;
  std::string stack_;  // one byte per open container: kObject | kHasValue
};

}  // namespace zorvic::json

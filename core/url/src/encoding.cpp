// Percent-encoding and decoding, and application/x-www-form-urlencoded.
#include <array>
#include <string>

#include "internal.hpp"
#include "zorvic/text.hpp"

namespace zorvic::url {
namespace detail {
namespace {

// Builds one lookup table per percent-encode set at compile time, then uses it to escape URL parts
// and form data. Decoding runs the other way, in one pass, and its bytes go through a UTF-8 repair
// before they are used as text. The form serialiser repairs, then escapes. The form parser splits
// first, then decodes and repairs each half.
constexpr std::string_view kExtra[] = {
    "",                   // C0Control
    " \"<>`",             // Fragment
    " \"#<>",             // Query
    " \"#<>'",            // SpecialQuery
    " \"#<>?^`{}",        // Path
    " \"#<>?^`{}/:;=@[\\]|",             // Userinfo
    " \"#<>?^`{}/:;=@[\\]|$%&+,!'()~",  // Form
};

using Table = std::array<std::array<bool, 256>, std::size(kExtra)>;

// Rows follow the order of EncodeSet, whose value is the row index, so the enum and kExtra must
// change together.
constexpr Table make_tables() {
  Table t{};
  for (std::size_t s = 0; s < t.size(); ++s) {
    // The shared base covers DEL and every byte from 0x80 up, so a multi-byte character is escaped
    // byte by byte.
    for (int c = 0; c < 256; ++c) t[s][c] = c < 0x20 || c > 0x7E;
    for (char c : kExtra[s]) t[s][static_cast<unsigned char>(c)] = true;
  }
  return t;
}

constexpr Table kTables = make_tables();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool in_encode_set(EncodeSet set, unsigned char c) noexcept { return kTables[static_cast<std::size_t>(set)][c]; }

void percent_encode_append(Text& out, std::string_view in, EncodeSet set) {
  const auto& table = kTables[static_cast<std::size_t>(set)];
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (table[c]) {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(escaped, 3);
    } else {
      out.push_back(ch);
    }
  }
}

// Setting bit 0x20 folds upper case onto lower case; "@" becomes 0x60 and "[" becomes 0x7B, both
// just outside the range.
bool is_ascii_alpha(unsigned char c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

Text percent_decode(std::string_view in) {
  Text out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the input, so a cut-off "%4" at the end is kept as it is.
    const int high = in[i] == '%' && i + 2 < in.size() ? text::hex_digit_value(in[i + 1]) : -1;
    const int low = high >= 0 ? text::hex_digit_value(in[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      // Skipping the digits keeps this to one pass: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

Text well_formed(std::string_view in) {
  if (text::is_valid_utf8(in)) return Text(in);
  std::string repaired = text::from_utf8_lossy(in);
  Text out(repaired);
  // The wipe has to follow the copy into `out`.
  wipe(repaired.data(), repaired.capacity());
  return out;
}

}  // namespace detail

std::string form_urlencoded_serialize(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  detail::Text out;
  auto append = [&](std::string_view part) {
    detail::Text scalars = detail::well_formed(part);
    std::size_t start = 0;
    // Running one step past the end flushes the last run. "a b+c" becomes "a+b%2Bc".
    for (std::size_t i = 0; i <= scalars.size(); ++i) {
      if (i == scalars.size() || scalars[i] == ' ') {
        detail::percent_encode_append(out, std::string_view(scalars).substr(start, i - start), detail::EncodeSet::form);
        if (i < scalars.size()) out.push_back('+');
        start = i + 1;
      }
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    append(pairs[i].first);
    out.push_back('=');
    append(pairs[i].second);
  }
  return std::string(out);
}

std::vector<FormPair> form_urlencoded_parse(std::string_view query) {
  std::vector<FormPair> pairs;
  auto decode = [](std::string_view part) {
    detail::Text plus_as_space(part);
    for (char& c : plus_as_space) {
      // Done before percent-decoding, so that "%2B" still yields a real plus sign.
      if (c == '+') c = ' ';
    }
    detail::Text bytes = detail::percent_decode(plus_as_space);
    detail::Text scalars = detail::well_formed(bytes);
    return SecretString(std::string_view(scalars));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" splits: "a=b=c" is "a" and "b=c", and a piece without one gets an empty
      // value.
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.push_back(FormPair{decode(name), decode(value)});
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace zorvic::url

/*
 * Converts bytes to Base64 text and back, in the standard alphabet with "=" padding or in the URL
 * alphabet without it. The public functions pick an alphabet or its reverse table, a padding mode
 * and a result type; encode_as and decode_as own the output and leave the bit work to encode_into
 * and decode_into. Decoding is strict: white space, missing or surplus padding and non-zero spare
 * bits in the last symbol are errors, so in each form a byte string has exactly one accepted text.
 */
#include "zorvic/base64.hpp"

#include <array>
#include <string>

namespace zorvic::base64 {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse of an alphabet, built at compile time: 'B' gives 1, a byte outside the alphabet -1. "="
// is outside too, so padding that was not stripped first counts as a bad symbol.
constexpr std::array<std::int8_t, 256> table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStdTable = table(kStd);
constexpr auto kUrlTable = table(kUrl);

template <class Out>
void encode_into(std::span<const std::uint8_t> in, const char* alphabet, bool pad, Out& out) {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E, which
    // gives 19, 22, 5, 46 and so "TWFu".
    std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    // One byte fills two symbols, the low four bits of the second being zero: "M" (0x4D) gives 19
    // and 16, so "TQ" or, padded, "TQ==".
    std::uint32_t n = std::uint32_t(in[i]) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) {
      out.push_back('=');
      out.push_back('=');
    }
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.push_back('=');
  }
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// The error for the first symbol of text[0, data_len) outside the alphabet.
DecodeError first_bad_symbol(std::string_view text, const std::array<std::int8_t, 256>& t, std::size_t data_len,
                             bool padded) {
  for (std::size_t i = 0; i < data_len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (t[c] < 0) {
      // "=" has its own message only in the padded form: there "T=Q=" ends as "Invalid padding",
      // while the URL form reports symbol 61 with its offset.
      if (c == '=' && padded) return DecodeError{"Invalid padding"};
      return DecodeError{invalid_symbol(c, i)};
    }
  }
  return DecodeError{"Invalid input length."};  // not reached: a bad symbol was seen
}

// Decodes `text` into `out`; padded selects the standard form with "=".
template <class Out>
Result<void, DecodeError> decode_into(std::string_view text, const std::array<std::int8_t, 256>& t, bool padded,
                                      Out& out) {
  const std::size_t len = text.size();
  std::size_t data_len = len;  // symbols that carry data
  if (padded) {
    if (len % 4 != 0) {
      // Point at a bad symbol first when there is one; the length fault is last.
      for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (t[c] < 0 && c != '=') return Err(DecodeError{invalid_symbol(c, i)});
      }
      return Err(DecodeError{"Invalid input length."});
    }
    while (data_len > 0 && text[data_len - 1] == '=' && len - data_len < 2) --data_len;
    // A third "=" (or one in the middle) is an invalid symbol below.
  } else if (len % 4 == 1) {
    for (std::size_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (t[c] < 0) return Err(DecodeError{invalid_symbol(c, i)});
    }
    return Err(DecodeError{"Invalid input length."});
  }
  // One pass decodes and checks at once; the first quad with a symbol outside
  // the alphabet sends the whole text to first_bad_symbol for the error.
  const std::size_t quads = data_len / 4;
  // The two extra bytes are room for the last partial group: a std::vector keeps its capacity when
  // the later resize shrinks it, so the push_back calls at the end need no new allocation. `to`
  // must be taken after this resize, as growing may move the buffer.
  out.resize(quads * 3 + 2);
  std::uint8_t* to = out.data();
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (std::size_t q = 0; q < quads; ++q, i += 4, to += 3) {
    const std::int32_t a = t[from[i]], b = t[from[i + 1]], c = t[from[i + 2]], d = t[from[i + 3]];
    // The table's -1 has every bit set, so the OR is negative as soon as one of the four values
    // is.
    if ((a | b | c | d) < 0) return Err(first_bad_symbol(text, t, data_len, padded));
    const std::uint32_t n =
        (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
    to[0] = static_cast<std::uint8_t>(n >> 16);
    to[1] = static_cast<std::uint8_t>(n >> 8);
    to[2] = static_cast<std::uint8_t>(n);
  }
  // The last two or three symbols are checked before the tail code below turns their values
  // unsigned, where a -1 would pass as a large number.
  for (std::size_t k = i; k < data_len; ++k) {
    if (t[from[k]] < 0) return Err(first_bad_symbol(text, t, data_len, padded));
  }
  out.resize(quads * 3);
  if (padded && data_len % 4 == 1) return Err(DecodeError{"Invalid padding"});
  std::size_t rest = data_len - i;
  if (rest == 2) {
    std::uint32_t a = t[static_cast<unsigned char>(text[i])];
    std::uint32_t b = t[static_cast<unsigned char>(text[i + 1])];
    // Two symbols carry 12 bits for one byte, so four are spare: "TQ==" has b = 16 and passes,
    // "TR==" has b = 17 and is refused; otherwise both would decode to "M".
    if (b & 0x0f) {
      return Err(DecodeError{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 1])) +
                             ", offset " + std::to_string(i + 1) + "."});
    }
    out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
  } else if (rest == 3) {
    std::uint32_t a = t[static_cast<unsigned char>(text[i])];
    std::uint32_t b = t[static_cast<unsigned char>(text[i + 1])];
    std::uint32_t c = t[static_cast<unsigned char>(text[i + 2])];
    if (c & 0x03) {
      return Err(DecodeError{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 2])) +
                             ", offset " + std::to_string(i + 2) + "."});
    }
    out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    out.push_back(static_cast<std::uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
  }
  return Ok();
}

template <class Out>
Out encode_as(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  Out out;
  // Rounds up to whole groups of three: 4 bytes reserve 8 symbols, exact with padding and at most
  // two too many without.
  out.reserve((bytes.size() + 2) / 3 * 4);
  encode_into(bytes, alphabet, pad, out);
  return out;
}

template <class Out>
Result<Out, DecodeError> decode_as(std::string_view text, const std::array<std::int8_t, 256>& t, bool padded) {
  Out out;
  // On failure `out` may hold part of the decoded bytes; the caller gets the error alone.
  auto r = decode_into(text, t, padded, out);
  if (!r) return Err(std::move(r).error());
  return out;
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encode_as<std::string>(bytes, kStd, true); }

SecretString encode_secret(std::span<const std::uint8_t> bytes) { return encode_as<SecretString>(bytes, kStd, true); }

Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  return decode_as<std::vector<std::uint8_t>>(text, kStdTable, true);
}

Result<SecretBytes, DecodeError> decode_secret(std::string_view text) {
  return decode_as<SecretBytes>(text, kStdTable, true);
}

std::string encode_url(std::span<const std::uint8_t> bytes) { return encode_as<std::string>(bytes, kUrl, false); }

Result<std::vector<std::uint8_t>, DecodeError> decode_url(std::string_view text) {
  return decode_as<std::vector<std::uint8_t>>(text, kUrlTable, false);
}

}  // namespace zorvic::base64

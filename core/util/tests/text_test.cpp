#include "zorvic/text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zorvic/secure.hpp"

namespace zorvic::text {
namespace {

std::string hex(std::string_view s) { return hex_lower(bytes_of(s)); }

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEndsAndNothingElse) {
  // Every White_Space code point, spelled out in UTF-8.
  const std::vector<std::string> white = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                          "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                          "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                          "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const auto& w : white) {
    EXPECT_EQ(trim(w + w + "a" + w + "b" + w + w), "a" + w + "b") << hex(w);
    EXPECT_EQ(trim(w), "") << hex(w);
  }
  // Look-alikes that are not White_Space stay.
  for (std::string keep : {"\u200B", "\uFEFF", "\u180E", "\u200D", "\u00AD"}) {
    EXPECT_EQ(trim(keep + "x" + keep), keep + "x" + keep) << hex(keep);
  }
}

TEST(Trim, GivesAViewIntoTheArgumentAndStopsAtIllFormedBytes) {
  std::string s = "  ab  ";
  std::string_view t = trim(s);
  EXPECT_EQ(t.data(), s.data() + 2);
  EXPECT_EQ(trim(""), "");
  // A stray continuation byte or a truncated sequence is not white space.
  EXPECT_EQ(trim(" \x80 x \xE3\x80 "), "\x80 x \xE3\x80");
  // U+3000 is E3 80 80: a cut-off copy of it must not be taken for it.
  EXPECT_EQ(trim("x\x80\x80"), "x\x80\x80");
}

TEST(ToLower, UsesTheFullRootLocaleMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Alice@Example.COM", "alice@example.com"},
      {"\u0130", "i\u0307"},                          // İ: one-to-many, not Turkish
      {"I", "i"},                                      // root locale: no dotless ı
      {"\u1E9E", "\u00DF"},                            // ẞ -> ß
      {"\u00C9MILE", "\u00E9mile"},                    // É
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
      {"\u03A3A", "\u03C3a"},                          // a sigma that is not final
      {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},    // Cyrillic
      {"\U00010400", "\U00010428"},                    // Deseret, outside the BMP
      {"ß", "ß"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(ToLower, CopiesIllFormedBytesThrough) {
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\xFF"
            "b");
}

TEST(CountScalars, CountsCodePointsNotBytes) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  EXPECT_EQ(count_scalars("\u00E9\u20AC\U0001F600"), 3u);  // 2 + 3 + 4 bytes
  EXPECT_EQ(count_scalars("e\u0301"), 2u);                 // a combining mark counts
  EXPECT_EQ(count_scalars(std::string(100, 'x') + "\u00E9"), 101u);
}

TEST(Utf8, ValidatesAndRepairsByMaximalSubparts) {
  // in -> lossy out (U+FFFD written as "?" below for readability).
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\u00E9\u20AC\U0001F600\U0010FFFF", "\u00E9\u20AC\U0001F600\U0010FFFF"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d"},
      {"\xC0\xAF", "??"},              // overlong, C0 never starts a sequence
      {"\xE0\x80\xAF", "???"},         // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", "???"},         // a surrogate: ED needs 80..9F next
      {"\xF4\x90\x80\x80", "????"},    // above U+10FFFF
      {"\xF5\x80", "??"},
      {"\xF0\x9F\x98", "?"},           // truncated at the end: one subpart
      {"\xF0\x9F\x98x", "?x"},
      {"\xE2\x82", "?"},
      {"\xFF\xFE", "??"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (auto& c : cases) {
    std::string want;
    for (char ch : c.out) want += ch == '?' ? std::string("\uFFFD") : std::string(1, ch);
    EXPECT_EQ(from_utf8_lossy(c.in), want) << hex(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), want == c.in) << hex(c.in);
    SecretString appended("x");  // the appending form, into a wiping text
    append_utf8_lossy(appended, c.in);
    EXPECT_EQ(appended.view(), "x" + want) << hex(c.in);
  }
}

TEST(TruncateChars, KeepsWholeCharactersOnly) {
  EXPECT_EQ(truncate_chars("\u00E9\u20AC\U0001F600z", 3), "\u00E9\u20AC\U0001F600");
  EXPECT_EQ(truncate_chars("\u00E9\u20AC\U0001F600z", 0), "");
  EXPECT_EQ(truncate_chars("e\u0301x", 2), "e\u0301");  // a combining mark is a character of its own
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("", 1), "");
}

// One step gives the code point of each sequence length, and for a fault the
// length of the part that one U+FFFD replaces.
TEST(Utf8, DecodesOneStepAtAPosition) {
  struct Case {
    std::string_view in;
    std::size_t at;
    Utf8Step want;
  } cases[] = {
      {"aA", 1, {U'A', 1, true}},          {"\u00e9", 0, {0xE9, 2, true}},
      {"x\u20ac", 1, {0x20AC, 3, true}},   {"\U0010FFFF", 0, {0x10FFFF, 4, true}},
      {"\xE2\x82", 0, {0, 2, false}},          // cut short after two bytes
      {"\xF0\x9F\x98 ", 0, {0, 3, false}},     // a fourth byte that does not continue
      {"\xED\xA0\x80", 0, {0, 1, false}},      // a surrogate
      {"\xE0\x80\x80", 0, {0, 1, false}},      // an overlong form
      {"\x80", 0, {0, 1, false}},
  };
  for (const auto& c : cases) {
    const Utf8Step got = decode_utf8_at(c.in, c.at);
    EXPECT_EQ(got.well_formed, c.want.well_formed) << hex(c.in);
    EXPECT_EQ(got.length, c.want.length) << hex(c.in);
    if (c.want.well_formed) { EXPECT_EQ(got.code_point, c.want.code_point) << hex(c.in); }
  }
}

// Random byte strings built from the bytes where decoders go wrong, checked
// against Node's WHATWG TextDecoder (replacement mode and fatal mode).
TEST(Utf8, AgreesWithNodesTextDecoderOnRandomBytes) {
  const unsigned char pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                                0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::mt19937 rng(12345);
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) {
      if (rng() % 4 == 0) s.push_back(static_cast<char>(rng() % 256));
      else s.push_back(static_cast<char>(pool[rng() % sizeof pool]));
    }
    inputs.push_back(s);
  }
  std::string dir = ::testing::TempDir();
  std::string in_path = dir + "/utf8_cases.txt";
  {
    std::ofstream f(in_path);
    for (auto& s : inputs) f << hex(s) << "\n";
  }
  std::string cmd =
      "node -e \"const fs=require('fs');"
      "const lines=fs.readFileSync(process.argv[1],'utf8').split('\\n');lines.pop();"
      "const lossy=new TextDecoder('utf-8');const strict=new TextDecoder('utf-8',{fatal:true});"
      "for(const l of lines){const b=Buffer.from(l,'hex');let ok=1;"
      "try{strict.decode(b)}catch(e){ok=0}"
      "console.log(Buffer.from(lossy.decode(b),'utf8').toString('hex')+' '+ok)}\" " +
      in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << "node failed";
  std::size_t pos = 0;
  for (auto& s : inputs) {
    std::size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    std::string expect_hex = line.substr(0, line.find(' '));
    bool expect_ok = line.back() == '1';
    ASSERT_EQ(hex(from_utf8_lossy(s)), expect_hex) << hex(s);
    ASSERT_EQ(is_valid_utf8(s), expect_ok) << hex(s);
  }
}

TEST(HexLower, WritesTwoLowerCaseDigitsPerByteWithLeadingZeros) {
  const std::uint8_t b[] = {0x00, 0x0a, 0xA0, 0xff, 0x5c};
  EXPECT_EQ(hex_lower(b), "000aa0ff5c");
  EXPECT_EQ(hex_lower({}), "");
}

// Both cases of letters count; the bytes just outside each range do not.
TEST(HexDigitValue, ReadsBothCasesAndRefusesTheNeighbours) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
      {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\xc3', -1},
  };
  for (auto [c, want] : cases) EXPECT_EQ(hex_digit_value(c), want) << c;
}

TEST(Nfc, ComposesAndLeavesComposedTextAlone) {
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfc("\u00E9"), "\u00E9");
  EXPECT_EQ(nfc("\u212B"), "\u00C5");             // Ångström sign -> Å (singleton)
  EXPECT_EQ(nfc("\u1100\u1161"), "\uAC00");       // Hangul jamo compose
  EXPECT_EQ(nfc("\uFB01"), "\uFB01");             // ﬁ: a compatibility form, kept by NFC
  EXPECT_EQ(nfc("a\u0323\u0307"), "\u1EA1\u0307");  // canonical order, then compose
  EXPECT_EQ(nfc("x\xFFy"), "x\uFFFDy");
}

}  // namespace
}  // namespace zorvic::text

/*
 * Checks that deflate_raw loses nothing: each sample text is compressed, inflated again by zlib in
 * raw mode and compared with the original. A second test requires a long listing to shrink below a
 * quarter of its size. The samples are built without outside input, the random ones from a fixed
 * seed, so a failure repeats on the next run.
 */
#include "zorvic/desktop/answer_deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace zorvic;
using namespace zorvic::desktop;

namespace {

// Raw DEFLATE inflated as the page's DecompressionStream("deflate-raw") does.
std::string inflate_raw(const SecretString& deflated) {
  z_stream z{};
  // Negative window bits select raw DEFLATE, with no zlib header or checksum, and 15 allows the
  // full 32 KiB window.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  std::vector<char> chunk(1 << 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int rc = Z_OK;
  // A truncated stream ends the loop too: inflate then returns Z_BUF_ERROR, and the check for
  // Z_STREAM_END fails.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
  inflateEnd(&z);
  return out;
}

std::string listing_like(std::size_t records) {
  std::string s = "[";
  for (std::size_t i = 0; i < records; ++i)
    s += "{\"id\":\"" + std::to_string(1000000 + i * 7919) + "\",\"name\":\"site" + std::to_string(i) +
         "\",\"username\":\"user" + std::to_string(i) + "@example.com\",\"is_owner\":true},";
  // Turns the last comma into the closing bracket. With zero records it would overwrite the
  // opening one and leave "]".
  s.back() = ']';
  return s;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace

TEST(AnswerDeflate, InflatesBackToEveryByte) {
  // A record takes 79 bytes at index 0 and 81 at index 10, so dividing the threshold by 80 gives a
  // listing of about that length.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"a NUL and bytes of every value", std::string("a\0b\xff\x80", 5)},
      {"a listing at the threshold", listing_like(kDeflateAnswersFrom / 80)},
      {"a listing of 5,000 records", listing_like(5000)},
      {"bytes that do not compress", random_bytes(300 * 1024)},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    const SecretString plain(text);
    auto deflated = deflate_raw(plain.bytes());
    ASSERT_TRUE(deflated.has_value());
    EXPECT_EQ(inflate_raw(*deflated), text);
  }
}

TEST(AnswerDeflate, ALongListingCrossesInAFractionOfItsBytes) {
  const std::string listing = listing_like(5000);
  auto deflated = deflate_raw(SecretString(listing).bytes());
  ASSERT_TRUE(deflated.has_value());
  EXPECT_LT(deflated->size() * 4, listing.size()) << deflated->size() << " of " << listing.size();
}

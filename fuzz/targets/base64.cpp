// Strict base64, both alphabets: whatever decodes is canonical, so encoding the
// bytes gives back the very text; the secret decoder agrees with the plain one.
#include <algorithm>
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/base64.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  auto plain = base64::decode(input);
  auto secret = base64::decode_secret(input);
  FUZZ_CHECK(plain.ok() == secret.ok());
  if (plain) {
    FUZZ_CHECK(base64::encode(*plain) == input);
    FUZZ_CHECK(secret->equals(*plain));
    FUZZ_CHECK(base64::encode_secret(*plain).view() == input);
  }
  if (auto url_safe = base64::decode_url(input)) FUZZ_CHECK(base64::encode_url(*url_safe) == input);
  // Any bytes: written, then read back.
  const auto bytes = fuzz::bytes(data, size);
  auto back = base64::decode(base64::encode(bytes));
  FUZZ_CHECK(back.ok() && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  auto back_url = base64::decode_url(base64::encode_url(bytes));
  FUZZ_CHECK(back_url.ok() && std::equal(back_url->begin(), back_url->end(), bytes.begin(), bytes.end()));
  return 0;
}

// The export-file opener, on any bytes as a picked file. The first byte picks
// what is read: odd, the whole file opened with a fixed passphrase (every
// well-formed envelope costs one Argon2id derivation, so the contents are
// reached mostly through the other half); even, the rest read as the file's
// decrypted contents, which must be written and read back equal.
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/json/json.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes(data + 1, size - 1);
  if (data[0] & 1) {
    const bool looks = export_file::looks_like_export(rest);
    auto opened = export_file::open("correct horse battery staple", rest);
    FUZZ_CHECK(!opened || looks);
    return 0;
  }
  auto contents = json::decode<ExportContents>(rest);
  if (!contents) return 0;
  std::string written;
  json::write(written, *contents);
  auto again = json::decode<ExportContents>(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *contents);
  return 0;
}

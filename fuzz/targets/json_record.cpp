// The JSON reader filling a server record: a vault listing's answer read from
// bytes and from the held value must agree, and a record that reads must be
// written and read back equal.
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/json/json.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Listing = std::vector<api::SecretView>;
  const auto input = fuzz::text(data, size);
  auto direct = json::decode_list<api::SecretView>(input);
  if (auto held = json::parse(input)) {
    auto via_value = json::from_value<Listing>(*held);
    FUZZ_CHECK(via_value.ok() == direct.ok());
    if (direct) FUZZ_CHECK(*via_value == *direct);
  } else {
    FUZZ_CHECK(!direct);
  }
  if (!direct) return 0;
  std::string written;
  json::write(written, *direct);
  auto again = json::decode_list<api::SecretView>(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *direct);
  return 0;
}

// The JSON reader on its own: any text read as one held value (in order and as
// the page's sorted form); whatever reads must be written and read back equal,
// and the written form must be a fixed point of writing.
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/json/json.hpp"

using namespace zorvic;

namespace {

void check_round_trip(const json::Value& parsed) {
  for (auto style : {json::Style::compact, json::Style::pretty}) {
    std::string written;
    json::write(written, parsed, style);
    auto again = json::parse(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == parsed);
    std::string rewritten;
    json::write(rewritten, *again, style);
    FUZZ_CHECK(rewritten == written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text(data, size);
  if (auto parsed = json::parse(input)) check_round_trip(*parsed);
  if (auto page = json::parse_page(input)) check_round_trip(*page);
  return 0;
}

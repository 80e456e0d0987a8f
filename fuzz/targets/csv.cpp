// The CSV reader of password exports, on any text as a picked file: it refuses
// only whole files (size, no password column, record count), and the rows it
// reads come out in source order, each a candidate or a problem.
#include <cstdint>

#include "fuzz_target.hpp"
#include "zorvic/client/importing/csv.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = client::importing::from_csv(fuzz::text(data, size));
  if (!parsed) return 0;
  std::uint64_t last = 0;
  for (const auto& c : parsed->candidates) {
    FUZZ_CHECK(c.row > last);
    last = c.row;
  }
  last = 0;
  for (const auto& p : parsed->problems) {
    FUZZ_CHECK(p.row > last);
    last = p.row;
  }
  return 0;
}

// RFC 3339 times: any text as a time; an instant that reads must be written
// in a form that reads back as the same instant (and writes the same again),
// and its calendar date must convert back to it.
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/rfc3339.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto t = rfc3339::parse(fuzz::text(data, size));
  if (!t) return 0;
  const std::string written = rfc3339::format(*t);
  auto again = rfc3339::parse(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *t);
  FUZZ_CHECK(rfc3339::format(*again) == written);
  auto back = rfc3339::from_utc(rfc3339::to_utc(*t));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *t);
  (void)t->to_system();  // saturates outside the system clock's range
  return 0;
}

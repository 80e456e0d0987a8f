// The JSON reader filling a server record: a vault listing's answer read from
// bytes and from the held value must agree, and a record that reads must be
// written and read back equal. (server_answer does the same for every record
// the client reads; this one keeps the listing's own seeds.)
#include <vector>

#include "fuzz_target.hpp"
#include "json_round_trip.hpp"
#include "zorvic/api/secrets.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::json_round_trip<std::vector<api::SecretView>>(fuzz::text(data, size));
  return 0;
}

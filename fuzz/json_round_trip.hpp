// The property every record read from outside JSON keeps: what reads from the
// bytes reads the same from the held value (and neither reads where the text
// is not JSON), and a record that reads is written and read back equal.
#pragma once

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::fuzz {

template <class T>
void json_round_trip(std::string_view input) {
  auto direct = json::decode<T>(input);
  if (auto held = json::parse(input)) {
    auto via_value = json::from_value<T>(*held);
    FUZZ_CHECK(via_value.ok() == direct.ok());
    if (direct) FUZZ_CHECK(*via_value == *direct);
  } else {
    FUZZ_CHECK(!direct);
  }
  if (!direct) return;
  std::string written;
  json::write(written, *direct);
  auto again = json::decode<T>(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *direct);
}

}  // namespace zorvic::fuzz

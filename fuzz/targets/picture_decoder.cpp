// The picture decoder and normaliser, on any bytes as a picked picture file:
// what it makes passes the stored-picture check, and is its own normal form.
#include "fuzz_target.hpp"
#include "zorvic/checks/project_icon.hpp"
#include "zorvic/client/project_icon/normalize.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto made = client::project_icon::normalize(fuzz::bytes(data, size));
  if (!made) return 0;
  FUZZ_CHECK(made->size() <= client::project_icon::kMaxOutputBytes);
  FUZZ_CHECK(project_icon::check_project_icon_png(*made));
  auto again = client::project_icon::normalize(*made);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *made);
  return 0;
}

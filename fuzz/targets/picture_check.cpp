// The stored-picture check, on any bytes as a picture the server sent: a
// picture it passes has an IHDR its own rule passes, with a side of 1 to 128.
#include "fuzz_target.hpp"
#include "zorvic/checks/project_icon.hpp"

using namespace zorvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto png = fuzz::bytes(data, size);
  (void)project_icon::check_ihdr(png);
  if (!project_icon::check_project_icon_png(png)) return 0;
  FUZZ_CHECK(png.size() <= project_icon::kMaxPngBytes);
  // Signature (8), the IHDR chunk's length and type (8), then its 13 bytes.
  const auto side = project_icon::check_ihdr(png.subspan(16, 13));
  FUZZ_CHECK(side.has_value() && *side >= 1 && *side <= project_icon::kMaxSide);
  return 0;
}

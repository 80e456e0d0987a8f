// An import read and prepared, waiting in the unlocked vault for the person to
// run it (`UnlockedVault::prepared_import`). It goes with the vault when the
// vault locks or the person signs out.
#pragma once

#include <cstdint>

namespace zorvic::client {

struct PreparedImport {
  // The ticket of the preparation that made it: the page's token for it.
  std::uint32_t ticket = 0;
  // The import's preparation adds the entries it read here.
};

}  // namespace zorvic::client

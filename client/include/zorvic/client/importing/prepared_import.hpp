// An import read and prepared, waiting in the unlocked vault for the person to
// run it (`UnlockedVault::prepared_import`). It goes with the vault when the
// vault locks or the person signs out; dropping it wipes every entry.
#pragma once

#include <cstdint>
#include <vector>

#include "zorvic/client/importing/candidates.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// How an entry stands against the vault and the file's earlier entries.
enum class Duplicate : std::uint8_t {
  New = 0,             // its duplicate key is neither in the vault nor earlier in the file
  InVault = 1,         // a readable vault secret has its key; no earlier entry does
  RepeatedInFile = 2,  // an earlier entry of the file has its key
};

struct PreparedEntry {
  importing::Candidate candidate;
  Duplicate duplicate = Duplicate::New;
};
using PreparedEntries = std::vector<PreparedEntry, WipingAllocator<PreparedEntry>>;

struct PreparedImport {
  // The ticket of the preparation that made it: the page's token for it.
  std::uint32_t ticket = 0;
  // Every candidate of the read, in file order, duplicates included: exactly
  // the entries of the preview.
  PreparedEntries entries;
};

}  // namespace zorvic::client

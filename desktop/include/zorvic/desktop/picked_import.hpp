// The file last chosen for import, remembered between the command that picks
// it and the commands that prepare and run the import. Tickets only move
// forward: of two overlapping picks, the one with the later ticket is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "zorvic/sync.hpp"

namespace zorvic::desktop {

class PickedImport {
 public:
  // Stores the pick when no ticket is stored or the stored one is smaller;
  // otherwise keeps what is stored and answers false.
  bool set_if_newer(std::uint32_t ticket, std::filesystem::path path);
  std::optional<std::filesystem::path> path() const;
  // Drops the path, keeps the ticket.
  void forget();

  // For tests: marks the mutex as if a holder had failed.
  void poison_for_test() { m_.set_poisoned(true); }

 private:
  struct Pick {
    std::optional<std::uint32_t> ticket;
    std::optional<std::filesystem::path> path;
  };
  // A poisoned lock is used as if it were not: the data is always whole here.
  mutable Mutex<Pick> m_;
};

}  // namespace zorvic::desktop

/*
 * Keeps the picked import path under a lock, together with the ticket of the pick it came from.
 */
#include "zorvic/desktop/picked_import.hpp"

namespace zorvic::desktop {

bool PickedImport::set_if_newer(std::uint32_t ticket, std::filesystem::path path) {
  auto g = m_.lock();
  // After ticket 5, another 5 or a late 4 changes nothing, while 6 replaces the path.
  if (g->ticket && *g->ticket >= ticket) return false;
  g->ticket = ticket;
  g->path = std::move(path);
  return true;
}

std::optional<std::filesystem::path> PickedImport::path() const {
  auto g = m_.lock();
  return g->path;
}

void PickedImport::forget() {
  auto g = m_.lock();
  // The ticket stays, so a late answer to an older pick cannot bring a path back.
  g->path.reset();
}

}  // namespace zorvic::desktop

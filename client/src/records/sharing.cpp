/*
 * Gives each key status kind its text; a value outside the three listed kinds reads as "new".
 */
#include "zorvic/client/records/sharing.hpp"

namespace zorvic::client {

std::string_view key_status_text(KeyStatus::Kind kind) noexcept {
  switch (kind) {
    case KeyStatus::Kind::new_: return "new";
    case KeyStatus::Kind::known: return "known";
    case KeyStatus::Kind::changed: return "changed";
  }
  return "new";
}

}  // namespace zorvic::client

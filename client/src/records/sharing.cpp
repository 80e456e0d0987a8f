#include "zorvic/client/records/sharing.hpp"

namespace zorvic::client {

std::string_view key_status_text(KeyStatus::Kind kind) noexcept {
  switch (kind) {
    case KeyStatus::Kind::New: return "new";
    case KeyStatus::Kind::Known: return "known";
    case KeyStatus::Kind::Changed: return "changed";
  }
  return "new";
}

}  // namespace zorvic::client

// The desktop's host operations for the client library, on top of the
// shell's clipboard and opener services. It lives in the client state, which
// the application's state manager holds: it reaches the application through
// a weak reference, so that the two do not keep each other alive. Once the
// application has gone, every operation fails with "the application has
// closed" (and it owns no clipboard value).
#pragma once

#include "zorvic/client/host/platform.hpp"
#include "zorvic/desktop/app_handle.hpp"

namespace zorvic::desktop {

class DesktopPlatform final : public client::Platform {
 public:
  explicit DesktopPlatform(const AppHandle& app) : app_(app.weak()) {}

  Result<void, std::string> open_url(std::string_view url) const override;
  Result<void, std::string> write_secret_to_clipboard(std::string_view value) const override;
  Result<SecretString, std::string> read_clipboard_text() const override;
  Result<void, std::string> clear_clipboard() const override;
  bool owns_clipboard() const override;

 private:
  AppHandle::Weak app_;
};

}  // namespace zorvic::desktop

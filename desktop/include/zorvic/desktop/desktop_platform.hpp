// The desktop's host operations for the client library, on top of the
// shell's clipboard and opener services.
#pragma once

#include "zorvic/client/platform.hpp"
#include "zorvic/desktop/app_handle.hpp"

namespace zorvic::desktop {

class DesktopPlatform final : public Platform {
 public:
  explicit DesktopPlatform(AppHandle app) : app_(std::move(app)) {}

  Result<void, std::string> open_url(std::string_view url) const override;
  Result<void, std::string> write_secret_to_clipboard(std::string_view value) const override;
  Result<SecretString, std::string> read_clipboard_text() const override;
  Result<void, std::string> clear_clipboard() const override;
  bool owns_clipboard() const override;

 private:
  AppHandle app_;
};

}  // namespace zorvic::desktop

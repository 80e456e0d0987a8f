#include "zorvic/desktop/desktop_platform.hpp"

namespace zorvic::desktop {

Result<void, std::string> DesktopPlatform::open_url(std::string_view url) const {
  return app_.opener().open(url);
}

Result<void, std::string> DesktopPlatform::write_secret_to_clipboard(std::string_view value) const {
  return app_.clipboard().write_concealed(value);
}

Result<SecretString, std::string> DesktopPlatform::read_clipboard_text() const {
  return app_.clipboard().read_text();
}

Result<void, std::string> DesktopPlatform::clear_clipboard() const {
  return app_.clipboard().clear();
}

bool DesktopPlatform::owns_clipboard() const { return app_.clipboard().owns_written_value(); }

}  // namespace zorvic::desktop

/*
 * Passes link and clipboard requests on to the application's own services. Only a weak reference
 * to the application is held, so each call locks it first and keeps it alive until the operation
 * returns. Once the application is gone, the calls that return a Result fail with a text.
 */
#include "zorvic/desktop/desktop_platform.hpp"

namespace zorvic::desktop {

namespace {

// Runs `op(AppHandle)` while the application exists; its failure text otherwise.
template <class Op>
auto with_app(const AppHandle::Weak& weak, Op op) -> decltype(op(std::declval<const AppHandle&>())) {
  auto app = weak.lock();
  if (!app) return Err(std::string("the application has closed"));
  return op(*app);
}

}  // namespace

Result<void, std::string> DesktopPlatform::open_url(std::string_view url) const {
  // The lambda runs before with_app returns, so capturing the view by reference does not outlast
  // the caller's text.
  return with_app(app_, [&](const AppHandle& app) { return app.opener().open(url); });
}

Result<void, std::string> DesktopPlatform::write_secret_to_clipboard(std::string_view value) const {
  return with_app(app_, [&](const AppHandle& app) { return app.clipboard().write_concealed(value); });
}

Result<SecretString, std::string> DesktopPlatform::read_clipboard_text() const {
  return with_app(app_, [](const AppHandle& app) { return app.clipboard().read_text(); });
}

Result<void, std::string> DesktopPlatform::clear_clipboard() const {
  return with_app(app_, [](const AppHandle& app) { return app.clipboard().clear(); });
}

bool DesktopPlatform::owns_clipboard() const {
  // There is no error text to return here, so a closed application simply counts as not owning the
  // clipboard.
  auto app = app_.lock();
  return app && app->clipboard().owns_written_value();
}

}  // namespace zorvic::desktop

/*
 * Opens a link with the desktop's default program for it, answering GIO's message on failure.
 */
#include <string>

#include "gtk_services.hpp"

namespace zorvic::desktop::gtk {

Result<void, std::string> GioOpener::open(std::string_view url) {
  // GIO needs a null-terminated string.
  std::string copy(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(copy.c_str(), nullptr, &error)) return Ok();
  std::string text = error ? error->message : "the link could not be opened";
  if (error) g_error_free(error);
  return Err(std::move(text));
}

}  // namespace zorvic::desktop::gtk

/*
 * Sends GLib's structured log messages to the program's own log, once route_glib_log has installed
 * write_to_log as the writer for the whole process.
 */
#include "zorvic/desktop/glib_log.hpp"

#include <glib.h>

#include <cstring>
#include <string>

namespace zorvic::desktop {
namespace {

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::string_view domain = "glib", message;
  for (gsize i = 0; i < n; ++i) {
    const GLogField& f = fields[i];
    if (!f.value) continue;
    // A negative length marks a null-terminated string; otherwise the length must be used, as no
    // terminator is promised.
    std::string_view value =
        f.length < 0 ? std::string_view(static_cast<const char*>(f.value))
                     : std::string_view(static_cast<const char*>(f.value), static_cast<std::size_t>(f.length));
    if (std::strcmp(f.key, "GLIB_DOMAIN") == 0) domain = value;
    if (std::strcmp(f.key, "MESSAGE") == 0) message = value;
  }
  log::write(glib_log_level(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

log::Level glib_log_level(int glib_flags) {
  // The flags are a bit mask tested from the most severe down: a fatal warning, 16 | 2 = 18, gives
  // warn.
  if (glib_flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
  if (glib_flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
  if (glib_flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
  return log::Level::debug;
}

void route_glib_log() { g_log_set_writer_func(write_to_log, nullptr, nullptr); }

}  // namespace zorvic::desktop

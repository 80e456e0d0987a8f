// Messages that GLib, GTK and WebKitGTK write through GLib's logging go to the
// program's own log output, under its filter, with the library's log domain
// as the target.
#pragma once

#include "zorvic/log.hpp"

namespace zorvic::desktop {

// The level of a GLib message (its GLogLevelFlags).
log::Level glib_log_level(int glib_flags);

// Installs the routing; once per process, before GTK starts.
void route_glib_log();

}  // namespace zorvic::desktop

// The page's files, answered at the application's own origin from the
// embedded table (assets.hpp).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "zorvic/desktop/context.hpp"

namespace zorvic::desktop {

// Registers the application's scheme with `web`, as a secure one, answering
// every request of its one host from `context`'s table.
void serve_page_files(WebKitWebContext* web, std::shared_ptr<const ApplicationContext> context);

}  // namespace zorvic::desktop

// The native side of the page's channel: each message of the invoke script
// (desktop/channel/invoke.js) read out of WebKit's JavaScript values
// (page_calls.hpp says in what order), its call handed to the command handler,
// and its answer packed (packed_bytes.hpp) and returned as the message's reply.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>

#include "zorvic/desktop/context.hpp"
#include "zorvic/desktop/page_calls.hpp"

namespace zorvic::desktop {

// The calls of the page in one view: how many wait for their answer, and how
// many have been answered. Main thread.
struct CallCount {
  int waiting = 0;
  std::uint64_t answered = 0;
};

// Answers the messages that the page in `view` sends on the channel of
// `content` (the view's own), through `dispatch`. The count is the view's.
std::shared_ptr<const CallCount> listen_on_channel(WebKitUserContentManager* content, WebKitWebView* view,
                                                   std::shared_ptr<const ApplicationContext> context,
                                                   CommandHandler dispatch);

}  // namespace zorvic::desktop

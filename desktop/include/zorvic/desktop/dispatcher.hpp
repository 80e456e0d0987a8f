// The command dispatcher: matches a call's name exactly against the wired
// commands, answers a synchronous command before it returns, and starts an
// asynchronous one as a task of the runtime that answers when it is done.
//
//   Dispatcher d(app, runtime, {.default_server = ZORVIC_DEFAULT_SERVER});
//   program.dispatch = [&d](CommandCall call) { return d.dispatch(std::move(call)); };
//
// The dispatcher keeps no state of its own; the given values (`AppState`,
// `PickedImport`) are looked up in the application handle's state manager
// for each call.
#pragma once

#include <memory>

#include "zorvic/desktop/app_handle.hpp"
#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/desktop/commands.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::desktop {

class Dispatcher {
 public:
  Dispatcher(AppHandle app, std::shared_ptr<Runtime> runtime, DispatchConfig config,
             CommandHandlers handlers = wired_commands());

  // True when the name is a wired command (the call is then answered, now or
  // by its task); false leaves the call to the shell, which answers
  // "Command {name} not found". Main thread.
  bool dispatch(CommandCall call) const;

 private:
  AppHandle app_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<const DispatchConfig> config_;
  CommandHandlers handlers_;
};

}  // namespace zorvic::desktop

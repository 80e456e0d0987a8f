#include "zorvic/desktop/dispatcher.hpp"

namespace zorvic::desktop {

Dispatcher::Dispatcher(AppHandle app, std::shared_ptr<Runtime> runtime, DispatchConfig config, CommandHandlers handlers)
    : app_(std::move(app)),
      runtime_(std::move(runtime)),
      config_(std::make_shared<const DispatchConfig>(std::move(config))),
      handlers_(std::move(handlers)) {}

bool Dispatcher::dispatch(CommandCall call) const {
  const CommandHandlers::Handler* handler = handlers_.find(call.name);
  if (!handler) return false;  // the call, and its arguments, go with `call`
  CommandContext context(*handler->name, std::move(call.args_json), app_, config_);
  if (handler->sync) {
    handler->sync(context).send(call.responder);
    return true;
  }
  // The task owns the call. When it ends without a reply of its own (it
  // threw, or the runtime stopped), the responder's last copy goes unanswered
  // and the page hears "Command {name} ended without an answer".
  runtime_->spawn(handler->async(std::move(context)), [responder = call.responder](TaskResult<Reply> reply) {
    if (reply) std::move(*reply).send(responder);
  });
  return true;
}

}  // namespace zorvic::desktop

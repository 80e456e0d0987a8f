/*
 * Keeps the function wired to each command name and hands it out by name. The overloads that take
 * a name accept it only when find_command_name knows it with the matching timing; an unknown,
 * mistimed or repeated name throws std::logic_error.
 */
#include "zorvic/desktop/command_handlers.hpp"

#include <stdexcept>
#include <string>

namespace zorvic::desktop {

void CommandHandlers::add(const Handler& handler) {
  // emplace leaves an existing entry as it was, so the first wiring survives the throw.
  if (!by_name_.emplace(handler.name->name, handler).second)
    throw std::logic_error("command " + std::string(handler.name->name) + " is wired twice");
}

void CommandHandlers::add(std::string_view name, SyncCommand command) {
  const CommandName* n = find_command_name(name);
  if (!n || n->timing != Timing::synchronous)
    throw std::logic_error(std::string(name) + " is not a synchronous command");
  add(Handler{n, command, nullptr});
}

void CommandHandlers::add(std::string_view name, AsyncCommand command) {
  const CommandName* n = find_command_name(name);
  if (!n || n->timing != Timing::asynchronous)
    throw std::logic_error(std::string(name) + " is not an asynchronous command");
  add(Handler{n, nullptr, command});
}

const CommandHandlers::Handler* CommandHandlers::find(std::string_view name) const noexcept {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

}  // namespace zorvic::desktop

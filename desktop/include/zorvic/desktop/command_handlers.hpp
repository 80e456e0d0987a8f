// The command handlers by name: each area registers its bodies here.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string_view>

#include "zorvic/desktop/command_context.hpp"
#include "zorvic/desktop/command_names.hpp"
#include "zorvic/desktop/reply.hpp"

namespace zorvic::desktop {

using SyncCommand = Reply (*)(CommandContext&);
using AsyncCommand = asio::awaitable<Reply> (*)(CommandContext);

// A name of the table without a handler is not wired: the dispatcher leaves it
// to the shell ("Command {name} not found").
class CommandHandlers {
 public:
  // The name must be one of the table's, of the same timing, added once; a
  // mistake here is a programming error and throws std::logic_error.
  void add(std::string_view name, SyncCommand command);
  void add(std::string_view name, AsyncCommand command);

  struct Handler {
    const CommandName* name = nullptr;
    SyncCommand sync = nullptr;
    AsyncCommand async = nullptr;
  };
  const Handler* find(std::string_view name) const noexcept;
  bool wired(std::string_view name) const noexcept { return find(name) != nullptr; }

 private:
  void add(const Handler& handler);
  std::map<std::string_view, Handler, std::less<>> by_name_;
};

}  // namespace zorvic::desktop

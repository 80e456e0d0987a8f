// The table of the page's 69 command names and whether each answers before
// the dispatcher returns (synchronous) or from a task of the runtime
// (asynchronous). Only a name of this table can be wired.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorvic::desktop {

enum class Timing : std::uint8_t { synchronous, asynchronous };

struct CommandName {
  std::string_view name;
  Timing timing;
};

inline constexpr std::size_t kCommandCount = 69;
extern const std::array<CommandName, kCommandCount> kCommandNames;

// The entry of exactly this name (case and blanks count), or null.
const CommandName* find_command_name(std::string_view name) noexcept;

}  // namespace zorvic::desktop

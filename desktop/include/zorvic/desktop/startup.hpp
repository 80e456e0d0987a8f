// Process start-up and ends: the failures that stop start-up, the context
// thread, and leaving the process without running any code at exit.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "zorvic/desktop/context.hpp"

namespace zorvic::desktop {

inline constexpr int kFailureStatus = 101;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Writes the message to standard error and ends the process with status 101.
[[noreturn]] void panic(std::string_view message);

// Flushes standard output and error and ends the process with `status`
// without running destructors or exit handlers (nothing of the program runs
// at exit; tasks still running are abandoned).
[[noreturn]] void exit_process(int status);

// Keeps the process's memory (keys, passphrases, decrypted secrets) out of
// reach of other processes of the same user and out of core files: the
// process is made non-dumpable (no core file, no ptrace attach, its /proc
// files private) and its core-file limit is 0. The first step of start-up.
void keep_memory_private() noexcept;

// Makes an exception that escapes on any thread end the process like a
// panic (status 101, its message on standard error).
void route_uncaught_exceptions_to_panic();

// Runs `build` on a thread of its own with a stack of `stack_bytes` and waits
// for it. A thread that cannot be started panics with "unable to create
// thread with 8MiB stack"; a build that throws writes one line to standard
// error and ends the process with status 101.
std::shared_ptr<const ApplicationContext> build_context_on_thread(std::function<ApplicationContext()> build,
                                                                  std::size_t stack_bytes = kContextStackBytes);

}  // namespace zorvic::desktop

// Crash reports: a kind and code locations, never a message or a value. They
// wait in "pending-crashes.json" (at most five) and travel with the next batch
// of usage events, only while the person has agreed to reports.
//
// The process's own crashes reach `crash_hook` from two places, both set up by
// `install_crash_hook`: a terminate handler put in front of the one in place
// (an exception nobody caught: a `Panic` records where it was thrown; other
// exceptions carry no location and make no report), and the runtime's
// task-failure hook (a task that ended by an exception records where it was
// spawned). Throw `Panic` (or call `panic`) for a broken invariant. The hook
// never waits for a lock and never touches the application state.
#pragma once

#include <exception>
#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorvic/checks/values.hpp"
#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/result.hpp"
#include "zorvic/sync.hpp"

namespace zorvic::client {

inline constexpr std::size_t kMaxPendingCrashes = 5;
inline constexpr std::size_t kMaxCrashFrames = 32;

// A broken invariant, with the source location where it was found.
class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::logic_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// What the hook knows of one crash.
struct CrashInfo {
  std::string file;  // the source file path; empty when unknown
  std::uint32_t line = 0;
};

// The code location of a crash: the folder holding the last "src" and the path
// below it (".../tools/src/net/send" -> "tools/src/net/send:88"), or the file
// name alone without a "src" or below a build output folder ("out", "target").
std::string crash_location(std::string_view file, std::uint32_t line);

// The first `limit` texts that are valid code locations; the rest are dropped.
std::vector<telemetry::Frame> collect_crash_frames(std::vector<std::string> texts, std::size_t limit = kMaxCrashFrames);

// An empty list when the file is missing; a strict reader (only "kind" and
// "frames"); unparseable contents are kind InvalidData.
Result<std::vector<CrashReport>, IoError> load_pending_crashes(const std::filesystem::path& path);
Result<void, IoError> save_pending_crashes(const std::filesystem::path& path, const std::vector<CrashReport>& reports);

// Appends a report unless five are pending (then it is dropped silently). An
// unreadable file counts as empty. Call under the crash-file lock.
Result<void, IoError> append_crash(const std::filesystem::path& path, CrashReport report);

// Removes the pending file under the crash-file lock; failures are logged.
void discard_pending_crashes(const std::filesystem::path& path);

// The first call in the process sets where the hook writes; every call sets
// whether it records.
void arm_crash_hook(bool on, const std::filesystem::path& path);

// Installs the terminate handler that runs `crash_hook` and then the handler
// that was in place, and the runtime's task-failure hook. Once per process;
// later calls do nothing.
void install_crash_hook();

// Records one crash while recording is on, when the crash-file lock is free
// at once. Never waits, never throws.
void crash_hook(const CrashInfo& info) noexcept;
// The hook for an exception that ends the program: a `Panic` gives its
// location; any other exception makes no report.
void crash_hook_for(std::exception_ptr error) noexcept;

namespace detail {
// The process-wide crash-file lock: every read, write and removal of the
// pending file takes it (used even when poisoned); the hook only tries it.
Mutex<std::monostate>& crash_file_lock() noexcept;
// Whether the hook records now, and where (none before the first arming).
bool crash_recording() noexcept;
const std::filesystem::path* crash_hook_path() noexcept;
}  // namespace detail

}  // namespace zorvic::client

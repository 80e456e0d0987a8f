/*
 * Turns native failures into crash reports kept in a local file. An exception that reaches
 * std::terminate, or a task the runtime reports as failed, leads to crash_hook, which shortens the
 * source path with crash_location and stores the report through append_crash. Until arm_crash_hook
 * has set the path and switched recording on, the hook writes nothing. append_crash loads, extends
 * and saves the whole list without taking crash_file_lock itself, so its callers hold that lock.
 */
#include "zorvic/client/reports/crash_reports.hpp"

#include <atomic>
#include <mutex>

#include "files/local_json.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {
namespace {

// Where the hook writes: set once per process, then read without a lock.
std::atomic<const std::filesystem::path*> g_crash_path{nullptr};
std::atomic<bool> g_recording{false};
std::once_flag g_hook_once;
std::terminate_handler g_previous_terminate = nullptr;

// Reports first, because the earlier handler normally does not return. The abort covers a missing
// handler or one that does return.
void terminate_with_report() {
  crash_hook_for(std::current_exception());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

namespace detail {
Mutex<std::monostate>& crash_file_lock() noexcept {
  static Mutex<std::monostate> lock;
  return lock;
}
bool crash_recording() noexcept { return g_recording.load(); }
const std::filesystem::path* crash_hook_path() noexcept { return g_crash_path.load(); }
}  // namespace detail

std::string crash_location(std::string_view file, std::uint32_t line) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= file.size(); ++i) {
    if (i == file.size() || file[i] == '/' || file[i] == '\\') {
      if (i > start) parts.push_back(file.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<std::string_view> kept;
  std::size_t src = parts.size();
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] == "src") {
      src = i;
      break;
    }
  }
  if (src != parts.size() && src > 0) {
    kept.assign(parts.begin() + static_cast<std::ptrdiff_t>(src - 1), parts.end());
  } else if (!parts.empty()) {
    kept.push_back(parts.back());
  }
  // Paths that run through an "out" or "target" directory shrink to the file name. The break is
  // required: the assignment replaces the vector this loop walks over.
  for (auto p : kept) {
    if (p == "out" || p == "target") {
      kept = {parts.back()};
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  out.push_back(':');
  out.append(std::to_string(line));
  return out;
}

// Rejected texts do not count towards the limit, so later valid ones still get in. The result is
// empty when none is valid.
std::vector<telemetry::Frame> collect_crash_frames(std::vector<std::string> texts, std::size_t limit) {
  std::vector<telemetry::Frame> out;
  for (auto& t : texts) {
    if (out.size() >= limit) break;
    auto frame = telemetry::Frame::try_from(std::move(t));
    if (frame) out.push_back(std::move(*frame));
  }
  return out;
}

Result<std::vector<CrashReport>, IoError> load_pending_crashes(const std::filesystem::path& path) {
  return detail::load_record(path, std::vector<CrashReport>());
}

Result<void, IoError> save_pending_crashes(const std::filesystem::path& path, const std::vector<CrashReport>& reports) {
  return detail::save_record(path, reports, std::chrono::system_clock::now());
}

Result<void, IoError> append_crash(const std::filesystem::path& path, CrashReport report) {
  auto loaded = load_pending_crashes(path);
  std::vector<CrashReport> reports = loaded ? std::move(*loaded) : std::vector<CrashReport>();
  // A full list keeps its older reports: the new one is dropped and the caller still gets Ok.
  if (reports.size() >= kMaxPendingCrashes) return Ok();
  reports.push_back(std::move(report));
  return save_pending_crashes(path, reports);
}

void discard_pending_crashes(const std::filesystem::path& path) {
  auto lock = detail::crash_file_lock().lock();
  if (auto r = atomic_file::remove_if_present(path); !r) {
    ZLOG_WARN("zorvic_client::telemetry", "could not remove crash reports that are not to be sent",
              {{"error", r.error().message}});
  }
}

void arm_crash_hook(bool on, const std::filesystem::path& path) {
  if (!g_crash_path.load()) {
    // The path lives for the rest of the process; only the first call sets it.
    auto* fresh = new std::filesystem::path(path);
    const std::filesystem::path* expected = nullptr;
    // Two first calls can both have seen null; the one that loses the exchange frees its own copy.
    if (!g_crash_path.compare_exchange_strong(expected, fresh)) delete fresh;
  }
  g_recording.store(on);
}

void install_crash_hook() {
  std::call_once(g_hook_once, [] {
    g_previous_terminate = std::set_terminate(terminate_with_report);
    // A task that ended by an exception: the runtime knows where it was
    // spawned, which names the native code that failed.
    set_task_failure_hook([](const TaskFailure& failure) {
      crash_hook(CrashInfo{failure.spawned_at.file_name(), failure.spawned_at.line()});
    });
  });
}

void crash_hook(const CrashInfo& info) noexcept {
  try {
    if (!g_recording.load() || info.file.empty()) return;
    auto frame = telemetry::Frame::try_from(crash_location(info.file, info.line));
    const std::filesystem::path* path = g_crash_path.load();
    if (!frame || !path) return;
    auto lock = detail::crash_file_lock().try_lock();
    if (!lock) return;  // a crash never waits for a lock
    // Asked again under the lock: set_choice switches recording off before it removes the file
    // under this same lock, so a report that passes here is either removed afterwards or still
    // wanted.
    if (!g_recording.load()) return;
    CrashReport report;
    report.kind = CrashKind::native_panic;
    report.frames.push_back(std::move(*frame));
    (void)append_crash(*path, std::move(report));
  } catch (...) {
    // Nothing may escape the hook.
  }
}

void crash_hook_for(std::exception_ptr error) noexcept {
  if (!error) return;
  try {
    // Rethrowing is how the type behind an exception_ptr is found; only a Panic carries its source
    // location.
    std::rethrow_exception(error);
  } catch (const Panic& p) { crash_hook(CrashInfo{p.where().file_name(), p.where().line()}); } catch (...) {
    // Without a known source location there is no report.
  }
}

}  // namespace zorvic::client

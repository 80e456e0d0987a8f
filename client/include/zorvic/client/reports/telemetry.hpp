// Usage reports: the person's choice and install id ("telemetry.json"), the
// bounded queue of usage events, when a batch is due, and its upload to the
// built-in default server (never with a session token). A failed upload is
// logged and dropped. Until the person answers, nothing is collected.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"
#include "zorvic/sync.hpp"

namespace zorvic::client {

inline constexpr std::size_t kMaxQueuedEvents = 100;
// A batch is due at this many queued events ...
inline constexpr std::size_t kBatchDueEvents = 20;
// ... or this long after the last batch was taken (or for the first event).
inline constexpr std::chrono::seconds kBatchInterval{60};
inline constexpr std::size_t kMaxCrashesPerBatch = 5;

// The record of "telemetry.json".
struct TelemetryFile {
  bool enabled = false;
  bool asked = false;
  std::optional<std::string> install_id;  // while reports are on
  friend bool operator==(const TelemetryFile&, const TelemetryFile&) = default;

  static constexpr auto json_schema() {
    using T = TelemetryFile;
    return json::record("TelemetryFile", json::field("enabled", &T::enabled, json::defaulted),
                        json::field("asked", &T::asked, json::defaulted),
                        json::field("install_id", &T::install_id, json::defaulted));
  }
};

Result<TelemetryFile, IoError> load_telemetry_file(const std::filesystem::path& path);
Result<void, IoError> save_telemetry_file(const std::filesystem::path& path, const TelemetryFile& file,
                                          WallTime now = std::chrono::system_clock::now());

// Start-up's rule for a loaded choice: reports stay on only with a valid
// install id (else off, id dropped); a choice that says off keeps its id.
TelemetryFile settle_telemetry_choice(TelemetryFile file);

// A new install id: 16 random bytes as 32 lower-case hexadecimal digits.
std::string new_install_id();

// The mutable state under the queue lock.
struct Queue {
  std::deque<UsageEvent> events;  // oldest first, at most 100
  std::optional<std::string> install_id;
  bool enabled = false;
  bool asked = false;
  std::optional<MonoTime> last_sent;  // when the last batch was taken
  bool sending = false;               // a batch is taken and its upload has not ended
};
using QueueHandle = std::shared_ptr<Mutex<Queue>>;

// True when reports are on under exactly this install id.
bool still_enabled_for(const QueueHandle& queue, std::string_view install_id);

// Held by an upload: resets `sending` when dropped, however the upload ended.
class SendingGuard {
 public:
  explicit SendingGuard(QueueHandle queue) : queue_(std::move(queue)) {}
  SendingGuard(SendingGuard&& o) noexcept = default;
  SendingGuard& operator=(SendingGuard&&) = delete;
  SendingGuard(const SendingGuard&) = delete;
  ~SendingGuard();
  const QueueHandle& queue() const noexcept { return queue_; }

 private:
  QueueHandle queue_;
};

// The usage-report part of AppState.
class Telemetry {
 public:
  // Telemetry::new: `file` is the settled choice, `telemetry_path` the path of
  // "telemetry.json"; crash reports live in "pending-crashes.json" beside it.
  // When reports are off, pending crash reports are discarded. Arms crash
  // recording with the choice.
  Telemetry(const TelemetryFile& file, std::filesystem::path telemetry_path, std::shared_ptr<const Clock> clock);
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // (enabled, asked)
  std::pair<bool, bool> choice() const;
  // Stores the person's answer. Turning on makes a new install id (unless on
  // and asked already) and discards pending crash reports; turning off clears
  // the id, the queue and the pending crash reports. A failed save leaves the
  // earlier choice in force.
  Result<void, IoError> set_choice(bool enabled);
  // Queues an event (dropped while reports are off); true when a send is due.
  bool push(UsageEvent event);
  // The queued events and up to five pending crash reports, taken out; none
  // while off, while sending, without an install id, or when both are empty.
  std::optional<Batch> take_batch();
  // Keeps a crash report while crash recording is on; otherwise drops it.
  Result<void, IoError> keep_crash(CrashReport report);

  const QueueHandle& queue() const noexcept { return queue_; }
  const std::filesystem::path& crash_path() const noexcept { return crash_path_; }
  bool crash_flag() const noexcept { return crash_flag_.load(); }

 private:
  std::filesystem::path telemetry_path_;
  std::filesystem::path crash_path_;
  QueueHandle queue_;
  std::atomic<bool> crash_flag_;
  std::shared_ptr<const Clock> clock_;
};

// Sends one batch to `server` + "/api/telemetry" without a token, unless
// reports were switched since it was taken. Failures are logged, never
// retried beyond the connection retry; the guard resets `sending` at the end.
asio::awaitable<void> upload_batch(std::string server, Batch batch, SendingGuard guard);

}  // namespace zorvic::client

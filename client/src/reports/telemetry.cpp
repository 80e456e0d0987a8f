/*
 * Keeps the user's choice about reports, a bounded queue of usage events and the pending crashes,
 * and uploads them in batches. push says when a batch is due, take_batch empties the queue and the
 * crash file and marks the queue as sending, and upload_batch sends the result while its guard
 * holds that mark. A batch that fails is dropped. Where both locks are held, the queue lock is
 * taken before the crash file lock; the opposite order could deadlock.
 */
#include "zorvic/client/reports/telemetry.hpp"

#include "files/local_json.hpp"
#include "zorvic/checks/values.hpp"
#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

Result<TelemetryFile, IoError> load_telemetry_file(const std::filesystem::path& path) {
  return detail::load_record(path, TelemetryFile{});
}

Result<void, IoError> save_telemetry_file(const std::filesystem::path& path, const TelemetryFile& file, WallTime now) {
  return detail::save_record(path, file, now);
}

TelemetryFile settle_telemetry_choice(TelemetryFile file) {
  // Reports cannot be on without a valid install id; such a file falls back to off, while its
  // asked flag stays as it was.
  if (file.enabled && !(file.install_id && telemetry::is_install_id(*file.install_id))) {
    file.enabled = false;
    file.install_id.reset();
  }
  return file;
}

std::string new_install_id() { return text::hex_lower(crypto::random_array<16>()); }

// Comparing the id matters as well as the flag: switching off and on again makes a new id, and a
// batch taken under the old one must not be sent.
bool still_enabled_for(const QueueHandle& queue, std::string_view install_id) {
  auto q = queue->lock();
  return q->enabled && q->install_id && *q->install_id == install_id;
}

SendingGuard::~SendingGuard() {
  if (!queue_) return;
  auto q = queue_->lock();
  q->sending = false;
}

Telemetry::Telemetry(const TelemetryFile& file, std::filesystem::path telemetry_path,
                     std::shared_ptr<const Clock> clock)
    : telemetry_path_(std::move(telemetry_path)),
      crash_path_(std::filesystem::path(telemetry_path_).replace_filename(kPendingCrashesFile)),
      queue_(std::make_shared<Mutex<Queue>>()),
      crash_flag_(file.enabled),
      clock_(clock ? std::move(clock) : system_clock()) {
  // Crashes left from an earlier run go before the hook is armed, so none survives a start with
  // reports off.
  if (!file.enabled) discard_pending_crashes(crash_path_);
  arm_crash_hook(file.enabled, crash_path_);
  auto q = queue_->lock();
  q->install_id = file.install_id;
  q->enabled = file.enabled;
  q->asked = file.asked;
}

std::pair<bool, bool> Telemetry::choice() const {
  auto q = queue_->lock();  // a poisoned queue lock is used anyway
  return {q->enabled, q->asked};
}

Result<void, IoError> Telemetry::set_choice(bool enabled) {
  std::optional<std::string> id;
  if (!enabled) {
    // Recording stops before the wait for the queue lock. Switching on works the other way round:
    // recording starts only after the choice is saved.
    crash_flag_.store(false);
    arm_crash_hook(false, crash_path_);
  }
  auto q = queue_->lock();
  if (enabled) {
    // Already on and already asked: the install id and the queued events stay.
    if (q->enabled && q->asked) return Ok();
    discard_pending_crashes(crash_path_);
    id = new_install_id();
  }
  TelemetryFile file{enabled, true, id};
  if (auto saved = save_telemetry_file(telemetry_path_, file, clock_->wall_now()); !saved) {
    // The choice was not saved, so the flags go back to what the queue still says.
    crash_flag_.store(q->enabled);
    arm_crash_hook(q->enabled, crash_path_);
    return saved;
  }
  q->install_id = std::move(id);
  q->enabled = enabled;
  q->asked = true;
  if (!enabled) {
    q->events.clear();
    // Waiting for this lock lets a crash write in progress finish, so its report is removed too.
    // If the removal fails, the caller gets the error although the choice is already saved as off.
    auto crash_lock = detail::crash_file_lock().lock();
    if (auto removed = atomic_file::remove_if_present(crash_path_); !removed) return removed;
  }
  crash_flag_.store(enabled);
  arm_crash_hook(enabled, crash_path_);
  return Ok();
}

bool Telemetry::push(UsageEvent event) {
  auto q = queue_->lock();
  if (!q->enabled) return false;
  // A full queue loses its oldest event to make room for the new one.
  if (q->events.size() >= kMaxQueuedEvents) q->events.pop_front();
  q->events.push_back(event);
  if (q->sending) return false;
  // The first event after a start is due at once, as nothing has been sent yet. Later a batch
  // waits for enough events or for the interval.
  if (q->events.size() >= kBatchDueEvents || !q->last_sent) return true;
  const MonoTime now = clock_->mono_now();
  return now >= *q->last_sent && now - *q->last_sent >= kBatchInterval;
}

std::optional<Batch> Telemetry::take_batch() {
  auto q = queue_->lock();
  if (!q->enabled || q->sending || !q->install_id) return std::nullopt;
  Batch batch;
  batch.install_id = *q->install_id;
  {
    auto crash_lock = detail::crash_file_lock().lock();
    auto pending = load_pending_crashes(crash_path_);
    // Removed before the upload and even when loading failed, so reports are not taken twice.
    // Those beyond kMaxCrashesPerBatch are lost with the file.
    if (auto removed = atomic_file::remove_if_present(crash_path_); !removed) {
      ZLOG_WARN("zorvic_client::telemetry", "could not remove the pending crash reports",
                {{"error", removed.error().message}});
    }
    if (pending) {
      auto& reports = *pending;
      if (reports.size() > kMaxCrashesPerBatch) reports.resize(kMaxCrashesPerBatch);
      batch.crashes = std::move(reports);
    }
  }
  batch.events.assign(q->events.begin(), q->events.end());
  q->events.clear();
  // Leaving before sending is set matters: no guard is made for an empty result, so nothing would
  // clear it.
  if (batch.events.empty() && batch.crashes.empty()) return std::nullopt;
  q->sending = true;
  // Counted from taking the batch, not from a successful upload, so a failure also starts a new
  // interval.
  q->last_sent = clock_->mono_now();
  return batch;
}

Result<void, IoError> Telemetry::keep_crash(CrashReport report) {
  auto crash_lock = detail::crash_file_lock().lock();
  // Read under the file lock, so a crash cannot be added after set_choice has switched off and
  // removed the file.
  if (!crash_flag_.load()) return Ok();
  return append_crash(crash_path_, std::move(report));
}

asio::awaitable<void> upload_batch(std::string server, Batch batch, SendingGuard guard) {
  SendingGuard held = std::move(guard);  // ends with this task, however it ends
  if (!still_enabled_for(held.queue(), batch.install_id)) co_return;
  // Counted now because the batch is moved away before the warning needs the number.
  const std::size_t events = batch.events.size();
  std::string error;
  auto api = ApiClient::create(server);
  if (!api) {
    error = api.error().to_string();
  } else {
    auto sent = co_await api->send_telemetry(std::move(batch));
    if (!sent) error = sent.error().to_string();
  }
  if (!error.empty()) {
    ZLOG_WARN("zorvic_client", "could not send usage reports; dropping them", {{"error", error}, {"events", events}});
  }
}

}  // namespace zorvic::client

/*
 * Connects the app's commands to its telemetry state. An event is queued first; when push says a
 * batch is due and a runtime is running, the batch is taken and its upload spawned. File errors
 * from the other commands come back as storage errors.
 */
#include "zorvic/client/reports/report_commands.hpp"

#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {

void record(AppState& state, UsageEvent event) {
  if (!state.telemetry.push(event)) return;
  Runtime* runtime = Runtime::current();
  if (!runtime) return;  // the events stay queued; the next push decides again
  auto batch = state.telemetry.take_batch();
  if (!batch) return;
  // The guard travels with the task and clears the sending mark that take_batch set, so the next
  // batch can go out.
  runtime->spawn(upload_batch(state.default_server, std::move(*batch), SendingGuard(state.telemetry.queue())));
}

Result<void, CommandError> set_telemetry(AppState& state, bool enabled) {
  if (auto r = state.telemetry.set_choice(enabled); !r) {
    return Err(
        CommandError::with_code(ErrorCode::storage, "could not save your choice about reports: " + r.error().message));
  }
  return Ok();
}

Result<void, CommandError> record_crash(AppState& state, CrashKind kind, std::vector<std::string> frames) {
  // With reports off the frames are not even checked, and the caller gets Ok.
  if (!state.telemetry.choice().first) return Ok();
  CrashReport report;
  report.kind = kind;
  report.frames = collect_crash_frames(std::move(frames), kMaxCrashFrames);
  if (report.frames.empty()) {
    return Err(CommandError::with_code(ErrorCode::invalid, "a crash report needs at least one code location"));
  }
  if (auto r = state.telemetry.keep_crash(std::move(report)); !r) {
    return Err(CommandError::with_code(ErrorCode::storage, "could not keep the crash report: " + r.error().message));
  }
  return Ok();
}

}  // namespace zorvic::client

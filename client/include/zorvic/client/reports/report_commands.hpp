// The three ways the rest of the program reaches the usage and crash
// reports: queue an event (and start its upload when a batch is due), store
// the person's answer, keep a crash report the page sends.
#pragma once

#include <string>
#include <vector>

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/reports/usage_report.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// Call after an operation succeeded, from a task of the runtime: the upload of
// a due batch starts as a task of the runtime of the calling thread. Off the
// runtime's threads the events stay queued until the next push.
void record(AppState& state, UsageEvent event);

// "set_telemetry": on a failed save, code "storage" with
// "could not save your choice about reports: " and the error.
Result<void, CommandError> set_telemetry(AppState& state, bool enabled);

// "record_crash": drops the texts while reports are off; keeps the first 32
// valid code locations; none valid: code "invalid".
Result<void, CommandError> record_crash(AppState& state, CrashKind kind, std::vector<std::string> frames);

}  // namespace zorvic::client

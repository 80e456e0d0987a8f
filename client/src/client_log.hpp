// Log lines of the client library: one event with a target, a message and
// named fields. Private to the library.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zorvic::client::detail {

using Field = std::pair<std::string_view, std::string_view>;

void log_warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void log_info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});
void log_error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline constexpr std::string_view kTarget = "zorvic_client";
inline constexpr std::string_view kTelemetryTarget = "zorvic_client::telemetry";

}  // namespace zorvic::client::detail

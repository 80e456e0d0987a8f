/*
 * Formats each log event as a single text line on standard output; the three public functions
 * differ only in the level word they pass to emit.
 */
#include "client_log.hpp"

#include <cstdio>
#include <string>

namespace zorvic::client::detail {
namespace {
void emit(const char* level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  std::string line;
  // A warning with one field reads `WARN zorvic_client: message error=text`.
  line.append(level).append(" ").append(target).append(": ").append(message);
  for (const auto& [k, v] : fields) line.append(" ").append(k).append("=").append(v);
  line.push_back('\n');
  // The finished line goes out in one call, so lines from several threads do not mix within stdio.
  std::fwrite(line.data(), 1, line.size(), stdout);
}
}  // namespace

void log_warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit("WARN", target, message, fields);
}
void log_info(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit("INFO", target, message, fields);
}
void log_error(std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  emit("ERROR", target, message, fields);
}

}  // namespace zorvic::client::detail

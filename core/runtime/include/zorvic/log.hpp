// Log lines: one line per event on standard output with the time, the level,
// the target (the emitting part of the program), the message and named fields.
//
//   ZLOG_INFO("zorvic::session", "vault locked", {{"reason", "idle"}});
//   ZLOG_WARN("zorvic_client", "could not send usage reports; dropping them",
//             {{"error", error.text()}, {"events", batch.events.size()}});
//   ZLOG_DEBUG("zorvic_client::oauth_listener", "ignoring a sign-in redirect for a different attempt");
//
// prints
//
//   2026-12-16T05:17:10.123456Z  INFO zorvic::session: vault locked reason="idle"
//
// Time is UTC with microseconds. Text values are quoted; numbers and booleans
// are not. Control characters in the message and in values are escaped (\n,
// \r, \t, \u{1b}, \u{2028}; in quoted values also \" and \\), and bytes that
// are not UTF-8 show as U+FFFD, so one event always stays on one line and
// cannot drive the terminal.
//
// NOTHING SECRET IS LOGGED: no key, passphrase, token, device secret,
// decrypted payload or its JSON, clipboard value. A field value is a plain
// string, integer, floating-point number or boolean; passing a SecretString
// or SecretBytes does not compile, and code must never pass their view(),
// c_str() or data() either.
//
// Filter: the variable ZORVIC_LOG holds comma-separated directives: a bare
// level ("debug") sets the default; "target=level" sets the level of a target
// and of every target below it ("zorvic_client=debug" also covers
// "zorvic_client::telemetry"; the longest matching target wins); a bare target
// ("zorvic_client") means every level of that target. Levels are trace, debug,
// info, warn, error and off, in any letter case. Without a bare level the
// default is info. An absent or empty variable, or one with any directive that
// does not parse, gives the plain filter "info".
//
// Colour (ANSI) is on unless NO_COLOR is set to a non-empty value.
//
// The application installs the destination once at start-up:
//
//   if (auto r = zorvic::log::install_from_environment(); !r) { /* exit 101 */ }
//
// Before anything is installed, events are dropped. Tests read what was logged
// with ScopedCapture (below).
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zorvic/clock.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::log {

// Event levels, least severe first. `off` appears only in filters.
enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

// "TRACE", "DEBUG", " INFO", " WARN", "ERROR" (five columns, right-aligned).
std::string_view level_label(Level level) noexcept;

// The value of one field.
class Value {
 public:
  using Storage = std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool>;

  Value(std::string_view s) noexcept : v_(s) {}
  Value(const char* s) noexcept : v_(s ? std::string_view(s) : std::string_view()) {}
  Value(const std::string& s) noexcept : v_(std::string_view(s)) {}
  template <std::signed_integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, signed char>)
  Value(I i) noexcept : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool> && !std::same_as<U, unsigned char> && !std::same_as<U, char8_t> &&
             !std::same_as<U, char16_t> && !std::same_as<U, char32_t>)
  Value(U u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
  template <std::floating_point F>
  Value(F f) noexcept : v_(static_cast<double>(f)) {}
  Value(bool b) noexcept : v_(b) {}

  // Secrets are never logged.
  Value(const SecretString&) = delete;
  Value(const SecretBytes&) = delete;
  template <std::size_t N>
  Value(const SecretArray<N>&) = delete;

  const Storage& get() const noexcept { return v_; }
  // The value as it appears in a line: text quoted and escaped, numbers and
  // booleans as they are.
  std::string render() const;
  // The value's plain text: text unescaped and unquoted, numbers as in render().
  std::string text() const;

 private:
  Storage v_;
};

struct Field {
  std::string_view key;
  Value value;
};
using Fields = std::initializer_list<Field>;

// Which events pass: a default level and per-target levels.
class Filter {
 public:
  // Everything at info and above.
  Filter() = default;
  // Every event at `level` and above, whatever its target.
  explicit Filter(Level level) : default_(level) {}

  // Parses directives (see the top of this file). An error names the first
  // directive that does not parse.
  static Result<Filter, std::string> parse(std::string_view directives);
  // The filter from the variable's value: absent, empty or unparseable -> info.
  static Filter from_variable(std::optional<std::string_view> value);

  bool enabled(Level level, std::string_view target) const noexcept;
  Level level_for(std::string_view target) const noexcept;
  Level default_level() const noexcept { return default_; }

 private:
  Level default_ = Level::info;
  std::vector<std::pair<std::string, Level>> targets_;
};

// The name of the filter variable.
inline constexpr const char* kFilterVariable = "ZORVIC_LOG";

// Colour from the value of NO_COLOR (none when the variable is not set): off
// only for a non-empty value that is valid UTF-8 text; absent, empty or not
// text leaves colour on.
bool colour_enabled(std::optional<std::string_view> no_color) noexcept;

// Receives each formatted line, '\n' included.
using Sink = std::function<void(std::string_view line)>;

struct Config {
  Filter filter;
  bool colour = true;
  Sink sink;                           // empty: standard output
  std::shared_ptr<const Clock> clock;  // null: the system clock
};

// The configuration of the application from its environment values (passed in
// so that the rule can be tested; the application reads the real environment
// once, in install_from_environment).
Config config_from_environment(std::optional<std::string_view> no_color,
                               std::optional<std::string_view> filter_variable);

// One whole line, '\n' included.
std::string format_line(WallTime time, Level level, std::string_view target, std::string_view message, Fields fields,
                        bool colour);

// A destination: filter, format, write. Lines of concurrent events never mix.
class Logger {
 public:
  explicit Logger(Config config);
  bool enabled(Level level, std::string_view target) const noexcept { return config_.filter.enabled(level, target); }
  void write(Level level, std::string_view target, std::string_view message, Fields fields) const;

 private:
  Config config_;
  mutable std::mutex write_mu_;
};

// Installs the process's destination. Fails (nothing changes) when one is
// installed already.
Result<void, std::string> install(Config config);
// install(config_from_environment(getenv("NO_COLOR"), getenv("ZORVIC_LOG"))).
Result<void, std::string> install_from_environment();

// Whether an event would be written anywhere (the installed destination, or
// an active capture).
bool enabled(Level level, std::string_view target) noexcept;
// Writes one event (checks the filter itself). Never throws.
void write(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept;

inline void trace(std::string_view t, std::string_view m, Fields f = {}) noexcept { write(Level::trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) noexcept { write(Level::debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) noexcept { write(Level::info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) noexcept { write(Level::warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) noexcept { write(Level::error, t, m, f); }

// One event as a capture keeps it; field values as Value::text().
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  // The text of the first field named `key`, if any.
  std::optional<std::string> field(std::string_view key) const;
};

// For tests: while alive, every event of every level goes to this capture
// instead of the installed destination (the innermost capture when nested).
class ScopedCapture {
 public:
  ScopedCapture();
  ~ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  // The events with this message, in order.
  std::vector<CapturedEvent> with_message(std::string_view message) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorvic::log

// The call-site forms: the fields (optional) are a braced list of
// {"key", value} pairs. The values are evaluated only when the event passes
// the filter; the target may be evaluated twice.
#define ZLOG_EVENT_(level, target, message, ...)                               \
  do {                                                                         \
    if (::zorvic::log::enabled(level, target))                                 \
      ::zorvic::log::write(level, target, message __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define ZLOG_TRACE(target, message, ...) \
  ZLOG_EVENT_(::zorvic::log::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_DEBUG(target, message, ...) \
  ZLOG_EVENT_(::zorvic::log::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_INFO(target, message, ...) \
  ZLOG_EVENT_(::zorvic::log::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_WARN(target, message, ...) \
  ZLOG_EVENT_(::zorvic::log::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_ERROR(target, message, ...) \
  ZLOG_EVENT_(::zorvic::log::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)

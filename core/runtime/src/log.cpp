/*
 * Formats log events as single text lines and decides by level and target which ones are kept. An
 * event given to write() goes to the newest live ScopedCapture if there is one, unfiltered;
 * otherwise the installed Logger checks its Filter, formats the line and hands it to its sink.
 * Both destinations sit in one process-wide Global, whose mutex is held just long enough to pick
 * one. Until install() has succeeded, and with no capture live, events are dropped. Targets,
 * messages, keys and string values are escaped when a line is formatted, so one event stays on one
 * line.
 */
#include "zorvic/log.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "zorvic/text.hpp"

namespace zorvic::log {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) noexcept {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
    case Level::off: break;
  }
  return "";
}

void append_hex_escape(std::string& out, std::uint32_t code_point) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code_point, 16);
  (void)ec;
  out.append("\\u{").append(digits, end).push_back('}');
}

// Appends `s` with every character that could break the line or drive a
// terminal escaped. `quoted` also escapes the quote and the backslash, so that
// a quoted value reads back unambiguously.
void append_escaped(std::string& out, std::string_view s, bool quoted) {
  std::string repaired;
  // The decoding below reads continuation bytes without bounds checks, so invalid input is first
  // replaced by a repaired copy. repaired is declared outside this block because s points into it
  // for the rest of the function.
  if (!text::is_valid_utf8(s)) {
    repaired = text::from_utf8_lossy(s);
    s = repaired;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '\n': out.append("\\n"); continue;
        case '\r': out.append("\\r"); continue;
        case '\t': out.append("\\t"); continue;
        case '"':
          if (quoted) out.append("\\\"");
          else out.push_back('"');
          continue;
        case '\\':
          if (quoted) out.append("\\\\");
          else out.push_back('\\');
          continue;
        default:
          if (b < 0x20 || b == 0x7f) append_hex_escape(out, b);
          else out.push_back(static_cast<char>(b));
          continue;
      }
    }
    // Well-formed UTF-8 from here on: the lead byte gives the length.
    const std::size_t len = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    const std::string_view seq = s.substr(i, len);
    const auto b1 = static_cast<unsigned char>(seq[1]);
    if (len == 2 && b == 0xc2 && b1 < 0xa0) {
      append_hex_escape(out, b1);  // C1 controls U+0080..U+009F
    } else if (len == 3 && b == 0xe2 && b1 == 0x80 &&
               (static_cast<unsigned char>(seq[2]) == 0xa8 || static_cast<unsigned char>(seq[2]) == 0xa9)) {
      append_hex_escape(out, static_cast<unsigned char>(seq[2]) == 0xa8 ? 0x2028 : 0x2029);
    } else {
      out.append(seq);
    }
    // The loop's own ++i covers the last byte: a 3-byte sequence at i = 5 adds 2 here and the loop
    // resumes at 8.
    i += len - 1;
  }
}

template <class N>
void append_number(std::string& out, N n) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;
  out.append(buf, end);
}

// rendered selects the form for a log line, where strings are quoted and escaped; without it
// strings are appended raw, as captures store them. Numbers and bools look the same either way.
void append_value(std::string& out, const Value::Storage& v, bool rendered) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::string_view>) {
          if (rendered) {
            out.push_back('"');
            append_escaped(out, x, true);
            out.push_back('"');
          } else {
            out.append(x);
          }
        } else if constexpr (std::is_same_v<X, bool>) {
          out.append(x ? "true" : "false");
        } else {
          append_number(out, x);
        }
      },
      v);
}

void append_two(std::string& out, unsigned n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

// 2026-12-16T05:17:10.123456Z
void append_time(std::string& out, WallTime t) {
  using namespace std::chrono;
  // Rounding down keeps times before 1970 right: one microsecond before the epoch falls on day -1
  // with in_day at 23:59:59.999999, where truncating to days would leave a negative time of day.
  const auto us = floor<microseconds>(t.time_since_epoch());
  const auto days_since = floor<days>(us);
  const year_month_day ymd{sys_days(days_since)};
  const auto in_day = us - days_since;
  const auto h = duration_cast<hours>(in_day);
  const auto m = duration_cast<minutes>(in_day - h);
  const auto s = duration_cast<seconds>(in_day - h - m);
  const auto frac = (in_day - h - m - s).count();

  const int y = static_cast<int>(ymd.year());
  if (y >= 0 && y <= 9999) {
    char buf[4] = {static_cast<char>('0' + y / 1000), static_cast<char>('0' + y / 100 % 10),
                   static_cast<char>('0' + y / 10 % 10), static_cast<char>('0' + y % 10)};
    out.append(buf, 4);
  } else {
    append_number(out, y);
  }
  out.push_back('-');
  append_two(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  append_two(out, static_cast<unsigned>(ymd.day()));
  out.push_back('T');
  append_two(out, static_cast<unsigned>(h.count()));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(m.count()));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(s.count()));
  out.push_back('.');
  char digits[6];
  auto f = static_cast<unsigned long>(frac);
  // Filled from the right so that leading zeros appear: 42 microseconds gives 000042.
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  out.append(digits, 6);
  out.push_back('Z');
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<Level> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {{"trace", Level::trace}, {"debug", Level::debug},
                                                                  {"info", Level::info},   {"warn", Level::warn},
                                                                  {"error", Level::error}, {"off", Level::off}};
  for (const auto& [name, level] : kNames) {
    if (s.size() == name.size() && std::equal(s.begin(), s.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        }))
      return level;
  }
  return std::nullopt;
}

bool is_target(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// `target` is `directive` or lies below it ("a::b" is below "a").
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  // A shared prefix is not enough: "net" matches "net" and "net::tcp", but for "network" rest is
  // "work", which is refused.
  const std::string_view rest = target.substr(directive.size());
  return rest.empty() || rest.starts_with("::");
}

struct Global {
  std::mutex mu;
  std::shared_ptr<const Logger> installed;
  std::vector<std::shared_ptr<ScopedCapture::State>> captures;
};

// Never destroyed, so that events logged while the process exits are safe.
Global& global() {
  static Global* g = new Global;
  return *g;
}

void write_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed after each line so that it shows at once even when stdout is a pipe or a file, which
  // stdio buffers in blocks.
  std::fflush(stdout);
}

}  // namespace

struct ScopedCapture::State {
  std::mutex mu;
  std::vector<CapturedEvent> events;
};

std::string_view level_label(Level level) noexcept {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return " INFO";
    case Level::warn: return " WARN";
    case Level::error: return "ERROR";
    case Level::off: break;
  }
  return "  OFF";
}

std::string Value::render() const {
  std::string out;
  append_value(out, v_, true);
  return out;
}

std::string Value::text() const {
  std::string out;
  append_value(out, v_, false);
  return out;
}

// Reads a comma-separated list. "info,net=debug,db" sets the default level to info, net to debug
// and db to trace, since a bare name that is not a level counts as a target at trace. Empty
// entries are skipped, and the first bad entry fails the whole parse.
Result<Filter, std::string> Filter::parse(std::string_view directives) {
  Filter f;
  std::string_view rest = directives;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view raw = rest.substr(0, comma);
    const std::string_view item = trim_ascii(raw);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          f.default_ = *level;
        } else if (is_target(item)) {
          f.targets_.emplace_back(std::string(item), Level::trace);
        } else {
          return Err("invalid log directive \"" + std::string(item) + "\"");
        }
      } else {
        const std::string_view target = trim_ascii(item.substr(0, eq));
        const auto level = parse_level(trim_ascii(item.substr(eq + 1)));
        if (!is_target(target) || !level) return Err("invalid log directive \"" + std::string(item) + "\"");
        f.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return f;
}

// One bad directive discards the variable as a whole: the result is the default Filter, with no
// error reported, and not the directives that did parse.
Filter Filter::from_variable(std::optional<std::string_view> value) {
  if (!value) return Filter();
  auto parsed = parse(*value);
  if (!parsed) return Filter();
  return std::move(*parsed);
}

// The longest matching target decides, whatever the order of the directives: with a=info and
// a::b=debug, a::b::c gets debug and a::c gets info. Because of the >=, the later of two equal
// targets wins. With no match the default level applies.
Level Filter::level_for(std::string_view target) const noexcept {
  Level level = default_;
  std::size_t best = 0;
  bool found = false;
  for (const auto& [t, l] : targets_) {
    if (target_matches(t, target) && (!found || t.size() >= best)) {
      level = l;
      best = t.size();
      found = true;
    }
  }
  return level;
}

// off is refused both as an event's level and as a threshold. The comparison relies on the values
// of Level rising with severity.
bool Filter::enabled(Level level, std::string_view target) const noexcept {
  if (level == Level::off) return false;
  const Level threshold = level_for(target);
  return threshold != Level::off && level >= threshold;
}

// Colour is on unless the variable holds non-empty, valid UTF-8 text; a value that is not valid
// UTF-8 counts as unset.
bool colour_enabled(std::optional<std::string_view> no_color) noexcept {
  if (!no_color || no_color->empty()) return true;
  return !text::is_valid_utf8(*no_color);
}

Config config_from_environment(std::optional<std::string_view> no_color,
                               std::optional<std::string_view> filter_variable) {
  Config c;
  c.colour = colour_enabled(no_color);
  c.filter = Filter::from_variable(filter_variable);
  return c;
}

// Builds one line, newline included, such as 2026-12-16T05:17:10.123456Z  INFO net: listening
// port=80. With colour the text stays the same and only escape sequences are added around its
// parts.
std::string format_line(WallTime time, Level level, std::string_view target, std::string_view message, Fields fields,
                        bool colour) {
  std::string out;
  out.reserve(64 + target.size() + message.size() + fields.size() * 24);
  if (colour) out.append(kDim);
  append_time(out, time);
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (colour) out.append(level_colour(level));
  out.append(level_label(level));
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (colour) out.append(kDim);
  append_escaped(out, target, false);
  out.push_back(':');
  if (colour) out.append(kReset);
  out.push_back(' ');
  append_escaped(out, message, false);
  for (const Field& f : fields) {
    out.push_back(' ');
    if (colour) out.append(kItalic);
    append_escaped(out, f.key, false);
    if (colour) out.append(kReset).append(kDim);
    out.push_back('=');
    if (colour) out.append(kReset);
    append_value(out, f.value.get(), true);
  }
  out.push_back('\n');
  return out;
}

// Replaces an empty sink or clock with standard output and the system clock, so that write() can
// use both without a check.
Logger::Logger(Config config) : config_(std::move(config)) {
  if (!config_.sink) config_.sink = write_stdout;
  if (!config_.clock) config_.clock = system_clock();
}

void Logger::write(Level level, std::string_view target, std::string_view message, Fields fields) const {
  if (!enabled(level, target)) return;
  // Formatting happens before the lock, so write_mu_ covers just the sink call and keeps lines
  // from different threads from mixing.
  const std::string line = format_line(config_.clock->wall_now(), level, target, message, fields, config_.colour);
  std::lock_guard lk(write_mu_);
  config_.sink(line);
}

Result<void, std::string> install(Config config) {
  Global& g = global();
  std::lock_guard lk(g.mu);
  if (g.installed) return Err(std::string("a logging destination is already installed"));
  g.installed = std::make_shared<Logger>(std::move(config));
  return Ok();
}

Result<void, std::string> install_from_environment() {
  // The views point into the environment itself, so they must be used up before it changes;
  // Filter::parse copies the targets it keeps.
  auto var = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
  };
  return install(config_from_environment(var("NO_COLOR"), var(kFilterVariable)));
}

bool enabled(Level level, std::string_view target) noexcept {
  Global& g = global();
  std::lock_guard lk(g.mu);
  if (!g.captures.empty()) return level != Level::off;
  return g.installed && g.installed->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  try {
    // Shared pointers are copied under g.mu and used after it is released, so formatting and the
    // sink run without the global lock, and the chosen destination stays alive even if its capture
    // ends meanwhile.
    std::shared_ptr<const Logger> logger;
    std::shared_ptr<ScopedCapture::State> capture;
    {
      Global& g = global();
      std::lock_guard lk(g.mu);
      if (!g.captures.empty()) capture = g.captures.back();
      else logger = g.installed;
    }
    if (capture) {
      if (level == Level::off) return;
      CapturedEvent e{level, std::string(target), std::string(message), {}};
      // String values are captured as raw text, without the quotes and escapes of a formatted
      // line.
      for (const Field& f : fields) e.fields.emplace_back(std::string(f.key), f.value.text());
      std::lock_guard lk(capture->mu);
      capture->events.push_back(std::move(e));
    } else if (logger) {
      logger->write(level, target, message, fields);
    }
  } catch (...) {
    // A log line is never worth a failure of its own.
  }
}

// Returns the first value when a key occurs twice, and none when it is missing.
std::optional<std::string> CapturedEvent::field(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return std::nullopt;
}

ScopedCapture::ScopedCapture() : state_(std::make_shared<State>()) {
  Global& g = global();
  std::lock_guard lk(g.mu);
  g.captures.push_back(state_);
}

ScopedCapture::~ScopedCapture() {
  Global& g = global();
  std::lock_guard lk(g.mu);
  // The entry is looked up by its state, not popped from the end, so captures may end in any
  // order.
  auto it = std::find(g.captures.begin(), g.captures.end(), state_);
  if (it != g.captures.end()) g.captures.erase(it);
}

std::vector<CapturedEvent> ScopedCapture::events() const {
  std::lock_guard lk(state_->mu);
  return state_->events;
}

std::vector<CapturedEvent> ScopedCapture::with_message(std::string_view message) const {
  std::vector<CapturedEvent> out;
  std::lock_guard lk(state_->mu);
  for (const auto& e : state_->events)
    if (e.message == message) out.push_back(e);
  return out;
}

}  // namespace zorvic::log

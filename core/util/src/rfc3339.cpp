/*
 * Parses, converts and prints RFC 3339 date-times, with an Instant (seconds since 1970 plus
 * nanoseconds) in the middle. Text goes through Parser into CivilTime fields and an offset, which
 * instant_of turns into an Instant once the ranges are checked; to_utc and to_local go back to
 * fields, and format_civil prints those by a pattern. The parser takes more than format writes:
 * white space between fields, one-digit fields, other offsets. A leap second is kept as
 * nanoseconds of one billion or more, which instant_of and set_nanos translate from and to second
 * 60.
 */
#include "zorvic/rfc3339.hpp"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <string>

#include "zorvic/text.hpp"

namespace zorvic::rfc3339 {
namespace {

constexpr std::int64_t kMinYear = -262144;
constexpr std::int64_t kMaxYear = 262143;
constexpr std::uint32_t kBillion = 1'000'000'000;

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Counting years from March puts the leap day last, so month offsets do not depend on it.
  // January and February belong to the year before: 1970-01-01 has y = 1969, era 4, yoe 369, doy
  // 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before the division by 365. The last term matters on
  // the final day of an era: doe 146096 gives 399, where without it the result would be 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; valid_date_and_time tests it first.
unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

bool year_in_range(std::int64_t y) noexcept { return y >= kMinYear && y <= kMaxYear; }

// Month, day and time fields; the year only as far as the calendar needs it.
bool valid_date_and_time(const CivilTime& c) noexcept {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= days_in_month(c.year, c.month) && c.hour <= 23 &&
         c.minute <= 59 && c.second <= 60 && c.nanos < kBillion;
}

bool valid_fields(const CivilTime& c) noexcept { return year_in_range(c.year) && valid_date_and_time(c); }

// The instant of valid fields, `offset` seconds east of UTC.
Instant instant_of(const CivilTime& c, std::int64_t offset) noexcept {
  // 23:59:60.5 is held as second 59 with nanos 1500000000, so the leap second stays apart from the
  // first second of the next day.
  const bool leap = c.second == 60;
  const std::int64_t local = days_from_civil(c.year, c.month, c.day) * 86400 + std::int64_t{c.hour} * 3600 +
                             std::int64_t{c.minute} * 60 + (leap ? 59 : c.second);
  return Instant{local - offset, c.nanos + (leap ? kBillion : 0)};
}

// A leap second is held on :59 with nanos from one billion up; shown as :60.
void set_nanos(CivilTime& c, std::uint32_t nanos) noexcept {
  c.nanos = nanos;
  if (nanos >= kBillion) {
    c.second = 60;
    c.nanos -= kBillion;
  }
}

// Rounds towards minus infinity where C++ division rounds towards zero: one second before 1970 is
// day -1 with 86399 seconds left, not day 0 with -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Unicode white space at s[i]: its length in bytes, or 0.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0d) ? 1 : 0;  // ASCII's White_Space
  const text::Utf8Step st = text::decode_utf8_at(s, i);
  return st.well_formed && text::is_white_space(st.code_point) ? st.length : 0;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Instant, ParseError> run() {
    CivilTime c;
    std::int64_t offset = 0;  // seconds east of UTC
    if (!date(c) || !separator() || !time(c) || !zone(offset)) return Err(ParseError{std::string(error_)});
    skip_space();
    if (i_ < s_.size()) return Err(ParseError{std::string(kTooLong)});
    // An offset moves the date by less than a day, so a local year one past
    // either limit may still name an instant inside them; the limits hold for
    // the instant itself, whose written form must read back.
    if (c.year < kMinYear - 1 || c.year > kMaxYear + 1 || !valid_date_and_time(c)) {
      return Err(ParseError{std::string(kOutOfRange)});
    }
    const Instant t = instant_of(c, offset);
    if (!year_in_range(to_utc(t).year)) return Err(ParseError{std::string(kOutOfRange)});
    return t;
  }

 private:
  bool fail(std::string_view e) {
    error_ = e;
    return false;
  }
  bool at_end() const { return i_ >= s_.size(); }

  void skip_space() {
    while (!at_end()) {
      const std::size_t n = space_at(s_, i_);
      if (n == 0) return;
      i_ += n;
    }
  }

  bool expect(char c) {
    if (at_end()) return fail(kTooShort);
    if (s_[i_] != c) return fail(kInvalid);
    ++i_;
    return true;
  }

  bool is_digit() const { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; }

  // At least `min` and at most `max` digits.
  bool digits(std::size_t min, std::size_t max, std::int64_t& out) {
    out = 0;
    std::size_t n = 0;
    while (n < max && is_digit()) {
      // Further digits are consumed but no longer change the value, so a very long year neither
      // overflows nor falls back into range: it stays at 10^12 or more.
      if (out < 1'000'000'000'000) out = out * 10 + (s_[i_] - '0');
      ++i_;
      ++n;
    }
    if (n < min) return fail(at_end() ? kTooShort : kInvalid);
    return true;
  }

  template <class U>
  bool number(std::size_t max, U& out) {
    // With white space skipped and one digit enough, "2026-1- 2" reads like "2026-01-02".
    skip_space();
    std::int64_t v;
    if (!digits(1, max, v)) return false;
    out = static_cast<U>(v > 1000 ? 1000 : v);
    return true;
  }

  bool dash() {
    skip_space();
    return expect('-');
  }

  bool date(CivilTime& c) {
    skip_space();
    if (at_end()) return fail(kTooShort);
    if (s_[i_] == '+' || s_[i_] == '-') {
      const bool negative = s_[i_] == '-';
      ++i_;
      std::int64_t y;
      if (!digits(1, SIZE_MAX, y)) return false;
      c.year = negative ? -y : y;
    } else {
      // Without a sign the year takes at most four digits: "12026-01-01" reads 1202 and then fails
      // on the "6" where a dash is due. append_year writes the sign that such years need.
      if (!digits(1, 4, c.year)) return false;
    }
    return dash() && number(2, c.month) && dash() && number(2, c.day);
  }

  bool separator() {
    if (at_end()) return fail(kTooShort);
    const char c = s_[i_];
    // Just one character, with no white space skipped before it: in "2026-01-02 T03:04:05Z" the
    // space is the separator, and the "T" then fails where the hour is due.
    if (c != 'T' && c != 't' && c != ' ') return fail(kInvalid);
    ++i_;
    return true;
  }

  bool colon() {
    skip_space();
    return expect(':');
  }

  bool time(CivilTime& c) {
    if (!number(2, c.hour) || !colon() || !number(2, c.minute) || !colon() || !number(2, c.second)) { return false; }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (!is_digit()) return fail(at_end() ? kTooShort : kInvalid);
      std::uint32_t nanos = 0;
      std::size_t n = 0;
      for (; is_digit(); ++i_, ++n) {
        // Digits past the ninth are read and dropped, not rounded; a shorter fraction is filled up
        // below, so ".5" becomes 500000000.
        if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s_[i_] - '0');
      }
      for (; n < 9; ++n) nanos *= 10;
      c.nanos = nanos;
    }
    skip_space();
    return true;
  }

  bool zone(std::int64_t& offset) {
    if (at_end()) return fail(kTooShort);
    const char c = s_[i_];
    if (c == 'Z' || c == 'z') {
      ++i_;
      offset = 0;
      return true;
    }
    if (c == 'U' || c == 'u') {
      for (char want : std::string_view("utc")) {
        if (at_end()) return fail(kTooShort);
        if ((s_[i_] | 0x20) != want) return fail(kInvalid);
        ++i_;
      }
      offset = 0;
      return true;
    }
    int sign;
    const text::Utf8Step step = text::decode_utf8_at(s_, i_);
    if (c == '+') {
      sign = 1;
    } else if (c == '-' || (step.well_formed && step.code_point == 0x2212)) {  // U+2212 MINUS SIGN
      sign = -1;
    } else {
      return fail(kInvalid);
    }
    // One byte for "+" or "-", three for U+2212.
    i_ += step.length;
    std::int64_t hours, minutes;
    if (!digits(2, 2, hours)) return false;
    // Colons and white space may be mixed or absent: "+0530" and "+05:30" both give 19800. The
    // minutes are required, so "+05" is too short.
    while (!at_end()) {
      if (s_[i_] == ':') {
        ++i_;
        continue;
      }
      const std::size_t k = space_at(s_, i_);
      if (k == 0) break;
      i_ += k;
    }
    if (!digits(2, 2, minutes)) return false;
    if (hours > 23 || minutes > 59) return fail(kOutOfRange);
    offset = sign * (hours * 3600 + minutes * 60);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string_view error_ = kInvalid;
};

void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // The zeros go before the digits, so a minus sign would end up behind them; callers pass zero or
  // more. A value wider than `width` is written in full.
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

void append_year(std::string& out, std::int64_t y) {
  if (y >= 0 && y <= 9999) {
    append_padded(out, y, 4);
  } else {
    out += y < 0 ? '-' : '+';
    append_padded(out, y < 0 ? -y : y, 4);
  }
}

}  // namespace

Instant Instant::from_system(std::chrono::system_clock::time_point t) noexcept {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Rounding down keeps nanos from 0 to 999999999 before 1970 too: 1 ns earlier is second -1 with
  // nanos 999999999.
  const std::int64_t s = floor_div(ns, kBillion);
  return Instant{s, static_cast<std::uint32_t>(ns - s * kBillion)};
}

std::chrono::system_clock::time_point Instant::to_system() const noexcept {
  using Point = std::chrono::system_clock::time_point;
  using Duration = Point::duration;
  // The clock's range in whole seconds; outside it the conversion saturates.
  constexpr std::int64_t kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  constexpr std::int64_t kMinSeconds = std::chrono::duration_cast<std::chrono::seconds>(Duration::min()).count();
  if (seconds >= kMaxSeconds) return Point::max();
  if (seconds < kMinSeconds) return Point::min();
  const Duration whole = std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds));
  const Duration fraction = std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanos));
  // Compared by subtraction, as the sum itself could overflow. The nanos of a leap second carry
  // over here: 23:59:60.5 becomes 00:00:00.5 of the next day, so from_system does not give it back
  // as :60.
  if (whole > Duration::max() - fraction) return Point::max();
  return Point(whole + fraction);
}

Result<Instant, ParseError> parse(std::string_view text) { return Parser(text).run(); }

CivilTime to_utc(const Instant& t) noexcept {
  CivilTime c;
  const std::int64_t days = floor_div(t.seconds, 86400);
  // From 0 to 86399 even before 1970, thanks to floor_div; the unsigned casts below need that.
  const std::int64_t rem = t.seconds - days * 86400;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  set_nanos(c, t.nanos);
  return c;
}

std::optional<CivilTime> to_local(const Instant& t) noexcept {
  const std::time_t tt = static_cast<std::time_t>(t.seconds);
  std::tm tm{};
  // Uses the process's time zone and returns null when the year does not fit in tm. The
  // nanoseconds take no part and are added afterwards.
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  CivilTime c;
  c.year = std::int64_t{tm.tm_year} + 1900;
  c.month = static_cast<unsigned>(tm.tm_mon + 1);
  c.day = static_cast<unsigned>(tm.tm_mday);
  c.hour = static_cast<unsigned>(tm.tm_hour);
  c.minute = static_cast<unsigned>(tm.tm_min);
  c.second = static_cast<unsigned>(tm.tm_sec);
  set_nanos(c, t.nanos);
  return c;
}

std::optional<Instant> from_utc(const CivilTime& c) noexcept {
  // Stricter than parse(), which lets a local year lie one past a limit: with no offset to bring
  // it back, the year itself must be in range.
  if (!valid_fields(c)) return std::nullopt;
  return instant_of(c, 0);
}

std::string format_civil(const CivilTime& c, std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A "%" at the very end stands for itself, and the default case below copies an unknown pair
    // such as "%q" as it is.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    switch (pattern[++i]) {
      case 'Y': append_year(out, c.year); break;
      case 'm': append_padded(out, c.month, 2); break;
      case 'd': append_padded(out, c.day, 2); break;
      case 'H': append_padded(out, c.hour, 2); break;
      case 'M': append_padded(out, c.minute, 2); break;
      case 'S': append_padded(out, c.second, 2); break;
      case '%': out += '%'; break;
      default: out += '%'; out += pattern[i];
    }
  }
  return out;
}

std::string format(const Instant& t) {
  const CivilTime c = to_utc(t);
  std::string out = format_civil(c, "%Y-%m-%dT%H:%M:%S");
  if (c.nanos != 0) {
    out += '.';
    // Takes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives ".500", 250000
    // gives ".000250" and 1500 gives ".000001500".
    if (c.nanos % 1'000'000 == 0) {
      append_padded(out, c.nanos / 1'000'000, 3);
    } else if (c.nanos % 1'000 == 0) {
      append_padded(out, c.nanos / 1'000, 6);
    } else {
      append_padded(out, c.nanos, 9);
    }
  }
  out += 'Z';
  return out;
}

}  // namespace zorvic::rfc3339

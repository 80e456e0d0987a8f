// RFC 3339 times: an instant in UTC with nanoseconds, lenient reading, strict
// validation of the date and time, and writing in UTC with "Z".
//
// Reading (`parse`) accepts, with "white space" meaning any Unicode white space:
//  - the date: year "-" month "-" day; the year 1 to 4 digits, or "+"/"-" and
//    one or more digits; month and day 1 or 2 digits; white space may stand
//    before each number and before each "-";
//  - one separator: "T", "t" or a single space;
//  - the time: hour ":" minute ":" second, 1 or 2 digits each, white space
//    allowed before each number and each ":"; then optionally "." and at least
//    one digit (the first nine give the nanoseconds, further digits are
//    ignored); then optional white space;
//  - the offset: "UTC" in any case, "Z", "z", or a sign ("+", "-" or U+2212
//    MINUS SIGN), two digits of hours, any run of ":" and white space, two
//    digits of minutes;
//  - then only white space.
// The fields must form a real date and time (month 1-12, a day the month has,
// hour 0-23, minute 0-59, second 0-59 or 60 for a leap second; offset below 24
// hours with minutes 0-59; years -262144 to 262143). The instant is converted to
// UTC; the offset is not kept, so two texts naming one instant read equal.
//
// Writing (`format`): 2024-05-01T12:00:00Z; the year in four digits (outside 0 to
// 9999 with its sign and at least four digits), a fraction only when the
// nanoseconds are not zero: 3 digits for whole milliseconds, 6 for whole
// microseconds, else 9; "60" for a leap second.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/result.hpp"

namespace zorvic::rfc3339 {

// An instant in UTC. A leap second is held on second :59 with `nanos` from
// 1'000'000'000 up, so it is written back as :60.
struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z, leap seconds not counted
  std::uint32_t nanos = 0;   // 0 to 999'999'999, or up to 1'999'999'999 in a leap second

  static Instant from_system(std::chrono::system_clock::time_point t) noexcept;
  // A leap second maps onto the second after it.
  std::chrono::system_clock::time_point to_system() const noexcept;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Why a text is not a time; the message is one of "input contains invalid
// characters", "premature end of input", "trailing input", "input is out of
// range".
struct ParseError {
  std::string message;
};

Result<Instant, ParseError> parse(std::string_view text);
std::string format(const Instant& t);

// A calendar date and clock time (proleptic Gregorian).
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;   // 1-12
  unsigned day = 1;     // 1-31
  unsigned hour = 0;    // 0-23
  unsigned minute = 0;  // 0-59
  unsigned second = 0;  // 0-60
  std::uint32_t nanos = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// The instant's date and time in UTC (a leap second shows as second 60).
CivilTime to_utc(const Instant& t) noexcept;
// The instant's date and time in the system's local time zone; none when the
// system cannot convert it.
std::optional<CivilTime> to_local(const Instant& t) noexcept;
// The UTC instant of a date and time; none when the fields are not a real date
// and time (second 60 is allowed as a leap second).
std::optional<Instant> from_utc(const CivilTime& c) noexcept;

// Formats with a small strftime subset: %Y (year, at least four digits, signed
// outside 0 to 9999), %m %d %H %M %S (two digits), %% (a percent sign); any other
// character is copied. E.g. "%Y-%m-%d" for a local date in a file name, or
// "%Y%m%d%H%M%S".
std::string format_civil(const CivilTime& c, std::string_view pattern);

}  // namespace zorvic::rfc3339

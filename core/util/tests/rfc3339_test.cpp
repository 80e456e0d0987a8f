/*
 * Checks how timestamps are read, written and converted. Many tests are tables run through
 * reformat, which parses a text and writes it back or gives the error message, so one string
 * comparison covers both outcomes. Others look at the parsed seconds and nanos, convert to and
 * from civil fields and the system clock, and check that instants beyond the clock's range
 * saturate. The local-time test works by changing the process's TZ variable.
 */
#include "zorvic/rfc3339.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace zorvic::rfc3339 {
namespace {

// An error is told from a timestamp by its prefix, which the tables' error rows spell out and the
// year-limit test looks for.
std::string reformat(std::string_view text) {
  auto r = parse(text);
  return r ? format(*r) : "error: " + r.error().message;
}

TEST(Rfc3339, TextsNamingOneInstantReadEqual) {
  // The instant is the local time minus its offset: 14:00 at +02:00 and 07:30 at -04:30 are both
  // 12:00 UTC. The other rows vary the case of the letters, the white space, the width of the
  // fields and the form of the offset.
  const std::string_view same[] = {
      "2024-05-01T12:00:00Z",
      "2024-05-01t12:00:00z",
      "2024-05-01 12:00:00 UTC",
      "2024-05-01 12:00:00uTc",
      "2024-05-01T14:00:00+02:00",
      "2024-05-01T14:00:00+0200",
      "2024-05-01T14:00:00+02 :: 00",
      "2024-05-01T07:30:00-04:30",
      "2024-05-01T07:30:00\u221204:30",                            // U+2212 MINUS SIGN
      " 2024 - 5 -1T12 : 0: 0 Z ",
      "\u30002024-05-01T\u00a012:00:00\u2003UTC\n",  // U+3000, U+00A0, U+2003
      "2024-05-01  12:00:00Z",                                        // separator, then white space
      "2024-05-02T00:00:00+12:00",
  };
  const auto want = parse("2024-05-01T12:00:00Z");
  ASSERT_TRUE(want);
  // 19844 days from 1970-01-01 to this date, times 86400, plus 43200 seconds for noon.
  EXPECT_EQ(want->seconds, 1714564800);
  EXPECT_EQ(want->nanos, 0u);
  for (auto text : same) {
    auto r = parse(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, *want) << text;
    EXPECT_EQ(format(*r), "2024-05-01T12:00:00Z") << text;
  }
}

TEST(Rfc3339, FractionsAndLeapSeconds) {
  // A fraction is written with three, six or nine digits, the fewest that lose nothing, and left
  // out when zero: .25 becomes .250. Digits past the ninth are cut, not rounded. A leap second
  // keeps its :60, also when an offset moves it: 00:59:60 at +01:00 is 23:59:60 UTC on the day
  // before.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-05-01T12:00:00.123456789999Z", "2024-05-01T12:00:00.123456789Z"},
      {"2024-05-01T12:00:00.25Z", "2024-05-01T12:00:00.250Z"},
      {"2024-05-01T12:00:00.000001Z", "2024-05-01T12:00:00.000001Z"},
      {"2024-05-01T12:00:00.123456Z", "2024-05-01T12:00:00.123456Z"},
      {"2024-05-01T12:00:00.000000001Z", "2024-05-01T12:00:00.000000001Z"},
      {"2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
  };
  for (auto [text, written] : cases) EXPECT_EQ(reformat(text), written) << text;
  auto leap = parse("2016-12-31T23:59:60.5Z");
  auto before = parse("2016-12-31T23:59:59.9Z");
  auto after = parse("2017-01-01T00:00:00Z");
  ASSERT_TRUE(leap && before && after);
  // A leap second sorts between the second before it and the midnight after it, so it must not
  // compare equal to that midnight.
  EXPECT_LT(*before, *leap);
  EXPECT_LT(*leap, *after);
  auto negative = parse("1969-12-31T23:59:59.5Z");
  ASSERT_TRUE(negative);
  // Seconds round down and nanos count forward from there, so half a second before 1970 is -1 plus
  // 500'000'000, not 0 with a negative fraction.
  EXPECT_EQ(negative->seconds, -1);
  EXPECT_EQ(negative->nanos, 500'000'000u);
}

TEST(Rfc3339, YearsOutsideFourDigits) {
  // Years 0 to 9999 are written with four digits and no sign, even if the text had a plus. Others
  // get a sign and at least four digits. Year 0 exists, so 00:30 on its first day at +01:00 falls
  // in year -1 in UTC.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},       {"1-1-1T1:2:3Z", "0001-01-01T01:02:03Z"},
      {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},   {"-0001-12-31T23:59:59Z", "-0001-12-31T23:59:59Z"},
      {"-1-01-01T00:00:00Z", "-0001-01-01T00:00:00Z"},        {"+2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"+262143-12-31T00:00:00Z", "+262143-12-31T00:00:00Z"}, {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
  };
  for (auto [text, written] : cases) EXPECT_EQ(reformat(text), written) << text;
}

// The year limits hold for the instant in UTC, not for the local date the text
// names: whatever reads, its written form reads back.
TEST(Rfc3339, YearLimitsHoldForTheUtcInstant) {
  // The first and last UTC years are -262144 and 262143. An offset can carry a local date across
  // either limit: 23:00 on the last day of -262145 at -02:00 is 01:00 on the first valid day,
  // while 23:00 on the last day of 262143 at -02:00 is already too late. The twenty-digit year
  // does not fit 64 bits and must still read as out of range.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-262144-01-01T00:00:00Z", "-262144-01-01T00:00:00Z"},
      {"-262144-1-1T1:0:0+0200", "error: input is out of range"},
      {"-262145-12-31T23:00:00-02:00", "-262144-01-01T01:00:00Z"},
      {"+262143-12-31T23:59:60Z", "+262143-12-31T23:59:60Z"},
      {"+262143-12-31T23:00:00-02:00", "error: input is out of range"},
      {"+262144-01-01T01:00:00+02:00", "+262143-12-31T23:00:00Z"},
      {"+262144-01-01T03:00:00+02:00", "error: input is out of range"},
      {"-262146-12-31T23:00:00-02:00", "error: input is out of range"},
      {"+99999999999999999999-01-01T00:00:00Z", "error: input is out of range"},
  };
  for (auto [text, written] : cases) {
    const std::string got = reformat(text);
    EXPECT_EQ(got, written) << text;
    // An error message is no timestamp, so it has no written form to read back.
    if (got.starts_with("error")) continue;
    EXPECT_EQ(reformat(got), got) << text;
  }
}

// The system clock spans about 1677 to 2262; an instant outside gives the
// clock's first or last point instead of wrapping around.
TEST(Rfc3339, SystemTimesSaturateOutsideTheClocksRange) {
  using Point = std::chrono::system_clock::time_point;
  const std::pair<std::string_view, Point> cases[] = {
      {"+262143-12-31T23:59:59.999999999Z", Point::max()},
      {"2263-01-01T00:00:00Z", Point::max()},
      {"1677-01-01T00:00:00Z", Point::min()},
      {"-262144-01-01T00:00:00Z", Point::min()},
  };
  for (auto [text, point] : cases) {
    auto t = parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->to_system(), point) << text;
  }
  // Seconds this large overflow 64 bits once scaled to nanoseconds, so they have to be limited and
  // not just multiplied out.
  EXPECT_EQ((Instant{INT64_MAX, 999'999'999}.to_system()), Point::max());
  EXPECT_EQ((Instant{INT64_MIN, 0}.to_system()), Point::min());
  // Inside the range, to the last nanosecond, the conversion is exact.
  for (const Point p : {Point::max(), Point::max() - std::chrono::seconds(1), Point{}}) {
    // Point::max() falls in second 9223372036, of which only nanoseconds up to 854775807 fit. A
    // limit set by whole seconds alone would get this point wrong.
    EXPECT_EQ(Instant::from_system(p).to_system(), p);
  }
}

TEST(Rfc3339, RefusedTexts) {
  // Text that stops where more is needed is premature, even within a word: "U" is the start of
  // "UTC". Seconds are required, so the Z in "12:00Z" stands where a colon must. A year of more
  // than four digits needs a sign, and an offset hour two digits. Numbers that read well but name
  // no real date, time or offset are out of range; second 60 is allowed, 61 is not.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"2024-05-01T12:00:00Zx", "trailing input"},
      {"2024-05-01T12:00:00+02:00 1", "trailing input"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"2024-05-01\t12:00:00Z", "input contains invalid characters"},
      {"20245-05-01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00+2:00", "input contains invalid characters"},
      {"2024-05-01T12:00:00 GMT", "input contains invalid characters"},
      {"2024-05-01T12:00:00U", "premature end of input"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-00-01T00:00:00Z", "input is out of range"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-04-31T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:60:00Z", "input is out of range"},
      {"2024-05-01T12:00:61Z", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"2024-05-01T12:00:00+01:60", "input is out of range"},
      {"+262144-01-01T00:00:00Z", "input is out of range"},
  };
  for (auto [text, message] : cases) EXPECT_EQ(reformat(text), "error: " + std::string(message)) << text;
  // Years divisible by 4 have a 29 February, except centuries not divisible by 400: 2024 and 2000
  // have one, 1900 does not.
  EXPECT_EQ(reformat("2024-02-29T00:00:00Z"), "2024-02-29T00:00:00Z");
  EXPECT_EQ(reformat("2000-02-29T00:00:00Z"), "2000-02-29T00:00:00Z");
  EXPECT_EQ(reformat("1900-02-29T00:00:00Z"), "error: input is out of range");
}

TEST(Rfc3339, CivilTimesAndTheSystemClock) {
  auto t = parse("2024-05-01T12:34:56.789Z");
  ASSERT_TRUE(t);
  const CivilTime c = to_utc(*t);
  EXPECT_EQ(c, (CivilTime{2024, 5, 1, 12, 34, 56, 789'000'000}));
  EXPECT_EQ(from_utc(c), *t);
  // A date missing from the calendar gives no instant; it does not roll over to 1 March.
  EXPECT_FALSE(from_utc(CivilTime{2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(format_civil(c, "%Y%m%d%H%M%S"), "20240501123456");
  EXPECT_EQ(format_civil(c, "zorvic-export-%Y-%m-%d.json 100%%"), "zorvic-export-2024-05-01.json 100%");
  EXPECT_EQ(Instant::from_system(t->to_system()), *t);
  // This point is 0.75 seconds before 1970. Cutting toward zero would give second 0 and a negative
  // fraction; rounding down gives -1 plus 250 milliseconds.
  const auto before = std::chrono::system_clock::from_time_t(-1) + std::chrono::milliseconds(250);
  EXPECT_EQ(Instant::from_system(before), (Instant{-1, 250'000'000}));
}

// A local date follows the local time zone, not the UTC date.
TEST(Rfc3339, LocalDatesFollowTheTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the string getenv points to. The pointer itself is later
  // tested for null, which tells an unset TZ from an empty one.
  const std::string saved = old ? old : "";
  // In POSIX zone strings a positive number means west of UTC, so the sign is the reverse of the
  // one in a timestamp's offset.
  setenv("TZ", "UTC-02", 1);  // two hours east of UTC
  tzset();
  auto late = parse("2024-05-01T22:30:00Z");
  auto early = parse("2024-05-01T21:30:00Z");
  ASSERT_TRUE(late && early);
  auto l = to_local(*late);
  auto e = to_local(*early);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library read TZ again, so that later conversions in this process do not keep the
  // test's zone.
  tzset();
  // Both results are checked after TZ is back, since a failed ASSERT leaves the test at once.
  ASSERT_TRUE(l && e);
  // Two hours on, 22:30 passes midnight and gives the next date, while 21:30 becomes 23:30 and
  // keeps its own.
  EXPECT_EQ(format_civil(*l, "%Y-%m-%d %H:%M"), "2024-05-02 00:30");
  EXPECT_EQ(format_civil(*e, "%Y-%m-%d %H:%M"), "2024-05-01 23:30");
}

}  // namespace
}  // namespace zorvic::rfc3339

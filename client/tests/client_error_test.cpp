// Texts of request failures: display texts, transport descriptions, redirect
// messages, status texts and Retry-After values.
#include "zorvic/client/net/client_error.hpp"

#include <gtest/gtest.h>

namespace zorvic::client {
namespace {

// Two kinds put a fixed prefix before the given detail, unreachable and invalid URL, and an
// expired session has a fixed sentence with no detail at all. The others show their message
// unchanged, so the caller must pass a complete sentence. The 30 seconds of a throttled error are
// carried but do not appear in the text.
TEST(ClientErrorText, EachKindShowsItsFixedWording) {
  struct Case {
    ClientError error;
    std::string text;
  } cases[] = {
      {ClientError::unreachable("it broke"), "cannot reach the server: it broke"},
      {ClientError::bad_response("bad response: x"), "bad response: x"},
      {ClientError::not_found("no such secret"), "no such secret"},
      {ClientError::conflict("moved on"), "moved on"},
      {ClientError::session_expired(), "your session has expired; please log in again"},
      {ClientError::unauthenticated("wrong password"), "wrong password"},
      {ClientError::forbidden("not yours"), "not yours"},
      {ClientError::throttled(30, "slow down"), "slow down"},
      {ClientError::invalid_url("relative URL without a base"), "invalid server URL: relative URL without a base"},
      {ClientError::incompatible("too old"), "too old"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// The text and its causes are joined with `: `, leaving out a cause equal to a part already used.
// For `a` with causes `b`, `a`, `b`, `c` the result is `a: b: c`. The match is on the whole text,
// not on containment, or the empty cause after `a` would vanish. The last flag marks a time-out,
// and it adds a sentence only if the joined text does not already contain `timed out` in lower
// case.
TEST(DescribeTransportError, JoinsDistinctPartsAndAddsTheTimeOutSentence) {
  struct Case {
    const char* why;
    TransportError error;
    std::string text;
  } cases[] = {
      {"plain chain", {"send failed", {"connect", "refused"}, true, false}, "send failed: connect: refused"},
      {"a cause repeating its wrapper's text shows once",
       {"io error", {"io error", "broken pipe"}, false, false},
       "io error: broken pipe"},
      {"a skipped cause does not stop the walk", {"a", {"b", "a", "b", "c"}, false, false}, "a: b: c"},
      {"an empty cause is a part like any other", {"a", {"", "b", ""}, false, false}, "a: : b"},
      {"time-out whose texts say so gets no extra sentence",
       {"send failed", {"operation timed out after 20000 ms"}, false, true},
       "send failed: operation timed out after 20000 ms"},
      {"time-out whose texts do not say so",
       {"send failed", {"deadline"}, false, true},
       "send failed: deadline: the request timed out"},
      {"the test is case-sensitive", {"Timed Out", {}, false, true}, "Timed Out: the request timed out"},
      {"no time-out, no sentence", {"x", {}, false, false}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_transport_error(c.error), c.text) << c.why;
}

// Statuses 300 to 399 give a message and others give none. The header name matches in any case and
// the first one wins. An address with non-ASCII or control characters is left out of the message,
// though a tab is accepted.
TEST(RedirectedTo, NamesWhereTheAnswerPointsWithinLimits) {
  const std::string head = "the server redirected this request";
  const std::string tail = ", which this app does not follow; point it at that address instead";
  // The fixed part is 20 characters long, so 230 more give 250 and 180 more give 200. The first is
  // cut to 200 and gets `...`, while the second sits exactly on the limit and stays whole.
  const std::string long_loc = "https://example.com/" + std::string(230, 'p');  // 250 characters
  // Guards the arithmetic: if the address were edited to 200 characters or fewer, the cutting case
  // would no longer test anything.
  ASSERT_EQ(long_loc.size(), 250u);
  const std::string exact_loc = "https://example.com/" + std::string(180, 'q');  // 200 characters
  struct Case {
    std::uint16_t status;
    std::vector<HttpHeader> headers;
    std::optional<std::string> text;
  } cases[] = {
      {301, {{"Location", long_loc}}, head + " to " + long_loc.substr(0, 200) + "..." + tail},
      {301, {{"Location", exact_loc}}, head + " to " + exact_loc + tail},
      {302, {}, head + tail},
      {302, {{"Location", "https://ex\xC3\xA4mple.com/"}}, head + tail},
      {302, {{"Location", "https://a/\x01"}}, head + tail},
      {307, {{"location", "https://a/\tb"}}, head + " to https://a/\tb" + tail},
      {308,
       {{"X-Other", "1"}, {"LOCATION", "https://first/"}, {"Location", "https://second/"}},
       head + " to https://first/" + tail},
      {300, {{"Location", "/x"}}, head + " to /x" + tail},
      {399, {}, head + tail},
      {404, {{"Location", "/x"}}, std::nullopt},
      {299, {{"Location", "/x"}}, std::nullopt},
      {400, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(redirected_to(c.status, c.headers), c.text) << c.status;
}

// The function receives only the number, so a reason phrase sent by a server cannot reach the
// text. Codes without a standard phrase still show their number.
TEST(StatusText, UsesTheStandardPhraseNeverTheServers) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Accepted input is an optional single `+` followed by ASCII digits, with no trimming. Leading
// zeros stay decimal, so `007` is 7. The largest 64-bit value is accepted, and one more gives no
// wait instead of wrapping round to 0. The date form of the header also gives no wait.
TEST(RetryAfter, OnlyPlainDecimalSecondsAreAWait) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> wait;
  } cases[] = {
      {"30", 30},
      {"+30", 30},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {" 30", std::nullopt},
      {"30 ", std::nullopt},
      {"30s", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"++1", std::nullopt},
      {"3\t0", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit three
      {"1.5", std::nullopt},
  };
  // The brackets make leading and trailing spaces visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.wait) << "[" << c.value << "]";
}

}  // namespace
}  // namespace zorvic::client

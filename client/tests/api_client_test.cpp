// The request path of ApiClient against loopback servers: addresses, headers,
// the classification of answers, the retry of failed connections, time-outs,
// tokens, pools and cancellation.
#include "zorvic/client/net/api_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "runtime_support.hpp"
#include "raw_http_server.hpp"
#include "zorvic/client/net/error_body.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;
using testing::run_async;

// A stand-in answer type: the body text, refused when it is "bad".
struct TextError {
  std::string text;
  std::string to_string() const { return text; }
};
// Gives the tests a way to make a complete 200 answer fail in decoding: the body "bad" and an
// empty body are refused, any other bytes come back unchanged as the text. The words "not a text"
// are not expected anywhere below, because the tests want the fixed text "error decoding response
// body" for such an answer.
Result<std::string, TextError> decode_text(std::span<const std::uint8_t> bytes) {
  std::string s(bytes.begin(), bytes.end());
  if (s == "bad" || s.empty()) return Err(TextError{"not a text"});
  return s;
}
// Takes the place of the decoder when the answer is a 204 and a record was expected. In the "204
// to a record" row this message must arrive word for word as the text of the bad response, without
// the "bad response: " that the other decoding failures carry.
Result<std::string, TextError> decode_text_null(std::string_view) {
  return Err(TextError{"invalid type: null, expected struct Thing at line 1 column 4"});
}

// Runs one GET without a body to its end and returns the finished result, so a caller may pass a
// temporary client: it lives until the end of the full expression that contains the call. Without
// a timeout argument the client's own limit applies.
ApiResult<std::string> get_text(const ApiClient& c, std::string path,
                                std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  return run_async(c.send<std::string>(Method::get, path, std::nullopt, timeout, decode_text, decode_text_null));
}

ApiClient client_for(const std::string& base, std::optional<std::string> token = std::nullopt) {
  auto c = ApiClient::create(base);
  EXPECT_TRUE(c.ok());
  // The token is not part of creating a client: a client with one is derived from the plain client
  // just made, and both branches give up the local one by moving it.
  return token ? ApiClient::with_token(std::move(*c), *token) : std::move(*c);
}

TEST(ApiClientCreate, RefusesTextsThatAreNotAbsoluteUrlsWithTheParsersWords) {
  struct Case {
    const char* address;
    const char* text;
  } cases[] = {
      {"vault.example.com", "invalid server URL: relative URL without a base"},
      {"", "invalid server URL: relative URL without a base"},
      {"https://", "invalid server URL: empty host"},
      {"https://vault.example.com:99999", "invalid server URL: invalid port number"},
      {"http://[::1", "invalid server URL: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    // The whole text is compared, so a row pins both the prefix "invalid server URL: " and the
    // reason after it. Port 99999 is refused because a port has 16 bits and ends at 65535.
    auto r = ApiClient::create(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.error().kind(), ClientError::Kind::InvalidUrl);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(ApiClientCreate, KeepsTheAddressExactlyAsGiven) {
  for (const char* address : {"HTTPS://Vault.Example.com:443/", "http://127.0.0.1:8080", "ftp://x.example"}) {
    auto r = ApiClient::create(address);
    ASSERT_TRUE(r.ok()) << address;
    // Nothing is normalised: the capital letters of scheme and host, the default port 443 and the
    // closing slash all survive. The ftp address shows that creating a client does not check that
    // the scheme is one of HTTP's.
    EXPECT_EQ(r->base(), address);
    EXPECT_FALSE(r->has_token());
  }
}

TEST(RequestPath, AddressIsBaseApiAndPathWithNothingRepaired) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "\"ok\""); });
  ASSERT_TRUE(get_text(client_for(server.base()), "/secrets/-7").ok());
  // The address is plain joining of base, "/api" and path. A base that ends in a slash therefore
  // gives two in a row, "//api/projects/0", and the test holds the client to that instead of a
  // tidied path.
  ASSERT_TRUE(get_text(client_for(server.base() + "/"), "/projects/0").ok());
  ASSERT_TRUE(get_text(client_for(server.base() + "/sub"), "/users/lookup?email=a%40b&fingerprint=x").ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/secrets/-7");
  EXPECT_EQ(reqs[1].target, "//api/projects/0");
  EXPECT_EQ(reqs[2].target, "/sub/api/users/lookup?email=a%40b&fingerprint=x");
}

TEST(RequestPath, BearerTokenGoesExactlyWithAClientThatHoldsOne) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "\"ok\""); });
  auto plain = client_for(server.base());
  auto with = ApiClient::with_token(plain, "s3cr3t-token");
  ASSERT_TRUE(get_text(plain, "/a").ok());
  ASSERT_TRUE(get_text(with, "/b").ok());
  // Deriving a client leaves its source as it was: "plain" stays without a token after with_token,
  // and without_token yields a third client while "with" keeps its own.
  ASSERT_TRUE(get_text(with.without_token(), "/c").ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Authorization"), nullptr);
  ASSERT_NE(reqs[1].header("Authorization"), nullptr);
  EXPECT_EQ(*reqs[1].header("Authorization"), "Bearer s3cr3t-token");
  EXPECT_EQ(reqs[2].header("Authorization"), nullptr);
  EXPECT_TRUE(with.shares_pool_with(plain));
  // The three requests run one after the other on clients derived from each other, so the
  // connection of the first is free again for the next two. A second connection here would mean
  // that a derived client had stopped sharing the pool.
  EXPECT_EQ(server.connections(), 1);
}

// What each answer becomes, for a request expecting a record.
TEST(RequestPath, AnswersAreClassifiedByStatusThenBody) {
  // The location has 26 characters before the 250 letters, 276 in all. The expected message keeps
  // the first 200, which are the 26 and 174 of the letters, and then adds three dots.
  const std::string long_location = "https://elsewhere.example/" + std::string(250, 'z');
  struct Case {
    const char* why;
    std::string reply;
    // Decides whether the client carries a token, which matters most for a 401: with one the
    // session has expired and the body is ignored, without one the server's own words are passed
    // on, since it may be a sign-in that was refused.
    bool token;
    ApiResult<std::string> expected;
  };
  // Completes a reply by adding the matching Content-Length, the blank line and the body, so the
  // head must end with the line break of its last header. The 204 row is written out by hand
  // because such an answer carries neither a length nor a body.
  auto http = [](std::string head, std::string body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  using CE = ClientError;
  // The rows fix these rules. A string under "error" becomes the message; with any other body the
  // text is "server returned", the code and the standard phrase, so "Gone Fishing" still reads
  // "Not Found". Retry-After counts for a 429 alone and must be a whole number, with a plus sign
  // allowed: "+30" is 30, while "30s" and a date give no wait. Of two such headers the first wins,
  // and a wait of 0 stays distinct from no wait.
  const std::vector<Case> cases = {
      {"success", http("HTTP/1.1 200 OK\r\n", "\"hi\""), false, std::string("\"hi\"")},
      {"success of another 2xx", http("HTTP/1.1 201 Created\r\n", "x"), false, std::string("x")},
      {"content type is never looked at", http("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", "y"), false,
       std::string("y")},
      {"204 to a record", "HTTP/1.1 204 No Content\r\n\r\n", false,
       Err(CE::bad_response("invalid type: null, expected struct Thing at line 1 column 4"))},
      {"undecodable body", http("HTTP/1.1 200 OK\r\n", "bad"), false,
       Err(CE::bad_response("bad response: error decoding response body"))},
      {"empty body", http("HTTP/1.1 200 OK\r\n", ""), false,
       Err(CE::bad_response("bad response: error decoding response body"))},
      {"redirect with a long location",
       http("HTTP/1.1 301 Moved\r\nLocation: " + long_location + "\r\n", "{\"error\":\"x\"}"), true,
       Err(CE::bad_response("the server redirected this request to " + long_location.substr(0, 200) +
                            "..., which this app does not follow; point it at that address instead"))},
      {"redirect with a non-ASCII location",
       http("HTTP/1.1 302 Found\r\nLocation: https://b\xC3\xBC"
            "cher/\r\n",
            ""),
       false,
       Err(CE::bad_response("the server redirected this request, which this app does not follow; point it at "
                            "that address instead"))},
      {"401 with a token, whatever the body", http("HTTP/1.1 401 Unauthorized\r\n", "{\"error\":\"bad password\"}"),
       true, Err(CE::session_expired())},
      {"401 without a token", http("HTTP/1.1 401 Unauthorized\r\n", "{\"error\":\"bad password\",\"code\":null}"),
       false, Err(CE::unauthenticated("bad password"))},
      {"403", http("HTTP/1.1 403 Forbidden\r\n", "{\"error\":\"registration is closed\",\"code\":\"closed\"}"), false,
       Err(CE::forbidden("registration is closed"))},
      {"404 with its own reason phrase and HTML", http("HTTP/1.1 404 Gone Fishing\r\n", "<html>nope</html>"), true,
       Err(CE::not_found("server returned 404 Not Found"))},
      {"409", http("HTTP/1.1 409 Conflict\r\n", "{\"error\":\"key version moved on\"}"), true,
       Err(CE::conflict("key version moved on"))},
      {"429 with a wait", http("HTTP/1.1 429 Too Many\r\nRetry-After: 30\r\n", "{\"error\":\"slow down\"}"), false,
       Err(CE::throttled(30, "slow down"))},
      {"429 with a plus sign", http("HTTP/1.1 429 Too Many\r\nRetry-After: +30\r\n", ""), false,
       Err(CE::throttled(30, "server returned 429 Too Many Requests"))},
      {"429 with a unit", http("HTTP/1.1 429 Too Many\r\nRetry-After: 30s\r\n", ""), false,
       Err(CE::throttled(std::nullopt, "server returned 429 Too Many Requests"))},
      {"429 with a date", http("HTTP/1.1 429 Too Many\r\nRetry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", ""), false,
       Err(CE::throttled(std::nullopt, "server returned 429 Too Many Requests"))},
      {"429 takes the first Retry-After", http("HTTP/1.1 429 Too Many\r\nRetry-After: 7\r\nRetry-After: 9\r\n", ""),
       false, Err(CE::throttled(7, "server returned 429 Too Many Requests"))},
      {"429 with a zero wait", http("HTTP/1.1 429 Too Many\r\nRetry-After: 0\r\n", ""), false,
       Err(CE::throttled(0, "server returned 429 Too Many Requests"))},
      {"Retry-After on another status is no wait", http("HTTP/1.1 503 Busy\r\nRetry-After: 5\r\n", ""), false,
       Err(CE::bad_response("server returned 503 Service Unavailable"))},
      {"500 with HTML", http("HTTP/1.1 500 Oops\r\n", "<h1>boom</h1>"), false,
       Err(CE::bad_response("server returned 500 Internal Server Error"))},
      {"500 with an error body", http("HTTP/1.1 500 Oops\r\n", "{\"error\":\"database is down\"}"), false,
       Err(CE::bad_response("database is down"))},
      {"error body of the wrong shape", http("HTTP/1.1 400 Bad\r\n", "{\"error\":5}"), false,
       Err(CE::bad_response("server returned 400 Bad Request"))},
      {"error body without error", http("HTTP/1.1 400 Bad\r\n", "{\"message\":\"x\"}"), false,
       Err(CE::bad_response("server returned 400 Bad Request"))},
      {"unknown status", http("HTTP/1.1 599 Whatever\r\n", ""), false,
       Err(CE::bad_response("server returned 599 <unknown status code>"))},
  };
  for (const auto& c : cases) {
    // The server sends the row's bytes as they stand, so a row controls the status line, odd
    // reason phrases and repeated headers. It captures the row by reference, which holds because
    // both live within one turn of the loop.
    RawHttpServer server([&](const RawRequest&) {
      RawReply r;
      r.bytes = c.reply;
      return r;
    });
    auto client = client_for(server.base(), c.token ? std::optional<std::string>("tok") : std::nullopt);
    auto got = get_text(client, "/x");
    // This has to stop the test on a mismatch: the branches below read either the value or the
    // error of both results, and each exists in one of the two states alone.
    ASSERT_EQ(got.ok(), c.expected.ok()) << c.why;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected) << c.why;
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.why << "\n got: " << got.error().to_string();
    }
  }
}

TEST(RequestPath, BodyThatCannotBeReceivedIsABadResponseNamingTheFailure) {
  // The header promises 50 bytes and 8 follow, so the status is a good 200 and the failure comes
  // while the body is being read.
  RawHttpServer server(
      [](const RawRequest&) { return RawReply::cut_off("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n\"partial"); });
  auto got = get_text(client_for(server.base()), "/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ClientError::Kind::BadResponse);
  EXPECT_EQ(got.error().text().rfind("bad response: ", 0), 0u) << got.error().text();
  // The person must be able to tell a body that broke off from one that arrived whole and made no
  // sense, so the two may not share a text.
  EXPECT_NE(got.error().text(), "bad response: error decoding response body");
}

// What a hostile server says reaches the person cut to a readable length
// (between two characters, never inside one), and an answer too large to hold
// is a bad response that says so.
TEST(RequestPath, OverLongMessagesAreCutAndOversizedAnswersRefused) {
  // The limit counts characters, not bytes. The letters fill all places but one, the first
  // accented character takes the last place although it has two bytes in UTF-8, and the second is
  // dropped for the ellipsis. A cut by bytes would split the first one.
  const std::string long_message = std::string(kMaxServerMessageChars - 1, 'x') + "\u00e9\u00e9 and more";
  RawHttpServer server([&](const RawRequest& rq) {
    if (rq.target == "/api/long") return RawReply::json(409, R"({"error":")" + long_message + R"("})");
    // One byte of the announced 999999999999 is sent, so the refusal has to come from the declared
    // length and cannot wait for that much data to arrive.
    return RawReply::cut_off("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n[");
  });
  auto conflict = get_text(client_for(server.base()), "/long");
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().kind(), ClientError::Kind::Conflict);
  EXPECT_EQ(conflict.error().text(), std::string(kMaxServerMessageChars - 1, 'x') + "\u00e9\u2026");

  auto huge = get_text(client_for(server.base()), "/huge");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().kind(), ClientError::Kind::BadResponse);
  EXPECT_EQ(huge.error().text(), "bad response: the answer's body is larger than the " +
                                     std::to_string(kMaxAnswerBodyBytes) + " bytes allowed");
}

// A 200 passes when its body is the JSON value null, with whitespace allowed around it: the third
// row has four such characters before and two after, 10 bytes in all. An empty 200 is refused
// although an empty 204 is accepted.
TEST(RequestPath, AnswersWithoutARecordAcceptOnly204AndNull) {
  struct Case {
    std::string reply;
    bool ok;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnull", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n \t\r\nnull\n ", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnul", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\"\"", false},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const RawRequest&) {
      RawReply r;
      r.bytes = c.reply;
      return r;
    });
    auto client = client_for(server.base(), "tok");
    auto got = run_async(client.request_empty(Method::delete_, "/projects/3"));
    EXPECT_EQ(got.ok(), c.ok) << c.reply;
    if (!got.ok()) { EXPECT_EQ(got.error(), ClientError::bad_response("bad response: error decoding response body")); }
    auto reqs = server.requests();
    // One request per row also shows that an answer refused for its body is not asked for again,
    // which matters for a DELETE that the server has already carried out.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    // There is no body to describe, so no content type may be claimed.
    EXPECT_EQ(reqs[0].header("Content-Type"), nullptr);
  }
}

TEST(RequestPath, JsonBodyIsSentWithItsContentType) {
  RawHttpServer server([](const RawRequest&) { return RawReply::http(204, "No Content"); });
  auto client = client_for(server.base(), "tok");
  const std::string body = R"({"name":"Work"})";
  auto got = run_async(client.send_empty(Method::put, "/projects/9", body));
  ASSERT_TRUE(got.ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].body, body);
  ASSERT_NE(reqs[0].header("Content-Type"), nullptr);
  // The value is compared whole, so an added charset parameter would fail here.
  EXPECT_EQ(*reqs[0].header("Content-Type"), "application/json");
}

TEST(RetryRule, DelaysWithinTheBudget) {
  // Starting one hour in keeps the row with -5000 ms at a positive time. That row stands for a
  // clock that seems to have run backwards, which must still allow the retry.
  const MonoTime t0{std::chrono::hours(1)};
  struct Case {
    std::size_t retries;
    std::chrono::milliseconds elapsed;
    std::optional<std::chrono::milliseconds> delay;
  } cases[] = {
      {0, 0ms, 250ms},           {0, 1750ms, 250ms},     {0, 1751ms, std::nullopt},
      {0, 1900ms, std::nullopt}, {1, 0ms, std::nullopt}, {0, -5000ms, 250ms},
  };
  // The pause itself has to fit into the budget. After 1750 ms the 250 ms pause ends at 2000 ms
  // and is allowed; after 1751 ms it would end at 2001 ms and there is no retry. With one retry
  // already made there is none either, however little time has passed.
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(DEFAULT_RETRY_POLICY, c.retries, t0, t0 + c.elapsed), c.delay)
        << c.retries << " " << c.elapsed.count();
}

TEST(RetryRule, RefusedConnectionIsTriedTwice250msApart) {
  const std::string base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  auto client = client_for(base);
  const auto start = std::chrono::steady_clock::now();
  auto got = get_text(client, "/x");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ClientError::Kind::Unreachable);
  // Searching backwards from position 0 is a test for a prefix. What follows the address in the
  // message is the cause of the failure, and its wording is left open.
  EXPECT_EQ(
      got.error().to_string().rfind("cannot reach the server: error sending request for url (" + base + "/api/x)", 0),
      0u)
      << got.error().to_string();
  // The lower bound shows that a second try took place: without the pause before it, a refused
  // connection on the loopback would fail almost at once.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s);  // two tries, not a third or a request time-out
}

TEST(RetryRule, FailedHandshakeIsRetriedOnceThenReported) {
  testing::GarbageServer server;
  auto client = client_for("https://127.0.0.1:" + std::to_string(server.port()));
  auto got = get_text(client, "/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ClientError::Kind::Unreachable);
  // The first attempt and one retry. A failed TLS handshake counts as a failure to connect, since
  // no request has gone out yet and trying again cannot repeat one.
  EXPECT_EQ(server.connections(), 2);
}

// A clock that reads `start` first and `start + later` on every further read.
class JumpingClock final : public Clock {
 public:
  explicit JumpingClock(std::chrono::milliseconds later) : later_(later) {}
  // With 1900 ms the reads are 5 h, then 5 h and 1.9 s from there on, so a failure looks 1.9 s
  // late without any waiting. This relies on the client reading the clock once as the request
  // starts and next when the attempt has failed; an extra read before the attempt would shift the
  // start and hide the delay.
  MonoTime mono_now() const noexcept override { return reads_++ == 0 ? start_ : start_ + later_; }
  WallTime wall_now() const noexcept override { return WallTime{}; }

 private:
  MonoTime start_{std::chrono::hours(5)};
  std::chrono::milliseconds later_;
  // Mutable because the clock is read through a const method, and atomic so that reads from
  // different threads still give the start time to exactly one of them.
  mutable std::atomic<int> reads_{0};
};

TEST(RetryRule, ConnectionFailureSeenLateIsNotRetried) {
  struct Case {
    std::chrono::milliseconds seen_after;
    int attempts;
  } cases[] = {{1900ms, 1}, {1751ms, 1}, {1750ms, 2}, {0ms, 2}};
  for (const auto& c : cases) {
    testing::GarbageServer server;
    // Each row needs a new clock: one already used would return the later time from its first
    // read, and the elapsed time would come out as zero.
    auto client = ApiClient::create("https://127.0.0.1:" + std::to_string(server.port()),
                                    ApiClientOptions{std::make_shared<JumpingClock>(c.seen_after)});
    ASSERT_TRUE(client.ok());
    auto got = get_text(*client, "/x");
    ASSERT_FALSE(got.ok());
    // The connections tell the tries apart from outside: 1750 ms still allows the second, 1751 ms
    // does not. In the rows with two, the second failure ends the request because the one retry is
    // spent.
    EXPECT_EQ(server.connections(), c.attempts) << c.seen_after.count();
  }
}

TEST(RetryRule, FailuresAfterTheConnectionAreNeverRetried) {
  RawHttpServer dropping([](const RawRequest&) {
    RawReply r;
    r.drop = true;
    return r;
  });
  auto got = get_text(client_for(dropping.base()), "/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ClientError::Kind::Unreachable);
  // The server did read the request before it dropped the connection, so it may have acted on it.
  // That is the line between this case and the failures to connect above, which are tried again.
  EXPECT_EQ(dropping.requests().size(), 1u);

  RawHttpServer silent([](const RawRequest&) { return RawReply::silence(); });
  // The 300 ms given for this one request replace the client's own limit, which keeps the test
  // short.
  auto timed = get_text(client_for(silent.base()), "/x", 300ms);
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(timed.error().kind(), ClientError::Kind::Unreachable);
  EXPECT_NE(timed.error().to_string().find("timed out"), std::string::npos) << timed.error().to_string();
  EXPECT_EQ(silent.requests().size(), 1u);
}

// An answer lost after the request went out: a change may have been made
// (Unconfirmed, which the page never shows as a failure), while a read, or a
// step of signing in that handles a lost answer in its own way, could not
// reach the server. A request that never went out is not in doubt.
TEST(RequestPath, AChangeWhoseAnswerIsLostIsUnconfirmed) {
  enum class Server { drops, cuts_the_body, goes_silent, refuses };
  struct Case {
    Method method;
    const char* path;
    Server server;
    ClientError::Kind kind;
  } cases[] = {
      {Method::post, "/secrets", Server::drops, ClientError::Kind::Unconfirmed},
      {Method::post, "/secrets", Server::cuts_the_body, ClientError::Kind::Unconfirmed},
      {Method::post, "/secrets", Server::goes_silent, ClientError::Kind::Unconfirmed},
      {Method::post, "/secrets", Server::refuses, ClientError::Kind::Unreachable},
      {Method::put, "/secrets/3", Server::drops, ClientError::Kind::Unconfirmed},
      {Method::delete_, "/secrets/3", Server::goes_silent, ClientError::Kind::Unconfirmed},
      {Method::post, "/invites/3/accept", Server::drops, ClientError::Kind::Unconfirmed},
      {Method::get, "/secrets", Server::drops, ClientError::Kind::Unreachable},
      {Method::get, "/secrets", Server::goes_silent, ClientError::Kind::Unreachable},
      {Method::get, "/secrets", Server::cuts_the_body, ClientError::Kind::BadResponse},
      {Method::post, "/login", Server::drops, ClientError::Kind::Unreachable},
      {Method::post, "/login", Server::cuts_the_body, ClientError::Kind::BadResponse},
      {Method::post, "/project-icons", Server::drops, ClientError::Kind::Unreachable},
      {Method::delete_, "/sessions", Server::drops, ClientError::Kind::Unreachable},
  };
  // The method alone does not decide the outcome. POST to /login and /project-icons and DELETE of
  // /sessions give the same kinds as a GET: Unreachable for a dropped connection and, as the
  // /login row shows, BadResponse for a body that is cut short.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.path + " " + std::to_string(int(c.server)));
    RawHttpServer server([&](const RawRequest&) {
      switch (c.server) {
        case Server::drops: {
          RawReply r;
          r.drop = true;
          return r;
        }
        case Server::cuts_the_body:
          // The client has already seen the status 201 when the body ends after 5 of 50 bytes. For
          // a change that still counts as unconfirmed, because the record that should describe it
          // never arrived whole.
          return RawReply::cut_off("HTTP/1.1 201 Created\r\nContent-Length: 50\r\n\r\n{\"id\"");
        // Serves the silent rows. In the row that refuses, this server runs but is never
        // contacted, since the base address points at a closed port instead.
        default: return RawReply::silence();
      }
    });
    const std::string base =
        c.server == Server::refuses ? "http://127.0.0.1:" + std::to_string(testing::closed_port()) : server.base();
    // The limit a silent server runs into. It is long enough that a busy
    // machine has sent the request before it passes: a request that never
    // went out would be another case.
    auto client = ApiClient::create(base, ApiClientOptions{nullptr, 2s});
    ASSERT_TRUE(client.ok());
    // Mirrors how the methods are used elsewhere: POST and PUT carry a JSON body, GET and DELETE
    // none.
    const std::optional<std::string_view> body =
        c.method == Method::get || c.method == Method::delete_ ? std::nullopt : std::optional<std::string_view>("{}");
    auto got =
        run_async(client->send<std::string>(c.method, c.path, body, std::nullopt, decode_text, decode_text_null));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), c.kind) << got.error().to_string();
    if (c.kind == ClientError::Kind::Unconfirmed) { EXPECT_EQ(got.error().to_string(), kUnconfirmedText); }
    // A server that stays silent may read the request after the client gave
    // up on it: its count is read once it has arrived.
    if (c.server != Server::refuses) server.wait_for_requests(1, 10s);
    // A lost answer must not lead to a second sending, or a POST could make its change twice. The
    // row that refuses counts 0 because its client was pointed at another port.
    EXPECT_EQ(server.requests().size(), c.server == Server::refuses ? 0u : 1u);
  }
}

TEST(RequestPath, TokenThatIsNoHeaderValueFailsWithoutSendingOrRetrying) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "\"ok\""); });
  // The line break would end the Authorization header early and turn the rest of the token into a
  // header of its own.
  auto client = client_for(server.base(), "tok\r\nX-Evil: 1");
  auto got = get_text(client, "/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), ClientError::Kind::Unreachable);
  // The message must not repeat the token, which is a secret and could end up on the screen or in
  // a log.
  EXPECT_EQ(got.error().to_string().find("X-Evil"), std::string::npos);
  // No connection at all means that the token is checked before connecting. It also rules out a
  // retry, although the error has the same kind as a failed connection.
  EXPECT_EQ(server.connections(), 0);
}

TEST(ApiClientPools, WithTokenSharesThePoolAndReconnectStartsAFreshOne) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "\"ok\""); });
  auto first = client_for(server.base());
  ASSERT_TRUE(get_text(first, "/a").ok());
  auto signed_in = ApiClient::with_token(first, "tok-1");
  ASSERT_TRUE(get_text(signed_in, "/b").ok());
  EXPECT_EQ(server.connections(), 1);

  // A reconnected client keeps the address and the token but shares nothing else with the old one,
  // so a connection that has gone bad in the old pool cannot be picked up again.
  auto fresh = ApiClient::reconnect(signed_in);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(fresh->shares_pool_with(signed_in));
  EXPECT_EQ(fresh->base(), signed_in.base());
  ASSERT_TRUE(get_text(*fresh, "/c").ok());
  EXPECT_EQ(server.connections(), 2);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Connections are numbered from 1, so the third request went over the second connection even
  // though the first was still open.
  EXPECT_EQ(reqs[2].connection, 2);
  ASSERT_NE(reqs[2].header("Authorization"), nullptr);
  EXPECT_EQ(*reqs[2].header("Authorization"), "Bearer tok-1");
}

TEST(ApiClientPools, ConnectionsIdleForFiveSecondsAreClosed) {
  RawHttpServer server([](const RawRequest&) { return RawReply::json(200, "\"ok\""); });
  auto client = client_for(server.base());
  ASSERT_TRUE(get_text(client, "/a").ok());
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(get_text(client, "/b").ok());  // reuses the connection and restarts the idle time
  std::this_thread::sleep_for(3s);
  // About 6 s have passed since the first request but 3 s since the second. Had the idle time run
  // from the first, the connection would be closed by now.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(server.closed_connections(), 0);
  std::this_thread::sleep_for(3s);  // now 6 s since the last request
  // No request was made in between, so the pool must close idle connections by itself and not wait
  // for the next request to notice them.
  EXPECT_EQ(server.closed_connections(), 1);
  ASSERT_TRUE(get_text(client, "/c").ok());  // the pool carries on with a new connection
  EXPECT_EQ(server.connections(), 2);
}

TEST(RequestPath, ManyRequestsAtOnceOnCopiesOfOneClient) {
  // Long enough that one after the other (2.4 s) stays far from side by side
  // even on a loaded machine.
  static constexpr auto kDelay = 200ms;
  RawHttpServer server([](const RawRequest& rq) {
    RawReply r = RawReply::json(200, "\"" + rq.target + "\"");
    r.delay = kDelay;
    return r;
  });
  auto client = client_for(server.base(), "tok");
  std::vector<std::future<bool>> results;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    // Shared between this loop and the completion callback, which may run after this turn of the
    // loop has ended; the callback's copy keeps the promise alive until its value is set.
    auto done = std::make_shared<std::promise<bool>>();
    results.push_back(done->get_future());
    // The client and the number are parameters, not captures. A coroutine copies its parameters
    // into its own frame, while captures belong to the lambda object, which is gone at the end of
    // this turn while the request is still running.
    auto op = [](ApiClient c, int i) -> asio::awaitable<bool> {
      auto r = co_await c.send<std::string>(Method::get, "/n/" + std::to_string(i), std::nullopt, std::nullopt,
                                            decode_text, decode_text_null);
      // Compares with the request's own number, so an answer handed to the wrong one of the twelve
      // requests fails even if all of them succeed.
      co_return r.ok() && *r == "\"/api/n/" + std::to_string(i) + "\"";
    };
    testing::test_runtime().spawn(op(client, i), [done](TaskResult<bool> r) { done->set_value(r.ok() && *r); });
  }
  for (auto& f : results) EXPECT_TRUE(f.get());
  // They ran side by side, not one after the other, without blocking the
  // runtime's four workers.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12 * kDelay);
}

TEST(RequestPath, CancellingTheTaskAbandonsTheRequestAtOnce) {
  RawHttpServer server([](const RawRequest&) { return RawReply::silence(); });
  auto client = client_for(server.base());
  // Cancelled once the request is at the server, which never answers.
  auto [got, took] = testing::run_cancelled_when(
      client.send<std::string>(Method::get, "/slow", std::nullopt, std::nullopt, decode_text, decode_text_null),
      [&] { ASSERT_TRUE(server.wait_for_requests(1, 60s)); });
  ASSERT_FALSE(got.ok());
  // Cancellation is reported by the task and not as a ClientError, so it cannot be mistaken for a
  // server that was unreachable.
  EXPECT_TRUE(got.error().cancelled);
  EXPECT_LT(took, 10s);  // not the 20 s request time-out
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.wait_for_closed(1, 30s));  // the exchange and its connection are dropped
}

TEST(Urlencode, KeepsUnreservedBytesAndEncodesEveryOther) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"me+tag@example.com", "me%2Btag%40example.com"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"\xC3\xA9", "%C3%A9"},
      {"1a2b-3c4d-5e6f-7a8b-9c0d-1e2f", "1a2b-3c4d-5e6f-7a8b-9c0d-1e2f"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  // The encoding works on bytes and writes capital hex digits: an accented character of two bytes
  // becomes "%C3%A9". A space becomes "%20" and not a plus sign, and a plus sign in an e-mail
  // address is encoded as "%2B", since query parsers often read a bare one as a space. A zero byte
  // does not end the text.
  for (const auto& c : cases) EXPECT_EQ(urlencode(c.in), c.out);
}

}  // namespace
}  // namespace zorvic::client

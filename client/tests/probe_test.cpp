// The server probe's verdicts on what a health endpoint answers.
#include "zorvic/client/net/probe.hpp"

#include <gtest/gtest.h>

#include "raw_http_server.hpp"
#include "runtime_support.hpp"

namespace zorvic::client {
namespace {

using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

// Shared by the cases whose 200 or 204 answer gives no usable pair of protocol numbers: no body, a
// missing field, HTML, or a negative number.
const char* kNoVersion = "this server does not report a protocol version, so it is older than this app can talk to";

// The accepted cases pass with the status "whatever", so the probe must not insist on "ok" there.
// health(11, 12) describes a server that speaks protocol 11 and serves clients from 12 up.
std::string health(std::uint32_t protocol, std::uint32_t min_client) {
  return R"({"status":"whatever","protocol":)" + std::to_string(protocol) + R"(,"min_client_protocol":)" +
         std::to_string(min_client) + "}";
}

// Each case gets its own server, which answers every request with the same raw bytes, so a retry
// would show up in the request count at the end of the loop.
TEST(Probe, VerdictsOnWhatTheHealthEndpointAnswers) {
  struct Case {
    const char* why;
    std::string reply;
    std::optional<CommandError> expected;  // none: the probe succeeds
  };
  // The length is taken from the body, so the reply is complete and a refusal comes from its
  // content, not from a short read.
  auto ok = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  auto status = [](int code, std::string extra = {}) {
    // The body is 16 bytes of JSON and a newline, so 17 holds for every code. The reason phrase is
    // "Nope" while the expected messages say "Not Found" and the like, so the client must take the
    // phrase from the code. `extra` has to end in CRLF to stay a header line of its own.
    return "HTTP/1.1 " + std::to_string(code) + " Nope\r\n" + extra +
           "Content-Length: 17\r\n\r\n{\"error\":\"busy\"}\n";
  };
  auto incompatible = [](std::string m) {
    return CommandError{ErrorCode::incompatible, std::move(m), std::nullopt, false};
  };
  auto server = [](std::string m) { return CommandError{ErrorCode::server, std::move(m), std::nullopt, true}; };
  // With an app that speaks 11 and needs 4 or later, 4 is the lowest server protocol that passes
  // and 11 the highest min_client_protocol. health(3, 12) breaks both limits and so fixes which
  // message wins.
  const std::vector<Case> cases = {
      {"current", ok(health(11, 4)), std::nullopt},
      {"lowest accepted", ok(health(4, 11)), std::nullopt},
      {"newer server that still serves this app", ok(health(40, 11)), std::nullopt},
      {"needs a newer app", ok(health(11, 12)),
       incompatible("this server needs a newer zorvic: it serves protocol 12 and later, and this app speaks 11")},
      {"too old", ok(health(3, 1)),
       incompatible("this server is too old for this app: it speaks protocol 3, and this app needs 4 or later")},
      {"both: newer app wins", ok(health(3, 12)),
       incompatible("this server needs a newer zorvic: it serves protocol 12 and later, and this app speaks 11")},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", incompatible(kNoVersion)},
      {"no min_client_protocol", ok(R"({"status":"ok","protocol":11})"), incompatible(kNoVersion)},
      {"not JSON", ok("<html>hello</html>"), incompatible(kNoVersion)},
      {"negative protocol", ok(R"({"status":"ok","protocol":-1,"min_client_protocol":4})"), incompatible(kNoVersion)},
      {"503", status(503), server("the server's health check returned 503 Service Unavailable")},
      {"401 is no session matter here", status(401), server("the server's health check returned 401 Unauthorized")},
      {"404", status(404), server("the server's health check returned 404 Not Found")},
      {"429 carries no wait", status(429, "Retry-After: 30\r\n"),
       server("the server's health check returned 429 Too Many Requests")},
      {"redirect to https", "HTTP/1.1 301 Moved\r\nLocation: https://vault.example/health\r\nContent-Length: 0\r\n\r\n",
       server("the server redirected this request to https://vault.example/health, which this app does not follow; "
              "point it at that address instead")},
  };
  for (const auto& c : cases) {
    RawHttpServer srv([&](const RawRequest&) {
      RawReply r;
      r.bytes = c.reply;
      return r;
    });
    auto got = testing::run_async(probe_server(srv.base()));
    if (!c.expected) {
      ASSERT_TRUE(got.ok()) << c.why << ": " << got.error().message;
      EXPECT_EQ(got->base(), srv.base());
      EXPECT_FALSE(got->has_token());
    } else {
      ASSERT_FALSE(got.ok()) << c.why;
      EXPECT_EQ(got.error(), *c.expected) << c.why << ": " << got.error().message;
    }
    auto reqs = srv.requests();
    // One request for the 503, the 429 and the redirect too: the probe neither retries nor
    // follows. The ASSERT also guards the indexing below.
    ASSERT_EQ(reqs.size(), 1u) << c.why;
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/health");
    EXPECT_EQ(reqs[0].header("Authorization"), nullptr);
  }
}

TEST(Probe, AddressIsKeptAsTypedAndTheClientIsReadyForUse) {
  // Appending "/health" to an address that ends in a slash gives "//health". A client that tidied
  // the address would ask for "/health", get "null" and fail the probe.
  RawHttpServer srv([](const RawRequest& rq) {
    return rq.target == "//health" ? RawReply::json(200, health(11, 4)) : RawReply::json(200, "null");
  });
  auto got = testing::run_async(probe_server(srv.base() + "/"));
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got->base(), srv.base() + "/");
  ASSERT_TRUE(testing::run_async(got->logout()).ok());
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "//api/logout");
  EXPECT_EQ(srv.connections(), 1);  // the probe's pool carries on
}

TEST(Probe, HealthBodyThatNeverArrivesIsANetworkFailure) {
  RawHttpServer srv([](const RawRequest&) {
    // The header promises 80 bytes and 15 arrive, so a 200 status line alone must not count as an
    // answer.
    return RawReply::cut_off("HTTP/1.1 200 OK\r\nContent-Length: 80\r\n\r\n{\"status\":\"ok\",");
  });
  auto got = testing::run_async(probe_server(srv.base()));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, ErrorCode::network) << got.error().message;
  // rfind from position 0 can match only at the start, which makes this a prefix test and leaves
  // the rest of the message free to vary.
  EXPECT_EQ(got.error().message.rfind("cannot reach the server: ", 0), 0u);
  EXPECT_FALSE(got.error().quotes_server);
}

TEST(Probe, AddressesThatAreNoUrlOrCannotBeReached) {
  auto typed = testing::run_async(probe_server("vault.example.com"));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), (CommandError{ErrorCode::invalid_url, "invalid server URL: relative URL without a base",
                                         std::nullopt, false}));

  // This address is well formed, so the failure comes from connecting and has the network code,
  // not invalid_url.
  auto dead = testing::run_async(probe_server("http://127.0.0.1:" + std::to_string(testing::closed_port())));
  ASSERT_FALSE(dead.ok());
  EXPECT_EQ(dead.error().code, ErrorCode::network);
  EXPECT_EQ(dead.error().message.rfind("cannot reach the server: ", 0), 0u);
}

}  // namespace
}  // namespace zorvic::client

// The libcurl transport: what goes on the wire, what comes back, and how the
// pool, time-outs, cancellation and proxies behave.
#include "zorvic/client/net/transport.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "raw_http_server.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/runtime.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

std::shared_ptr<HttpPool> new_pool() {
  auto pool = HttpPool::create();
  EXPECT_TRUE(pool.ok());
  return std::move(*pool);
}

RawHttpServer ok_server() {
  return RawHttpServer([](const RawRequest&) { return RawReply::json(200, "null"); });
}

TEST(Transport, BodilessRequestsCarryNoBodyNoContentTypeAndTheFixedHeaders) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  for (std::string_view method : {"GET", "POST", "PUT", "DELETE"}) {
    HttpRequest rq;
    rq.method = method;
    rq.url = url;
    auto r = pool->perform(rq);
    ASSERT_TRUE(r.ok()) << method;
    EXPECT_EQ(r->status, 200);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& rq : reqs) {
    SCOPED_TRACE(rq.head);
    EXPECT_EQ(rq.head.substr(0, rq.head.find("\r\n")), rq.method + " /api/x HTTP/1.1");
    EXPECT_EQ(rq.header("Content-Type"), nullptr);
    EXPECT_EQ(rq.header("Expect"), nullptr);
    EXPECT_EQ(rq.header("Authorization"), nullptr);
    EXPECT_EQ(rq.header("Transfer-Encoding"), nullptr);
    EXPECT_EQ(rq.body, "");
    ASSERT_NE(rq.header("User-Agent"), nullptr);
    EXPECT_EQ(*rq.header("User-Agent"), "zorvic/" ZORVIC_VERSION " (linux)");
    ASSERT_NE(rq.header("Accept"), nullptr);
    EXPECT_EQ(*rq.header("Accept"), "*/*");
    const std::string* length = rq.header("Content-Length");
    if (rq.method == "POST" || rq.method == "PUT") {
      ASSERT_NE(length, nullptr);
      EXPECT_EQ(*length, "0");
    } else {
      EXPECT_EQ(length, nullptr);
    }
  }
}

TEST(Transport, JsonBodyIsSentAsGivenWithItsTypeAndNoExpect) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/big";
  // Large enough that libcurl would ask for "100-continue" on its own.
  std::string body = "{\"name\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
  for (std::string_view method : {"POST", "PUT"}) {
    HttpRequest rq;
    rq.method = method;
    rq.url = url;
    rq.json_body = body;
    rq.bearer_token = "tok-123";
    auto r = pool->perform(rq);
    ASSERT_TRUE(r.ok()) << method;
  }
  for (const auto& rq : server.requests()) {
    EXPECT_EQ(rq.body, body);
    ASSERT_NE(rq.header("Content-Type"), nullptr);
    EXPECT_EQ(*rq.header("Content-Type"), "application/json");
    EXPECT_EQ(rq.header("Expect"), nullptr);
    ASSERT_NE(rq.header("Authorization"), nullptr);
    EXPECT_EQ(*rq.header("Authorization"), "Bearer tok-123");
  }
}

TEST(Transport, TokenThatIsNoHeaderValueFailsBeforeAnythingIsSent) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  for (std::string_view token :
       std::vector<std::string_view>{"abc\r\nX-Injected: 1", "abc\ndef", std::string_view("a\0b", 3), "a\x7f"}) {
    HttpRequest rq;
    rq.url = url;
    rq.bearer_token = token;
    auto r = pool->perform(rq);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().connect);
    EXPECT_FALSE(r.error().timeout);
    const std::string text = describe_transport_error(r.error());
    EXPECT_EQ(text.find("abc"), std::string::npos) << text;
    EXPECT_NE(text.find("not a valid header value"), std::string::npos) << text;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Transport, RedirectsAreReturnedNotFollowed) {
  RawHttpServer server([](const RawRequest&) {
    return RawReply::http(302, "Found", "moved", {"Location: http://127.0.0.1:1/elsewhere"});
  });
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  rq.read_body = [](std::uint16_t status) { return status < 300 || status > 399; };
  auto r = pool->perform(rq);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  ASSERT_NE(r->header("location"), nullptr);
  EXPECT_EQ(*r->header("LOCATION"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Transport, RefusedConnectionIsAConnectFailure) {
  auto pool = new_pool();
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/api/x";
  HttpRequest rq;
  rq.url = url;
  auto r = pool->perform(rq);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().connect);
  EXPECT_FALSE(r.error().timeout);
  const std::string text = describe_transport_error(r.error());
  EXPECT_EQ(text.rfind("error sending request for url (" + url + ")", 0), 0u) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
}

TEST(Transport, UnresolvableNameIsAConnectFailure) {
  auto pool = new_pool();
  HttpRequest rq;
  rq.url = "http://no-such-host.invalid/api/x";
  auto r = pool->perform(rq);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().connect) << describe_transport_error(r.error());
}

TEST(Transport, TlsHandshakeFailureIsAConnectFailure) {
  testing::GarbageServer server;
  auto pool = new_pool();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/x";
  HttpRequest rq;
  rq.url = url;
  auto r = pool->perform(rq);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().connect) << describe_transport_error(r.error());
}

TEST(Transport, SilentServerTimesOutAndIsNotAConnectFailure) {
  RawHttpServer server([](const RawRequest&) { return RawReply::silence(); });
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  rq.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = pool->perform(rq);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().timeout);
  EXPECT_FALSE(r.error().connect);
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 10s);  // its own time-out, not the 20 s default
  EXPECT_NE(describe_transport_error(r.error()).find("timed out"), std::string::npos);
}

TEST(Transport, TimeOutCoversTheBody) {
  RawHttpServer server([](const RawRequest&) {
    RawReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2";  // then silence
    return r;
  });
  // The connection stays open after the reply: the handler loop waits for the
  // next request, so the body never completes.
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  rq.timeout = 300ms;
  auto r = pool->perform(rq);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_TRUE(r->body_error->timeout);
}

// The time-out is for a transfer in which nothing moves: an answer still
// arriving, however slowly, is received whole long past it, and one that stops
// arriving is given up once nothing has come for the time-out.
TEST(Transport, AnAnswerStillArrivingOutlastsTheTimeOutAndOneThatStallsDoesNot) {
  constexpr auto limit = 600ms;  // ten paces: a busy machine's delays stay well inside it
  const std::string body(4200, 'x');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::size_t sent;  // of the body, before the server falls silent
  };
  for (const Case c : {Case{"trickling to its end", body.size()}, Case{"trickling, then silent", body.size() / 2}}) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const RawRequest&) {
      RawReply r;
      r.bytes = head + body.substr(0, c.sent);  // the connection stays open after it
      r.piece = 100;
      r.pace = 60ms;
      return r;
    });
    auto pool = new_pool();
    const std::string url = server.base() + "/api/secrets";
    HttpRequest rq;
    rq.url = url;
    rq.timeout = limit;
    const auto start = std::chrono::steady_clock::now();
    auto r = pool->perform(rq);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    // The trickle alone, (pieces - 1) paces, outlasts the time-out.
    const auto trickle = 60ms * static_cast<int>((head.size() + c.sent + 99) / 100 - 1);
    ASSERT_GT(trickle, 2 * limit);
    if (c.sent == body.size()) {
      EXPECT_FALSE(r->body_error.has_value()) << r->body_error->message;
      EXPECT_EQ(std::string(r->body.view()), body);
      EXPECT_GE(took, trickle);
    } else {
      ASSERT_TRUE(r->body_error.has_value());
      EXPECT_TRUE(r->body_error->timeout);
      EXPECT_NE(r->body_error->message.find(std::to_string(c.sent) + " bytes received"), std::string::npos)
          << r->body_error->message;
      EXPECT_GE(took, trickle + limit);
      EXPECT_LT(took, trickle + limit + 10s);
    }
  }
}

TEST(Transport, BodyCutOffIsABodyFailureAfterTheStatus) {
  RawHttpServer server(
      [](const RawRequest&) { return RawReply::cut_off("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2"); });
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  auto r = pool->perform(rq);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_FALSE(r->body_error->timeout);
  EXPECT_FALSE(r->body_error->message.empty());
}

TEST(Transport, OnlyHttpAndHttpsAreSpoken) {
  auto pool = new_pool();
  for (std::string url : {"ftp://127.0.0.1:21/x", "file:///etc/hostname", "gopher://127.0.0.1/x"}) {
    HttpRequest rq;
    rq.url = url;
    auto r = pool->perform(rq);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error().connect) << url;
  }
}

TEST(Transport, CopiesOfOnePoolReuseItsConnectionAndANewPoolDoesNot) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->perform(rq).ok());
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(pool->connections_opened(), 1u);
  auto other = new_pool();
  ASSERT_TRUE(other->perform(rq).ok());
  EXPECT_EQ(server.connections(), 2);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].connection, 1);
  EXPECT_EQ(reqs[3].connection, 2);
}

// A request goes out once. When the connection it was sent on (here one the
// pool kept from the request before) closes without an answer, the server may
// have acted on it: libcurl's own re-send on a fresh connection is refused, and
// the failure is not one of connecting (which the caller may retry).
TEST(Transport, ARequestWhoseReusedConnectionClosesUnansweredIsNotSentAgain) {
  struct Case {
    std::string_view method;
    std::optional<std::string_view> body;
  };
  const Case cases[] = {{"POST", R"({"name":"Mail"})"},
                        {"PUT", R"({"name":"Home"})"},
                        {"POST", std::nullopt},
                        {"DELETE", std::nullopt},
                        {"GET", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.body ? " with a body" : ""));
    std::atomic<int> seen{0};
    RawHttpServer server([&](const RawRequest&) {
      if (++seen != 2) return RawReply::json(200, "null");
      RawReply r;
      r.drop = true;  // read, then closed without a byte
      return r;
    });
    auto pool = new_pool();
    const std::string url = server.base() + "/api/secrets";
    HttpRequest warm;
    warm.url = url;
    ASSERT_TRUE(pool->perform(warm).ok());
    HttpRequest rq;
    rq.method = c.method;
    rq.url = url;
    rq.json_body = c.body;
    auto r = pool->perform(rq);
    ASSERT_FALSE(r.ok()) << "answered " << r->status;
    EXPECT_FALSE(r.error().connect);
    EXPECT_FALSE(r.error().timeout);
    EXPECT_EQ(describe_transport_error(r.error()),
              "error sending request for url (" + url +
                  "): the connection closed before an answer arrived; the request was not sent again, as the server "
                  "may have acted on it");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].connection, reqs[0].connection);  // it went out on the pooled connection
    EXPECT_EQ(reqs[1].method, c.method);
    // The pool goes on: the next request is answered on a new connection.
    ASSERT_TRUE(pool->perform(warm).ok());
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

// Refusing the re-send costs nothing when a pooled connection was closed by the
// server while it sat idle: libcurl sees that before choosing it, and the
// request goes out once, on a new connection.
TEST(Transport, APooledConnectionClosedWhileIdleIsReplacedBeforeSending) {
  std::atomic<int> seen{0};
  RawHttpServer server([&](const RawRequest&) {
    RawReply r = RawReply::json(200, "null");
    r.close = ++seen == 1;  // kept alive by its headers, then closed by the server
    return r;
  });
  auto pool = new_pool();
  HttpRequest rq;
  const std::string url = server.base() + "/api/me";
  rq.url = url;
  ASSERT_TRUE(pool->perform(rq).ok());
  ASSERT_TRUE(server.wait_for_closed(1, 2s));  // closed (and its end sent) before it counts
  rq.method = "POST";
  rq.json_body = "{}";
  auto r = pool->perform(rq);
  ASSERT_TRUE(r.ok()) << describe_transport_error(r.error());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].connection, 2);
}

TEST(Transport, ConnectionIdleForFiveSecondsIsNotReused) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  ASSERT_TRUE(pool->perform(rq).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(POOL_IDLE_SECS * 1000 + 1200));
  ASSERT_TRUE(pool->perform(rq).ok());
  EXPECT_EQ(server.connections(), 2);
}

TEST(Transport, CancelStopsARunningTransferPromptly) {
  RawHttpServer server([](const RawRequest&) { return RawReply::silence(); });
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  CancelFlag cancel;
  std::thread canceller([&] {
    server.wait_for_requests(1, 5s);
    cancel.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = pool->perform(rq, &cancel);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().timeout);
  EXPECT_FALSE(r.error().connect);
  EXPECT_LT(took, 10s);  // not the 20 s request time-out
}

// A hostile server cannot make an answer take unbounded memory: a body over
// its limit stops the transfer and is the answer's body failure, whether the
// length is stated (refused before any of it is read) or not (cut where it
// passes the limit). Error answers have a limit of their own.
TEST(Transport, BodiesOverTheirLimitStopTheTransfer) {
  struct Case {
    std::string name;
    std::string reply;
    bool refused;
  };
  const std::string error_at_limit(kMaxErrorBodyBytes, 'e');
  const std::vector<Case> cases = {
      {"error body at its limit",
       "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(kMaxErrorBodyBytes) + "\r\n\r\n" + error_at_limit,
       false},
      {"error body one byte over, stated",
       "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(kMaxErrorBodyBytes + 1) + "\r\n\r\n" + error_at_limit +
           "e",
       true},
      {"error body one byte over, until the close",
       "HTTP/1.1 404 Nope\r\nConnection: close\r\n\r\n" + error_at_limit + "e", true},
      {"success body stated far over its limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n[1,2,3", true},
      {"success body over its limit until the close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(kMaxAnswerBodyBytes + 1, ' '), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const RawRequest&) { return RawReply::cut_off(c.reply); });
    auto pool = new_pool();
    const std::string url = server.base() + "/api/x";
    HttpRequest rq;
    rq.url = url;
    rq.timeout = 300s;  // the streamed case moves 147 MB, which a loaded machine may take a while over
    auto r = pool->perform(rq);
    ASSERT_TRUE(r.ok());
    if (!c.refused) {
      EXPECT_FALSE(r->body_error.has_value());
      EXPECT_EQ(r->body.size(), kMaxErrorBodyBytes);
      continue;
    }
    ASSERT_TRUE(r->body_error.has_value());
    EXPECT_NE(r->body_error->message.find("bytes allowed"), std::string::npos) << r->body_error->message;
    EXPECT_TRUE(r->body.empty());
  }
}

// An exception inside a callback (here the caller's body decision) never
// passes through libcurl: the transfer is stopped and fails with its text.
TEST(Transport, AFailingCallbackStopsTheTransferWithItsText) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = server.base() + "/api/x";
  HttpRequest rq;
  rq.url = url;
  rq.read_body = [](std::uint16_t) -> bool { throw std::runtime_error("no memory left for the answer"); };
  auto r = pool->perform(rq);
  ASSERT_FALSE(r.ok());
  ASSERT_FALSE(r.error().causes.empty());
  EXPECT_EQ(r.error().causes.back(), "no memory left for the answer");
}

// libcurl is handed the parsed address: what the parser repairs (case,
// default port, dot segments) is what goes on the wire.
TEST(Transport, TheParsedAddressIsSent) {
  auto server = ok_server();
  auto pool = new_pool();
  const std::string url = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/api/a/../x y";
  HttpRequest rq;
  rq.url = url;
  ASSERT_TRUE(pool->perform(rq).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/x%20y");
}

// Requests never hold a thread while they wait: eight that the server leaves
// unanswered do not delay a job of a two-thread blocking pool.
TEST(Transport, WaitingRequestsHoldNoThread) {
  RawHttpServer server([](const RawRequest&) { return RawReply::silence(); });
  auto pool = new_pool();
  Runtime rt(2, 2);
  ASSERT_TRUE(rt.start().ok());
  const std::string url = server.base() + "/api/slow";
  std::vector<TaskHandle> waiting;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(rt.spawn([](std::shared_ptr<HttpPool> p, std::string u) -> asio::awaitable<void> {
      HttpRequest rq;
      rq.url = u;
      rq.timeout = 10s;
      (void)co_await p->send(rq);
    }(pool, url)));
  }
  ASSERT_TRUE(server.wait_for_requests(8, 5s));
  const auto start = std::chrono::steady_clock::now();
  auto job = rt.block_on([]() -> asio::awaitable<int> {
    auto work = [] { return 7; };
    co_return co_await blocking(std::move(work));
  }());
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(*job, 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not after the requests' 10 s
  for (auto& w : waiting) w.cancel();
  EXPECT_TRUE(server.wait_for_closed(8, 5s));
}

// Whether the process's writable memory holds `masked` (each byte XORed with
// 0x5A, so that the text searched for is not itself in memory). Only pages
// the process has in memory are read (`mincore`): a page never touched holds
// nothing, and the sanitizers reserve terabytes of shadow that reading would
// have to fault in page by page. Mappings of a tebibyte or more are skipped
// outright: only that shadow is so large, and even asking which of its pages
// are in memory takes seconds. A run of pages in memory is read in windows
// that overlap by the text's length, so that a large run needs no buffer of
// its size.
bool memory_holds(const std::vector<unsigned char>& masked) {
  constexpr unsigned long kWindow = 16ul << 20;
  constexpr unsigned long kProbe = 1ul << 30;
  constexpr unsigned long kSanitizerShadow = 1ul << 40;
  const unsigned long page = static_cast<unsigned long>(::sysconf(_SC_PAGESIZE));
  std::ifstream maps("/proc/self/maps");
  std::ifstream mem("/proc/self/mem", std::ios::binary);
  std::string line;
  std::vector<char> chunk;
  std::vector<unsigned char> resident;
  const auto matches = [](char c, unsigned char m) { return static_cast<unsigned char>(c) == (m ^ 0x5A); };
  const auto run_holds = [&](unsigned long from, unsigned long to) {
    for (unsigned long at = from; at < to;) {
      const unsigned long end = std::min(to, at + kWindow);
      chunk.resize(end - at);
      mem.clear();
      mem.seekg(static_cast<std::streamoff>(at));
      if (mem.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) &&
          std::search(chunk.begin(), chunk.end(), masked.begin(), masked.end(), matches) != chunk.end())
        return true;
      if (end == to) break;
      at = end - (masked.size() - 1);
    }
    return false;
  };
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || line.find("[v") != std::string::npos) continue;
    if (to - from >= kSanitizerShadow) continue;
    // The start of the run of pages in memory being gathered; 0 while there is none (no mapping starts at 0).
    unsigned long run = 0;
    for (unsigned long at = from; at < to; at += kProbe) {
      const unsigned long end = std::min(to, at + kProbe);
      resident.assign((end - at) / page, 0);
      // A mapping that went away since the list was read holds nothing.
      if (::mincore(reinterpret_cast<void*>(at), end - at, resident.data()) != 0) resident.assign(resident.size(), 0);
      for (std::size_t i = 0; i < resident.size(); ++i) {
        const unsigned long here = at + i * page;
        if (resident[i] & 1) {
          if (run == 0) run = here;
        } else if (run != 0) {
          if (run_holds(run, here)) return true;
          run = 0;
        }
      }
    }
    if (run != 0 && run_holds(run, to)) return true;
  }
  return false;
}

// libcurl writes the request (with the Authorization line) into buffers of
// its own; once the transfer is over, the freed buffers hold no trace of the
// token. The server never reads the request, so no copy of it is kept here.
TEST(Transport, NoCopyOfTheTokenOutlivesTheTransfer) {
  auto server = RawHttpServer::greeter("HTTP/1.1 204 No Content\r\n\r\n");
  std::vector<unsigned char> masked;
  for (char c : std::string_view("Bearer tok-")) masked.push_back(static_cast<unsigned char>(c) ^ 0x5A);
  for (int i = 0; i < 24; ++i) masked.push_back(static_cast<unsigned char>('a' + (i * 7) % 26) ^ 0x5A);
  {
    SecretString token;
    for (std::size_t i = 7; i < masked.size(); ++i) token.push_back(static_cast<char>(masked[i] ^ 0x5A));
    auto pool = new_pool();
    const std::string url = server->base() + "/api/x";
    HttpRequest rq;
    rq.url = url;
    rq.bearer_token = token.view();
    rq.json_body = std::string_view(R"({"hash":"not a secret"})");
    (void)pool->perform(rq);
  }
  EXPECT_FALSE(memory_holds(masked));
}

class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name, v->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",   "all_proxy",
                                           "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProxyEnv, UpperCaseHttpProxyIsHonoured) {
  RawHttpServer proxy([](const RawRequest&) { return RawReply::json(200, "null"); });
  ::setenv("HTTP_PROXY", proxy.base().c_str(), 1);
  auto pool = new_pool();
  HttpRequest rq;
  rq.url = "http://vault.example.invalid/api/x";
  auto r = pool->perform(rq);
  ASSERT_TRUE(r.ok()) << describe_transport_error(r.error());
  auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "http://vault.example.invalid/api/x");
}

TEST_F(ProxyEnv, LowerCaseHttpProxyAndNoProxyAreHonoured) {
  RawHttpServer proxy([](const RawRequest&) { return RawReply::json(200, "null"); });
  RawHttpServer direct([](const RawRequest&) { return RawReply::json(200, "null"); });
  ::setenv("http_proxy", proxy.base().c_str(), 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);  // the lower-case form wins
  auto pool = new_pool();
  HttpRequest rq;
  const std::string via = "http://vault.example.invalid/api/x";
  rq.url = via;
  ASSERT_TRUE(pool->perform(rq).ok());
  EXPECT_EQ(proxy.requests().size(), 1u);

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  const std::string url = direct.base() + "/api/y";
  rq.url = url;
  ASSERT_TRUE(pool->perform(rq).ok());
  EXPECT_EQ(direct.requests().size(), 1u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// This computer's own addresses never go through a proxy, whatever the
// environment says.
TEST_F(ProxyEnv, LoopbackIsNeverProxied) {
  RawHttpServer proxy([](const RawRequest&) { return RawReply::json(200, "null"); });
  auto direct = ok_server();
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) ::setenv(name, proxy.base().c_str(), 1);
  auto pool = new_pool();
  for (std::string host : {"127.0.0.1", "localhost"}) {
    HttpRequest rq;
    const std::string url = "http://" + host + ":" + std::to_string(direct.port()) + "/api/x";
    rq.url = url;
    ASSERT_TRUE(pool->perform(rq).ok()) << host;
  }
  EXPECT_EQ(direct.requests().size(), 2u);
  EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST_F(ProxyEnv, UpperCaseHttpProxyIsIgnoredUnderCgi) {
  ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("REQUEST_METHOD", "GET", 1);
  auto server = ok_server();
  auto pool = new_pool();
  HttpRequest rq;
  const std::string url = server.base() + "/api/x";
  rq.url = url;
  ASSERT_TRUE(pool->perform(rq).ok());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zorvic::client

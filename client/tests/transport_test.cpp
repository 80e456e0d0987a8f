// The libcurl transport: what goes on the wire, what comes back, and how the
// pool, time-outs, cancellation and proxies behave.
#include "zorvic/client/transport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "raw_http_server.hpp"
#include "zorvic/client/client_error.hpp"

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
  for (std::string_view token : std::vector<std::string_view>{"abc\r\nX-Injected: 1", "abc\ndef", std::string_view("a\0b", 3), "a\x7f"}) {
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
  EXPECT_LT(took, 3s);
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

TEST(Transport, BodyCutOffIsABodyFailureAfterTheStatus) {
  RawHttpServer server([](const RawRequest&) {
    return RawReply::cut_off("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[1,2");
  });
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
  EXPECT_LT(took, 2s);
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
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY",
                                           "REQUEST_METHOD"};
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

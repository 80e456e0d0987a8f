// The loopback redirect listener, spoken to with raw sockets: the exact bytes
// of every answer, what it delivers, the requests it leaves unanswered, its
// limits (1 s to read, 128 handlers at once) and that it closes once the
// outcome is taken.
#include "zorvic/client/account/oauth_listener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "raw_socket.hpp"
#include "runtime_support.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawSocket;

std::string answer_bytes(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A listener waiting for the redirect of the attempt "st-1" on the test runtime.
struct Waiting {
  std::uint16_t port = 0;
  std::string done_page = oauth_listener::compose_done_page(std::nullopt);
  // Shared with the task's callback, which runs even after a cancel here.
  std::shared_ptr<std::promise<TaskResult<RedirectOutcome>>> promise =
      std::make_shared<std::promise<TaskResult<RedirectOutcome>>>();
  std::future<TaskResult<RedirectOutcome>> outcome = promise->get_future();
  TaskHandle task;

  Waiting() {
    auto listener = RedirectListener::bind(testing::test_runtime().executor());
    EXPECT_TRUE(listener.ok());
    port = listener->port();
    task = testing::test_runtime().spawn(
        RedirectListener::accept_callback(std::move(*listener), "st-1", done_page),
        [promise = promise](TaskResult<RedirectOutcome> r) { promise->set_value(std::move(r)); });
  }
  ~Waiting() {
    task.cancel();
    if (outcome.valid()) outcome.wait_for(5s);  // the listener is gone before the next test begins
  }

  std::string exchange(std::string_view request) {
    RawSocket s(port);
    EXPECT_TRUE(s.connected());
    s.send(request);
    return s.read_all();
  }
  bool delivered() { return outcome.wait_for(0s) == std::future_status::ready; }
  RedirectOutcome take() {
    EXPECT_EQ(outcome.wait_for(5s), std::future_status::ready);
    auto r = outcome.get();
    EXPECT_TRUE(r.ok());
    return std::move(*r);
  }
};

TEST(RedirectListener, TheRedirectsThatEndTheWait) {
  struct Case {
    const char* target;
    std::string_view page;  // empty: the done page
    std::optional<std::string> code;
    RedirectError::Kind kind;
    std::string provider;
  };
  const Case cases[] = {
      {"/callback?state=st-1&code=4%2F0Ab+c", {}, "4/0Ab c", {}, {}},
      {"/callback?code=x&state=st%2D1", {}, "x", {}, {}},  // compared after decoding
      {"/callback?state=st-1&error=access_denied", oauth_listener::CANCELLED_PAGE, std::nullopt,
       RedirectError::Kind::Provider, "access_denied"},
      {"/callback?state=st-1&code=x&error=server_error", oauth_listener::FAILED_PAGE, std::nullopt,
       RedirectError::Kind::Provider, "server_error"},
      {"/callback?state=st-1&code=&code=y", oauth_listener::FAILED_PAGE, std::nullopt, RedirectError::Kind::NoCode, {}},
      {"/callback?state=st-1", oauth_listener::FAILED_PAGE, std::nullopt, RedirectError::Kind::NoCode, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Waiting w;
    const std::string page = c.page.empty() ? w.done_page : std::string(c.page);
    EXPECT_EQ(w.exchange(get(c.target)), answer_bytes("200 OK", page));
    RedirectOutcome got = w.take();
    if (c.code) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->view(), *c.code);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), (RedirectError{c.kind, c.provider}));
    }
    // Closed once the outcome is taken: the system refuses new connections.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(RawSocket(w.port).connected());
  }
}

TEST(RedirectListener, WhatItAnswersWithoutEndingTheWait) {
  Waiting w;
  const std::string failed = answer_bytes("200 OK", oauth_listener::FAILED_PAGE);
  const std::string not_found = answer_bytes("404 Not Found", oauth_listener::NOT_FOUND_PAGE);
  EXPECT_EQ(w.exchange(get("/callback?state=st-2&code=x")), failed);  // another attempt
  EXPECT_EQ(w.exchange(get("/callback?code=x")), failed);             // no state
  for (const char* target : {"/favicon.ico", "/callback/?state=st-1&code=x", "/Callback?state=st-1&code=x", "/"})
    EXPECT_EQ(w.exchange(get(target)), not_found) << target;
  EXPECT_NE(not_found.find("Content-Length: 52\r\n"), std::string::npos);
  // No answer at all: another method, a lower-case method, a target without
  // its "/", a line that is not UTF-8, a connection closed at once.
  for (const char* request :
       {"POST /callback?state=st-1&code=x HTTP/1.1\r\n\r\n", "get /callback?state=st-1&code=x HTTP/1.1\r\n\r\n",
        "GET callback?state=st-1&code=x HTTP/1.1\r\n\r\n", "GET  /callback?state=st-1&code=x HTTP/1.1\r\n\r\n",
        "GET /\xff HTTP/1.1\r\n\r\n", "\r\n"}) {
    RawSocket s(w.port);
    s.send(request);
    EXPECT_EQ(s.read_all(), "") << request;
    EXPECT_TRUE(s.closed());
  }
  EXPECT_FALSE(w.delivered());
  // The right redirect afterwards still ends the wait.
  EXPECT_EQ(w.exchange(get("/callback?state=st-1&code=ok")), answer_bytes("200 OK", w.done_page));
  EXPECT_EQ(w.take()->view(), "ok");
}

TEST(RedirectListener, ReadsARequestLineInPiecesAndStopsReadingAfterEightKilobytes) {
  {
    Waiting w;
    RawSocket s(w.port);
    s.send("GET /callback?sta");
    std::this_thread::sleep_for(100ms);
    s.send("te=st-1&code=split HTTP/1.1\r\n");
    std::this_thread::sleep_for(100ms);
    s.send("Host: x\r\n\r\n");
    EXPECT_EQ(s.read_all(), answer_bytes("200 OK", w.done_page));
    EXPECT_EQ(w.take()->view(), "split");
  }
  {
    Waiting w;
    RawSocket s(w.port);
    s.send("GET /callback?state=st-1&code=long HTTP/1.1\r\n" + std::string(9000, 'h'));  // headers never end
    EXPECT_EQ(s.read_all(), answer_bytes("200 OK", w.done_page));
    EXPECT_EQ(w.take()->view(), "long");
  }
}

TEST(RedirectListener, SilentAndSlowClientsAreClosedAfterOneSecondUnanswered) {
  Waiting w;
  RawSocket silent(w.port);
  RawSocket slow(w.port);
  const auto start = Clock::now();
  std::thread trickle([&] {
    for (char c : std::string("GET /callback?state=st-1&code=x HTTP/1.1\r\n\r\n")) {
      if (!slow.try_send(std::string_view(&c, 1))) break;  // closed by the listener
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(silent.read_all(3s), "");
  EXPECT_TRUE(silent.closed());
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 900ms);
  EXPECT_LT(waited, 2500ms);
  trickle.join();
  EXPECT_EQ(slow.read_all(1s), "");
  EXPECT_TRUE(slow.closed());
  EXPECT_FALSE(w.delivered());
}

TEST(RedirectListener, AtMost128HandlersAtOnce) {
  Waiting w;
  std::vector<std::unique_ptr<RawSocket>> silent;
  for (int i = 0; i < 128; ++i) silent.push_back(std::make_unique<RawSocket>(w.port));
  std::this_thread::sleep_for(300ms);  // all 128 accepted and waiting for their request line
  const auto start = Clock::now();
  // The 129th waits in the backlog until a handler ends (the silent ones end
  // after their one second), and only then is it read and answered.
  RawSocket queued(w.port);
  queued.send(get("/callback?state=st-2&code=x"));
  EXPECT_EQ(queued.read_all(5s), answer_bytes("200 OK", oauth_listener::FAILED_PAGE));
  EXPECT_GE(Clock::now() - start, 500ms);
  for (auto& s : silent) {
    EXPECT_EQ(s->read_all(2s), "");
    EXPECT_TRUE(s->closed());
  }
}

TEST(RedirectListener, PagesAndPackages) {
  EXPECT_EQ(oauth_listener::FAILED_PAGE.size(), 510u);
  EXPECT_EQ(oauth_listener::CANCELLED_PAGE.size(), 533u);
  const std::string desktop = oauth_listener::compose_done_page(std::nullopt);
  EXPECT_EQ(desktop.find("<a"), std::string::npos);
  EXPECT_EQ(desktop.find("<script"), std::string::npos);
  EXPECT_NE(desktop.find("<h1>Signed in</h1><p>You can close this tab and go back to zorvic.</p></main>"),
            std::string::npos);
  const std::string phone = oauth_listener::compose_done_page(AndroidPackage::parse("app.zorvic.android"));
  const std::string link = "intent://oauth-return#Intent;scheme=zorvic;package=app.zorvic.android;end";
  EXPECT_NE(phone.find("go back to zorvic.</p><a class=\"back\" href=\"" + link +
                       "\">Return to zorvic</a><script>location.href=\"" + link + "\";</script></main>"),
            std::string::npos);

  for (const char* good : {"a.b", "app.zorvic.android", "_x.9y", "A_1.b2.C3"})
    EXPECT_TRUE(AndroidPackage::parse(good)) << good;
  for (const char* bad : {"", "app", "a..b", ".a.b", "a.b.", "my-app.x", "a.b c", "a.\xc3\xa9"})
    EXPECT_FALSE(AndroidPackage::parse(bad)) << bad;
}

}  // namespace
}  // namespace zorvic::client

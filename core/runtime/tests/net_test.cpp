// The loopback TCP listener and its connections, used the way a sign-in
// redirect listener uses them: accept, read a request line under a time limit,
// answer, close.
#include <gtest/gtest.h>

#include "runtime_test_support.hpp"
#include "zorvic/runtime/net.hpp"
#include "zorvic/runtime/race.hpp"

using namespace std::chrono_literals;
using zorvic::TcpListener;
using zorvic::TcpStream;
using zorvic::testing::spawn_collect;

namespace {

class Loopback : public zorvic::testing::StartedRuntime<2, 1> {
 protected:
  void SetUp() override {
    StartedRuntime::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
    // looked for here before rt is used.
    ASSERT_FALSE(HasFatalFailure());
    auto l = TcpListener::bind_loopback(rt.executor());
    ASSERT_TRUE(l.ok()) << l.error().message();
    listener.emplace(std::move(*l));
  }
  // Empty until SetUp has bound the listener, since binding needs the started runtime's executor.
  std::optional<TcpListener> listener;
};

// Reads until the blank line that ends the head, or the peer's end.
asio::awaitable<std::string> read_head(TcpStream& s) {
  std::string got;
  char buf[1024];
  // All of got is searched after each read, because the four bytes may be split between two reads.
  while (got.find("\r\n\r\n") == std::string::npos) {
    auto n = co_await s.read_some(buf);
    // An error and the peer's end are treated alike: the caller gets what has arrived so far.
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  co_return got;
}

asio::awaitable<std::string> serve_one(TcpListener& l) {
  auto conn = co_await l.accept();
  if (!conn) co_return "accept failed: " + conn.error().message();
  // read_head borrows the stream, so conn has to stay in this frame until it is done.
  auto head = co_await zorvic::with_deadline(read_head(*conn), 2s);
  if (!head) co_return "timed out";
  // Without a line end find() gives npos, and substr then takes the whole text.
  const std::string line = head->substr(0, head->find("\r\n"));
  auto w = co_await conn->write_all("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  // The client reads until the end of the stream, so its answer is complete once this side closes.
  conn->close();
  co_return w ? line : "write failed";
}

asio::awaitable<std::string> client(std::uint16_t port) {
  auto s = co_await TcpStream::connect_loopback(port);
  if (!s) co_return "connect failed: " + s.error().message();
  // The request line arrives in two pieces.
  (void)co_await s->write_all("GET /callback?state=a%2Db&co");
  // The pause gives the server time to read the first piece alone, so that its loop has to go
  // round again.
  co_await zorvic::sleep_for(10ms);
  (void)co_await s->write_all("de=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string answer;
  char buf[256];
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n || *n == 0) break;
    answer.append(buf, *n);
  }
  co_return answer;
}

TEST_F(Loopback, AcceptsReadsARequestLineInPiecesAndAnswers) {
  EXPECT_NE(listener->port(), 0);
  auto server = spawn_collect(rt, serve_one(*listener));
  auto answer = spawn_collect(rt, client(listener->port())).wait();
  auto line = server.wait();
  ASSERT_TRUE(line && line->ok());
  // The word "code" was cut between the two writes and must come out whole; "%2D" stays as sent.
  EXPECT_EQ(**line, "GET /callback?state=a%2Db&code=xyz HTTP/1.1");
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(**answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

asio::awaitable<std::string> silent_peer_then_closed(TcpListener& l) {
  // The system completes the connection while it waits in the listener's queue, so one coroutine
  // can connect first and accept afterwards.
  auto peer = co_await TcpStream::connect_loopback(l.port());
  auto conn = co_await l.accept();
  if (!peer || !conn) co_return "no connection";
  char buf[64];
  auto got = co_await zorvic::with_deadline(conn->read_some(buf), 30ms);
  if (got) co_return "read something";
  conn->close();  // closed without an answer
  // There are three outcomes: an empty optional means time ran out, an error inside it a failed
  // read, and a count of 0 that the other side closed in order.
  auto end = co_await zorvic::with_deadline(peer->read_some(buf), 2s);
  if (!end) co_return "peer still waiting";
  if (!*end) co_return "peer read failed: " + end->error().message();
  co_return "peer read " + std::to_string(**end) + " bytes";
}

TEST_F(Loopback, ASilentConnectionIsGivenUpAfterItsLimit) {
  auto r = spawn_collect(rt, silent_peer_then_closed(*listener)).wait();
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(**r, "peer read 0 bytes");
}

asio::awaitable<std::string> accept_under_deadlines(TcpListener& l) {
  // Nobody has connected yet, so this accept must run into its limit.
  auto none = co_await zorvic::with_deadline(l.accept(), 20ms);
  if (none) co_return "accepted from nobody";
  // A wait that gave up leaves the listener working.
  auto peer = co_await TcpStream::connect_loopback(l.port());
  auto conn = co_await zorvic::with_deadline(l.accept(), 2s);
  // conn is an optional around a result: the first check is for the deadline, the second for the
  // accept itself.
  if (!peer || !conn || !*conn) co_return "second accept failed";
  co_return "ok";
}

TEST_F(Loopback, AnAcceptCanBeAbandonedAndTriedAgain) {
  auto r = spawn_collect(rt, accept_under_deadlines(*listener)).wait();
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(**r, "ok");
}

asio::awaitable<std::error_code> connect_error(std::uint16_t port) {
  auto s = co_await TcpStream::connect_loopback(port);
  // A connection that succeeds gives the empty error code, which cannot equal the refusal the test
  // expects.
  co_return s ? std::error_code() : s.error();
}

TEST_F(Loopback, AClosedListenerRefusesConnections) {
  // The port is noted before close(), while the listener is still open.
  const auto port = listener->port();
  listener->close();
  auto r = rt.block_on(connect_error(port));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, asio::error::make_error_code(asio::error::connection_refused));
}

TEST_F(Loopback, BindingATakenPortFails) {
  // The fixture's listener still holds this port, so a second bind to it must fail.
  auto again = TcpListener::bind_loopback(rt.executor(), listener->port());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), asio::error::make_error_code(asio::error::address_in_use));
}

// Returns after one accept, but in its test nobody connects, so it waits until it is cancelled.
asio::awaitable<void> accept_forever(TcpListener& l) { (void)co_await l.accept(); }

TEST_F(Loopback, CancellingAnAcceptingTaskEndsIt) {
  auto s = spawn_collect(rt, accept_forever(*listener));
  EXPECT_TRUE(s.cancel_and_expect_cancelled());
}

}  // namespace

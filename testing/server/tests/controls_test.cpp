// The test controls: request log, faults and gates, scripted misbehaviour, and
// the standalone program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string_view>
#include <vector>

#include "support.hpp"
#include "zorvic/testing/state_file.hpp"
#include "zorvic/testing/temp_dir.hpp"

namespace zorvic::testing::test {
namespace {

using namespace std::chrono_literals;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { ann = register_account(peer, "ann@example.com"); }
  std::size_t project_count() {
    std::size_t n = 0;
    server.inspect([&](const VaultState& s) { n = s.projects.size(); });
    return n;
  }

  VaultServer server;
  Peer peer{server};
  Registered ann;
};

TEST_F(ControlsTest, TheLogKeepsEachRequestAsItArrived) {
  server.clear_requests();
  const std::string body = R"({"name":"Work"})";
  peer.call("POST", "/api/projects", body, ann.token);
  peer.call("GET", "/api/users/lookup?email=a%40b.c&fingerprint=1234", std::nullopt, ann.token);
  peer.call("POST", "/api/logout");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/projects");
  EXPECT_EQ(log[0].body, body);
  EXPECT_EQ(log[0].authorization(), "Bearer " + ann.token);
  EXPECT_EQ(log[0].content_type(), "application/json");
  EXPECT_EQ(log[1].path, "/api/users/lookup");
  EXPECT_EQ(log[1].target, "/api/users/lookup?email=a%40b.c&fingerprint=1234");
  EXPECT_FALSE(log[2].authorization());
  EXPECT_FALSE(log[2].content_type());
  EXPECT_TRUE(log[2].body.empty());
  EXPECT_EQ(server.requests_to("POST", "/api/projects").size(), 1u);
}

// The log keeps the latest requests only, so a long-running server does not
// grow without end.
TEST(RequestLogTest, KeepsTheLatestRequestsUpToItsLimit) {
  VaultServer server(ServerOptions{.http_controls = true, .request_log_limit = 3});
  Peer peer(server);
  for (int i = 1; i <= 5; ++i) peer.call("GET", "/api/n" + std::to_string(i));
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/n3", "/api/n4", "/api/n5"}));
  EXPECT_TRUE(server.requests_to("GET", "/api/n1").empty());
  auto over_http = json::parse(peer.call("GET", "/_test/requests").body);
  ASSERT_TRUE(over_http && over_http->as_array());
  EXPECT_EQ(over_http->as_array()->size(), 3u);

  VaultServer unlogged(ServerOptions{.request_log_limit = 0});
  Peer other(unlogged);
  EXPECT_EQ(other.call("GET", "/health").status, 200);
  EXPECT_TRUE(unlogged.requests().empty());
}

TEST_F(ControlsTest, AnswerFaultsReplaceTheEndpointForTheirCount) {
  server.inject({"POST", "/api/projects"}, Fault::error(429, "slow down").with_header("Retry-After", "30").once());
  Answer throttled = peer.send("POST", "/api/projects", api::ProjectName{"A"}, ann.token);
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.error(), "slow down");
  EXPECT_EQ(throttled.header("Retry-After"), "30");
  EXPECT_EQ(project_count(), 0u) << "a faulted answer runs nothing";
  EXPECT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"A"}, ann.token).status, 200);

  // after(n): the first n pass; "*" matches one segment only.
  server.inject({"GET", "/api/secrets/*"}, Fault::answer(302).with_header("Location", "https://elsewhere/").after(1));
  EXPECT_EQ(peer.call("GET", "/api/secrets/1", std::nullopt, ann.token).status, 404);
  Answer moved = peer.call("GET", "/api/secrets/1", std::nullopt, ann.token);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), "https://elsewhere/");
  EXPECT_EQ(peer.call("GET", "/api/secrets/1/access", std::nullopt, ann.token).status, 404);
  server.clear_faults();
  EXPECT_EQ(peer.call("GET", "/api/secrets/1", std::nullopt, ann.token).status, 404);

  // A raw body goes out as given.
  server.inject({"", "/health"}, Fault::answer(500, "<html>oops</html>").with_header("Content-Type", "text/html"));
  Answer html = peer.call("GET", "/health");
  EXPECT_EQ(html.status, 500);
  EXPECT_EQ(html.body, "<html>oops</html>");
}

TEST_F(ControlsTest, DroppedConnectionsGetNoAnswerBeforeOrAfterTheChange) {
  server.inject({"POST", "/api/projects"}, Fault::drop_before_commit().once());
  EXPECT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"A"}, ann.token).status, 0);
  EXPECT_EQ(project_count(), 0u);

  server.inject({"POST", "/api/projects"}, Fault::drop_after_commit().once());
  EXPECT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"B"}, ann.token).status, 0);
  EXPECT_EQ(project_count(), 1u);

  EXPECT_EQ(peer.call("GET", "/api/projects", std::nullopt, ann.token).status, 200) << "the server goes on serving";
}

TEST_F(ControlsTest, DelaysAndNeverAnsweringRequests) {
  server.inject({"GET", "/api/me"}, Fault::delayed(300ms).once());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

  server.inject({"GET", "/api/me"}, Fault::never());
  peer.client().set_read_timeout(0, 500'000);
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 0);

  // A request still waiting is let go when the server stops, at once.
  Peer other(server);
  const std::size_t asked = server.requests_to("GET", "/api/me").size();
  auto pending = std::async(std::launch::async, [&] { return other.call("GET", "/api/me", std::nullopt, ann.token); });
  while (server.requests_to("GET", "/api/me").size() == asked) std::this_thread::sleep_for(1ms);
  const auto t1 = std::chrono::steady_clock::now();
  server.stop();
  // Not the year the fault would keep it, nor the client's 10 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 8s);
  EXPECT_EQ(pending.get().status, 0);
}

// A connected UDP socket on the server's own port number: the kind of
// descriptor a scan of the process's sockets by port mistakes for one of the
// server's connections.
struct UdpPair {
  int on_port = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  explicit UdpPair(std::uint16_t port) {
    sockaddr_in a{}, b{};
    a.sin_family = b.sin_family = AF_INET;
    a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof b;
    EXPECT_EQ(::bind(on_port, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
    ::getsockname(other, reinterpret_cast<sockaddr*>(&b), &len);
    EXPECT_EQ(::connect(on_port, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
    EXPECT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~UdpPair() {
    ::close(on_port);
    ::close(other);
  }
  bool still_sends() const {
    char got = 0;
    return ::send(on_port, "x", 1, 0) == 1 && ::recv(other, &got, 1, 0) == 1 && got == 'x';
  }
};

TEST_F(ControlsTest, StoppingEndsTheServersOwnConnectionsAndNothingElse) {
  UdpPair bystander(server.port());
  ASSERT_TRUE(bystander.still_sends());
  // A connection left idle between requests.
  httplib::Client idle("127.0.0.1", server.port());
  idle.set_keep_alive(true);
  ASSERT_EQ(idle.Get("/health")->status, 200);

  const auto t0 = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "the idle connection is ended, not kept for 30 s";
  EXPECT_TRUE(bystander.still_sends()) << "a socket that is not the server's is left alone";
}

// Tests open hundreds of connections at once (one per request in flight), and
// each is served at once, beside the others: all of them are held at a gate at
// the same time, which a server serving them one after another (or a few at a
// time, or from a short listening queue) never reaches, and every one is
// answered once released.
TEST_F(ControlsTest, ABurstOfConnectionsIsServedAtOnce) {
  constexpr std::size_t kConnections = 300;
  auto gate = server.hold({"GET", "/health"});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (std::size_t i = 0; i < kConnections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    fds.push_back(fd);
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int fd : fds) {
    pollfd p{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1);
    ::fcntl(fd, F_SETFL, 0);  // blocking from here on
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  }
  EXPECT_TRUE(gate->wait_arrived(kConnections, 60s)) << gate->arrived() << " of " << kConnections << " held at once";
  gate->release();
  std::size_t answered = 0;
  for (int fd : fds) {
    char first[16] = {};
    timeval patience{60, 0};  // only a hung server waits this out
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (::recv(fd, first, sizeof first - 1, MSG_WAITALL) > 0 && std::string_view(first).starts_with("HTTP/1.1 200"))
      ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kConnections);
}

TEST_F(ControlsTest, AGateHoldsRequestsUntilReleasedWhileOthersAreServed) {
  auto gate = server.hold({"GET", "/api/secrets/*/access"});
  Peer a(server), b(server);
  auto first =
      std::async(std::launch::async, [&] { return a.call("GET", "/api/secrets/5/access", std::nullopt, ann.token); });
  auto second =
      std::async(std::launch::async, [&] { return b.call("GET", "/api/secrets/6/access", std::nullopt, ann.token); });
  ASSERT_TRUE(gate->wait_arrived(2));
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, ann.token).status, 200) << "nothing else waits for the gate";
  EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
  gate->release();
  EXPECT_EQ(first.get().status, 404);
  EXPECT_EQ(second.get().status, 404);
}

TEST_F(ControlsTest, ScriptedMisbehaviourForTheTrustRules) {
  Registered bob = register_account(peer, "bob@example.com");
  const PublicKey fake = Identity::generate().public_key();
  server.edit([&](VaultState& s) {
    s.misbehaviour.substituted_keys["BOB@example.com"] = fake;
    s.misbehaviour.served_addresses["bob@example.com"] = "Bob@Example.com";
  });
  // The lookup answers any fingerprint with the substituted key and re-cased address.
  httplib::Params q{{"email", "bob@example.com"}, {"fingerprint", "0000-0000-0000-0000-0000-0000"}};
  Answer looked = peer.call("GET", httplib::append_query_params("/api/users/lookup", q), std::nullopt, ann.token);
  ASSERT_EQ(looked.status, 200);
  EXPECT_EQ(looked.as<api::PublicUser>(), (api::PublicUser{bob.id, "Bob@Example.com", fake}));
  EXPECT_EQ(peer.call("GET", "/api/me", std::nullopt, bob.token).as<api::UserProfile>().public_key,
            bob.identity->public_key())
      << "the account itself still sees its own key";

  // Bob invites Ann: she is shown the substituted key, or none at all.
  api::NewSecret s;
  s.name = "n";
  s.payload = sealed();
  s.wrapped_key = api::WrappedKey::owner_copy(sealed());
  const auto id = peer.send("POST", "/api/secrets", s, bob.token).as<api::Created>().id;
  api::InviteRequest inv;
  inv.key_version = 1;
  inv.email = ann.email;
  inv.fingerprint = ann.identity->public_key().fingerprint();
  inv.wrapped_key = box_for(ann.identity->public_key());
  ASSERT_EQ(peer.send("POST", "/api/secrets/" + std::to_string(id) + "/invites", inv, bob.token).status, 200);
  auto invites = peer.call("GET", "/api/invites", std::nullopt, ann.token).as<std::vector<api::InviteView>>();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0].inviter_public_key, fake);
  EXPECT_EQ(invites[0].inviter_email, "Bob@Example.com");
  server.edit([](VaultState& st) { st.misbehaviour.omit_inviter_keys = true; });
  EXPECT_FALSE(peer.call("GET", "/api/invites", std::nullopt, ann.token)
                   .as<std::vector<api::InviteView>>()[0]
                   .inviter_public_key);

  // Key copies in the wrong form, for the owner and for a member alike.
  ASSERT_EQ(
      peer.call("POST", "/api/invites/" + std::to_string(invites[0].id) + "/accept", std::nullopt, ann.token).status,
      204);
  server.edit([](VaultState& st) { st.misbehaviour.key_copies_in_wrong_form = true; });
  const std::string path = "/api/secrets/" + std::to_string(id);
  EXPECT_TRUE(peer.call("GET", path, std::nullopt, bob.token).as<api::SecretView>().wrapped_key.shared());
  EXPECT_EQ(peer.call("GET", path, std::nullopt, ann.token).as<api::SecretView>().wrapped_key,
            api::WrappedKey::owner_copy(inv.wrapped_key.sealed));
}

// The same controls over HTTP, for a server in another process.
TEST(HttpControlsTest, SetUpFaultsAndLogOverHttp) {
  VaultServer server(ServerOptions{.http_controls = true});
  Peer peer(server);
  EXPECT_EQ(peer.call("POST", "/_test/google-codes", R"({"code":"c1","email":"ann@gmail.com"})").status, 204);
  server.inspect([](const VaultState& s) { EXPECT_EQ(s.google_codes.at("c1"), "ann@gmail.com"); });

  EXPECT_EQ(
      peer.call(
              "POST", "/_test/faults",
              R"({"method":"GET","path":"/health","status":503,"headers":[{"name":"Retry-After","value":"7"}],"times":1})")
          .status,
      204);
  Answer faulted = peer.call("GET", "/health");
  EXPECT_EQ(faulted.status, 503);
  EXPECT_EQ(faulted.header("Retry-After"), "7");
  EXPECT_EQ(peer.call("GET", "/health").status, 200);
  EXPECT_EQ(peer.call("POST", "/_test/faults", R"({"path":"/health","drop":"sideways"})").status, 400);
  EXPECT_EQ(peer.call("POST", "/_test/faults", R"({"path":"/health","stauts":500})").status, 400)
      << "a misspelt member";

  EXPECT_EQ(
      peer.call(
              "PUT", "/_test/capabilities",
              R"({"password_sign_in":true,"google_sign_in":false,"registration_token_required":true,"registration_closed":false})")
          .status,
      204);
  EXPECT_EQ(peer.call("PUT", "/_test/registration-token", R"({"token":"t"})").status, 204);
  EXPECT_TRUE(peer.call("GET", "/api/capabilities").as<api::Capabilities>().registration_token_required);

  // The whole store, in the form of a JSON store to import (the screenshots'
  // kept store is written from it).
  auto kept = state_from_json(peer.call("GET", "/_test/store").body);
  ASSERT_TRUE(kept) << kept.error();
  server.inspect([&](const VaultState& s) { EXPECT_TRUE(*kept == s) << "the store read back differs"; });

  auto log = json::parse(peer.call("GET", "/_test/requests").body);
  ASSERT_TRUE(log && log->as_array());
  EXPECT_EQ(log->as_array()->size(), 3u) << "the API requests only, never the controls";

  EXPECT_EQ(peer.call("POST", "/_test/reset").status, 204);
  EXPECT_EQ(peer.call("GET", "/_test/requests").body, "[]");
  EXPECT_FALSE(peer.call("GET", "/api/capabilities").as<api::Capabilities>().registration_token_required);

  // Without the option there are no controls, only the API.
  VaultServer plain;
  Peer pp(plain);
  EXPECT_EQ(pp.call("POST", "/_test/reset").status, 404);
}

TEST(ProgramTest, ServesOnLoopbackUntilTerminated) {
  Program server({"--port", "0"});
  httplib::Client cli("127.0.0.1", server.port());
  auto health = cli.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(json::decode_body<api::Health>(health->body)->protocol, 11u);
  const int status = server.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A port in use is never shared: two servers on one port would take turns
// answering from two different stores.
TEST(PortTest, APortInUseIsRefusedNotShared) {
  VaultServer first;
  try {
    VaultServer second(ServerOptions{.port = first.port()});
    ADD_FAILURE() << "a second server listens on the same port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "127.0.0.1:" + std::to_string(first.port()) +
                                         " is already in use (another zorvic-test-server, or another program, "
                                         "listens there)");
  }

  // The same for a listener that offers to share its port (SO_REUSEPORT).
  const int sharer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(sharer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sharer, 5), 0);
  ::getsockname(sharer, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_THROW(VaultServer(ServerOptions{.port = ntohs(addr.sin_port)}), std::runtime_error);
  ::close(sharer);

  Program program({"--port", std::to_string(first.port())});
  ASSERT_EQ(program.first_line, "") << "it never says it listens";
  const int status = program.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(program.errors(), "zorvic-test-server: 127.0.0.1:" + std::to_string(first.port()) +
                                  " is already in use (another zorvic-test-server, or another program, listens "
                                  "there)\n");
}

}  // namespace
}  // namespace zorvic::testing::test

namespace zorvic::testing {
namespace {

// A server stopped right after it was made (a test that sends nothing) still
// stops: its accepting loop has begun before the constructor returns.
TEST(ServerLifetime, AServerStoppedAtOnceStops) {
  auto done = std::async(std::launch::async, [] {
    for (int i = 0; i < 20; ++i) VaultServer server;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zorvic::testing

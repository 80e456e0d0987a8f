// The test controls: request log, faults and gates, scripted misbehaviour, and
// the standalone program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string_view>
#include <vector>

#include "support.hpp"

extern char** environ;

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
  auto pending = std::async(std::launch::async, [&] { return other.call("GET", "/api/me", std::nullopt, ann.token); });
  std::this_thread::sleep_for(100ms);
  const auto t1 = std::chrono::steady_clock::now();
  server.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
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
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "the idle connection is ended, not waited for";
  EXPECT_TRUE(bystander.still_sends()) << "a socket that is not the server's is left alone";
}

// Tests open hundreds of connections at once (one per request in flight). Each
// must be accepted at once: a connection the listening queue drops is only
// tried again by TCP seconds later, past a request's time-out.
TEST_F(ControlsTest, ABurstOfConnectionsIsServedAtOnce) {
  constexpr int kConnections = 300;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fds.push_back(fd);
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int fd : fds) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  int answered = 0;
  for (int fd : fds) {
    char first[16] = {};
    timeval left{};
    const auto rest =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    left.tv_usec = std::max<long>(1, static_cast<long>(rest.count() % 1000000));
    left.tv_sec = std::max<long>(0, static_cast<long>(rest.count() / 1000000));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &left, sizeof left);
    if (::recv(fd, first, sizeof first - 1, MSG_WAITALL) > 0 && std::string_view(first).starts_with("HTTP/1.1 200"))
      ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kConnections) << "every connection answered within 3 s";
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
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = ZORVIC_BINARY_DIR "/testing/server/zorvic-test-server";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string line;
  char ch = 0;
  while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  close(out[0]);
  const std::string prefix = "zorvic-test-server listening on http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  httplib::Client cli("127.0.0.1", std::stoi(line.substr(prefix.size())));
  auto health = cli.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(json::decode_body<api::Health>(health->body)->protocol, 11u);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

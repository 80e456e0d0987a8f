// What hostile answers can make the transport hold: eight bodies without end
// at once, while other answers of the process hold all but a share of the
// allowance for answers, in a process whose address space is limited to what
// the program needs, that share, and a margin. The answers end by their size
// alone, after a few tens of megabytes between them, however slowly a loaded
// machine moves them; no time limit of the client's comes into it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorvic/sanitized_build.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/client/net/transport.hpp"

namespace zorvic::client {
namespace {

// A loopback server on one thread that answers every request with a 200
// whose body never ends (no length, no chunks: until the client hangs up).
class EndlessAnswers {
 public:
  EndlessAnswers() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessAnswers() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/secrets"; }

 private:
  struct Peer {
    int fd;
    std::string head;  // the request as read so far
    bool answering = false;
  };

  void serve() {
    static const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
    static const std::string kChunk(64 * 1024, ' ');
    std::vector<Peer> peers;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Peer& p : peers) fds.push_back({p.fd, static_cast<short>(p.answering ? POLLOUT : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) peers.push_back({fd, {}, false});
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        Peer& p = peers[i - 2];
        if (!fds[i].revents) continue;
        bool gone = false;
        if (!p.answering) {
          char buf[4096];
          const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          if (n <= 0) gone = true;
          else p.head.append(buf, static_cast<std::size_t>(n));
          if (p.head.find("\r\n\r\n") != std::string::npos) {
            p.answering = true;
            gone = ::send(p.fd, kHead.data(), kHead.size(), MSG_NOSIGNAL) <= 0;
          }
        } else {
          gone = ::send(p.fd, kChunk.data(), kChunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
        }
        if (gone) {
          ::close(p.fd);
          p.fd = -1;
        }
      }
      std::erase_if(peers, [](const Peer& p) { return p.fd < 0; });
    }
    for (const Peer& p : peers) ::close(p.fd);
  }

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The process's address space now, from /proc/self/status (VmSize, in bytes).
std::size_t address_space_in_use() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

constexpr int kAnswers = 8;
// What the other answers leave of kMaxAnswerBytesInFlight for the eight.
constexpr std::size_t kLeftForThem = 32 * 1024 * 1024;

// Runs in a process of its own (the death test's child). Exits 0 when every
// answer ended with its body refused for the allowance; otherwise says why, exit 1.
[[noreturn, maybe_unused]] void eight_endless_answers_under_a_limit() {
  EndlessAnswers server;
  auto pool = HttpPool::create();
  if (!pool) std::_Exit(2);
  // Answers received elsewhere in the process hold the rest of the allowance
  // (its bookkeeping alone: no memory stands behind this share).
  AnswerAllowance others;
  if (!others.take(kMaxAnswerBytesInFlight - kLeftForThem)) std::_Exit(4);
  // The program as it is, what is left of the answers' allowance, and a
  // margin for libcurl, the event loop and the pages the body's growth passes
  // through: memory taken past the allowance ends the test.
  const std::size_t limit = address_space_in_use() + kLeftForThem + 192 * 1024 * 1024;
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(3);

  const std::string url = server.url();
  HttpRequest rq;
  rq.url = url;
  // Longer than any run of the test may take: the answers end by their size.
  rq.timeout = std::chrono::hours(1);
  asio::io_context io;
  std::vector<std::optional<Result<HttpResponse, TransportError>>> results(kAnswers);
  for (auto& out : results)
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await (*pool)->send(rq)); }, asio::detached);
  io.run();

  int refused = 0;
  for (auto& r : results) {
    if (!r || !r->ok()) {
      std::fprintf(stderr, "no answer: %s\n", r ? describe_transport_error(r->error()).c_str() : "none");
      continue;
    }
    const HttpResponse& answer = **r;
    if (!answer.body_error) {
      std::fprintf(stderr, "a body of %zu bytes was taken\n", answer.body.size());
      continue;
    }
    const std::string& why = answer.body_error->message;
    // Far short of an answer's own limit, each is refused for what they hold together.
    if (why.find("bytes allowed for them") == std::string::npos) {
      std::fprintf(stderr, "refused for another reason: %s\n", why.c_str());
      continue;
    }
    ++refused;
  }
  results.clear();
  others = AnswerAllowance();
  if (AnswerAllowance::in_use() != 0) {
    std::fprintf(stderr, "%zu bytes still counted\n", AnswerAllowance::in_use());
    std::_Exit(1);
  }
  std::_Exit(refused == kAnswers ? 0 : 1);
}

TEST(AnswerMemory, EightEndlessAnswersAtOnceAreRefusedWithinTheAllowance) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(eight_endless_answers_under_a_limit(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace zorvic::client

/*
 * Serves scripted HTTP/1.1 replies on loopback: one thread accepts connections and gives each its
 * own worker, which parses requests in turn, asks the handler for a reply, records the request and
 * then acts on the reply. The mutex guards the request log, the counters, the open descriptors and
 * the stop flag, while the condition variable wakes waiting tests and delayed workers. Shutdown
 * sets the flag, unblocks the sockets and the acceptor, then joins the acceptor before the
 * workers.
 */
#include "raw_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zorvic::testing {
namespace {

// Folds ASCII letters only ('A' is 65, plus 32 gives 'a', 97), so the locale has no effect and
// other bytes must match exactly.
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a client that
    // hung up would kill the test process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads into buf until `pred` holds or the peer closes; false on close/error.
template <class Pred>
bool read_until(int fd, std::string& buf, Pred pred) {
  char chunk[16384];
  // The predicate runs before the first recv, because buf may already hold enough from an earlier
  // read; receiving first could then block for good.
  while (!pred()) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

const std::string* RawRequest::header(std::string_view name) const {
  // The result points into headers, so it lasts only as long as the request and its header list
  // stay unchanged.
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return &v;
  return nullptr;
}

RawReply RawReply::http(int status, std::string_view reason, std::string_view body,
                        std::vector<std::string> extra_headers) {
  RawReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& h : extra_headers) r.bytes += h + "\r\n";
  // 204 and 304 answers carry no body, so no length is announced for them. For others it counts
  // bytes: "hello" gives 5.
  if (status != 204 && status != 304) r.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r.bytes += "\r\n";
  r.bytes += body;
  return r;
}

RawReply RawReply::json(int status, std::string_view body, std::vector<std::string> extra_headers) {
  extra_headers.insert(extra_headers.begin(), "Content-Type: application/json");
  return http(status, "Whatever", body, std::move(extra_headers));
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe must exist before the acceptor starts, since its loop polls the read end.
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

std::unique_ptr<RawHttpServer> RawHttpServer::greeter(std::string greeting) {
  auto s = std::make_unique<RawHttpServer>(nullptr);
  // The acceptor is already running, so the greeting is stored under the lock that serve() takes
  // to read it. With a greeting set, serve() finishes before it reaches the handler, so an empty
  // one is enough.
  std::lock_guard<std::mutex> lk(s->mu_);
  s->greeting_ = std::move(greeting);
  return s;
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
    // shutdown makes a blocked recv return but keeps the descriptor number taken; the worker
    // itself closes it in serve().
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  char c = 1;
  (void)!::write(wake_[1], &c, 1);
  // The acceptor goes first because it appends to workers_. Once it has ended, the vector can be
  // walked without the lock.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string RawHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

int RawHttpServer::connections() const {
  std::lock_guard<std::mutex> lk(mu_);
  return connections_;
}

int RawHttpServer::closed_connections() const {
  std::lock_guard<std::mutex> lk(mu_);
  return closed_;
}

bool RawHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lk(mu_);
  // Returns the predicate's final value, so a timeout gives false and n = 0 gives true at once.
  return cv_.wait_for(lk, within, [&] { return requests_.size() >= n; });
}

bool RawHttpServer::wait_for_closed(int n, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, within, [&] { return closed_ >= n; });
}

void RawHttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked ahead of the listening socket, so a stop wins over connections still queued.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lk(mu_);
    // The destructor has already gone through open_fds_, so a worker started now would have nobody
    // to shut its socket down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    int number = ++connections_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void RawHttpServer::serve(int fd, int number) {
  auto finish = [&] {
    // Removing and closing under one lock keeps the destructor from shutting down a number the
    // kernel has since given to another descriptor.
    std::lock_guard<std::mutex> lk(mu_);
    std::erase(open_fds_, fd);
    ::close(fd);
    ++closed_;
    cv_.notify_all();
  };
  std::optional<std::string> greeting;
  {
    std::lock_guard<std::mutex> lk(mu_);
    greeting = greeting_;
  }
  if (greeting) {
    write_all(fd, *greeting);
    finish();
    return;
  }
  std::string buf;
  for (;;) {
    std::size_t head_end = std::string::npos;
    if (!read_until(fd, buf, [&] { return (head_end = buf.find("\r\n\r\n")) != std::string::npos; })) break;
    RawRequest rq;
    rq.connection = number;
    // Keeps the last header's line break, so each line found below ends in one. For "GET /a
    // HTTP/1.1", "Host: x" and a blank line, head_end is 24, head is 26 bytes and 28 are erased
    // from buf.
    rq.head = buf.substr(0, head_end + 2);
    std::string_view head(rq.head);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    rq.method = std::string(request_line.substr(0, sp1));
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 bytes from 4.
    rq.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = line_end + 2;
    std::size_t content_length = 0;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Without this header the length stays 0 and the body is empty; if it is repeated, the last
      // one counts.
      if (iequal(name, "content-length")) content_length = std::stoul(std::string(value));
      rq.headers.emplace_back(std::move(name), std::string(value));
    }
    buf.erase(0, head_end + 4);
    if (!read_until(fd, buf, [&] { return buf.size() >= content_length; })) break;
    rq.body = buf.substr(0, content_length);
    buf.erase(0, content_length);

    // Called without the lock, so a handler may block or call requests(). Handlers of different
    // connections can run at the same time.
    RawReply reply = handler_(rq);
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Logged before any reply byte goes out, so a client that has its answer finds the request
      // here. Dropped and hanging requests are logged too.
      requests_.push_back(rq);
    }
    cv_.notify_all();
    if (reply.drop) break;
    if (reply.hang) {
      // Silence until the server stops or the client hangs up.
      for (;;) {
        {
          std::lock_guard<std::mutex> lk(mu_);
          // Leaves only the inner loop; the break after it ends the connection. The 20 ms poll
          // bounds how long a stop goes unnoticed.
          if (stopping_) break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          char c;
          if (::recv(fd, &c, 1, 0) <= 0) break;
        }
      }
      break;
    }
    if (reply.delay.count() > 0) {
      std::unique_lock<std::mutex> lk(mu_);
      // Notifications for other requests only recheck the flag, so the delay is cut short by a
      // stop alone.
      if (cv_.wait_for(lk, reply.delay, [&] { return stopping_; })) break;
    }
    if (reply.piece == 0) {
      write_all(fd, reply.bytes);
    } else {
      bool stopped = false;
      // Ten bytes with piece 4 go out as 4, 4 and 2, with a pause before the second and the third.
      for (std::size_t at = 0; at < reply.bytes.size() && !stopped; at += reply.piece) {
        if (at > 0) {
          std::unique_lock<std::mutex> lk(mu_);
          stopped = cv_.wait_for(lk, reply.pace, [&] { return stopping_; });
        }
        if (!stopped) write_all(fd, std::string_view(reply.bytes).substr(at, reply.piece));
      }
      if (stopped) break;
    }
    if (reply.close) break;
  }
  finish();
}

// A TLS handshake record starts with byte 0x16, while this greeting starts with 't'.
GarbageServer::GarbageServer()
    : server_(RawHttpServer::greeter(std::string("this is not TLS at all\r\n\r\n") + std::string(64, 'x'))) {}
GarbageServer::~GarbageServer() = default;

// Binding makes the kernel assign a port, and the socket is closed without ever calling listen().
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 would make every test that uses the answer test nothing.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_port == 0) {
    std::perror("closed_port");
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zorvic::testing

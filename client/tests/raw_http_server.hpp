// A loopback HTTP/1.1 server for tests that writes whatever bytes the test
// hands it: answers no well-behaved server sends (odd reason phrases, non-ASCII
// headers, bodies cut off, silence), and it records every request exactly as
// it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvic::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string head;  // request line and header lines, exactly as received
  int connection = 0;  // the 1-based number of the connection it came on

  // The first header of that name (any case), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct RawReply {
  std::string bytes;                   // written as they are
  std::chrono::milliseconds delay{0};  // before writing
  bool close = false;                  // close the connection after writing
  bool hang = false;                   // write nothing; keep the connection until the client or the server ends it
  bool drop = false;                   // close at once without a byte
  // Written `piece` bytes at a time, `pace` apart (0: all at once), as a slow
  // connection delivers them.
  std::size_t piece = 0;
  std::chrono::milliseconds pace{0};

  static RawReply http(int status, std::string_view reason, std::string_view body = {},
                       std::vector<std::string> extra_headers = {});
  static RawReply json(int status, std::string_view body, std::vector<std::string> extra_headers = {});
  // Writes the bytes, then closes the connection (an answer cut short).
  static RawReply cut_off(std::string bytes) {
    RawReply r;
    r.bytes = std::move(bytes);
    r.close = true;
    return r;
  }
  // Reads the request and never answers.
  static RawReply silence() {
    RawReply r;
    r.hang = true;
    return r;
  }
};

class RawHttpServer {
 public:
  using Handler = std::function<RawReply(const RawRequest&)>;

  explicit RawHttpServer(Handler handler);
  // A server that writes `greeting` to each connection as soon as it is
  // accepted, then closes it, without reading a request.
  static std::unique_ptr<RawHttpServer> greeter(std::string greeting);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<RawRequest> requests() const;
  int connections() const;
  // Connections the client has closed (or that this server closed).
  int closed_connections() const;
  // Waits until at least n requests arrived (or the time passes).
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds within);
  // Waits until at least n connections were closed (or the time passes).
  bool wait_for_closed(int n, std::chrono::milliseconds within);

 private:
  void accept_loop();
  void serve(int fd, int number);

  Handler handler_;
  std::optional<std::string> greeting_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  int connections_ = 0;
  int closed_ = 0;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// A listener that accepts connections and answers each with bytes that are
// not TLS, so an https request fails in its handshake. Counts connections.
class GarbageServer {
 public:
  GarbageServer();
  ~GarbageServer();
  std::uint16_t port() const { return server_->port(); }
  int connections() const { return server_->connections(); }

 private:
  std::unique_ptr<RawHttpServer> server_;
};

// A loopback port on which nothing listens (connections are refused).
std::uint16_t closed_port();

}  // namespace zorvic::testing

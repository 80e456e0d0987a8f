#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <httplib.h>

#include "database.hpp"
#include "service.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/text.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/testing/state_file.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::testing {

// ---- the log entry, the gate and the fault builders ------------------------------

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::equals_ascii_case_insensitive(k, name)) return v;
  }
  return std::nullopt;
}

void Gate::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  cv_.notify_all();
}

bool Gate::wait_arrived(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return arrived_ >= count; });
}

std::size_t Gate::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

void Gate::pass(const std::function<bool()>& stopping) {
  std::unique_lock lock(mutex_);
  ++arrived_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return released_ || stopping(); });
}

void Gate::wake() {
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

Fault Fault::answer(int status, std::string body) {
  Fault f;
  f.status = status;
  f.body = std::move(body);
  return f;
}

Fault Fault::error(int status, std::string_view message) {
  return answer(status, json::to_string(detail::ErrorBody{std::string(message), "injected"}));
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
  Fault f;
  f.delay = delay;
  return f;
}

Fault Fault::drop_before_commit() {
  Fault f;
  f.drop = Drop::before_commit;
  return f;
}

Fault Fault::drop_after_commit() {
  Fault f;
  f.drop = Drop::after_commit;
  return f;
}

Fault Fault::never() {
  Fault f;
  f.never_answer = true;
  return f;
}

Fault Fault::held(std::shared_ptr<Gate> gate) {
  Fault f;
  f.gate = std::move(gate);
  return f;
}

Fault&& Fault::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

Fault&& Fault::after(std::size_t n) && {
  skip = n;
  return std::move(*this);
}

Fault&& Fault::only(std::size_t n) && {
  times = n;
  return std::move(*this);
}

// ---- connections ------------------------------------------------------------------

namespace {

std::optional<int> port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return std::nullopt;
}

// A connected socket's own port and its peer's; none for any other descriptor.
std::optional<std::pair<int, int>> ports_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  sockaddr_storage mine{}, theirs{};
  socklen_t ml = sizeof mine, tl = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0) return std::nullopt;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0) return std::nullopt;
  auto local = port_of(mine), peer = port_of(theirs);
  if (!local || !peer) return std::nullopt;
  return std::pair(*local, *peer);
}

// The inode of the TCP socket whose own port is `local` and whose peer's port
// is `peer`, from the kernel's socket tables (IPv4 and IPv6); none when it is
// not there. On loopback the peer's end of the same connection has the two
// ports the other way round, and a closed socket waiting out its time has
// inode 0.
std::optional<unsigned long> socket_inode(int local, int peer) {
  const auto port_of_address = [](const std::string& address) {
    const auto colon = address.rfind(':');
    return colon == std::string::npos ? -1 : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
  };
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
      std::istringstream fields(line);
      std::string slot, mine, theirs, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> slot >> mine >> theirs >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (inode != 0 && port_of_address(mine) == local && port_of_address(theirs) == peer) return inode;
    }
  }
  return std::nullopt;
}

// A descriptor of our own for the server's end of the connection between its
// port `local` and the peer's port `peer`; -1 when there is none. Called while
// a request of that connection is served, so the HTTP library's descriptor for
// it stays open meanwhile. The descriptor is found by the socket's inode, read
// from the names in /proc/self/fd, so no other descriptor of the process (the
// client's, which libcurl may close and reuse at any moment) is ever touched.
int duplicate_connection(int local, int peer) {
  const auto inode = socket_inode(local, peer);
  if (!inode) return -1;
  const std::string wanted_name = "socket:[" + std::to_string(*inode) + "]";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char name[64];
    const ssize_t n = readlinkat(dirfd(dir), e->d_name, name, sizeof name);
    if (n <= 0 || std::string_view(name, static_cast<std::size_t>(n)) != wanted_name) continue;
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0') found = static_cast<int>(fd);
    break;
  }
  closedir(dir);
  if (found < 0) return -1;
  const int mine = ::fcntl(found, F_DUPFD_CLOEXEC, 0);
  if (mine < 0) return -1;
  if (ports_of(mine) == std::pair(local, peer)) return mine;
  ::close(mine);
  return -1;
}

// The server's own connections. The HTTP library hands out none of the
// sockets it accepts, and serves one connection at a time on each of its
// threads until it closes it: a connection is known by the thread serving it.
// Each is held through a descriptor of our own from its first request until
// the library has closed it, so ending one never touches a descriptor number
// that the library, libcurl or anything else in the process may have closed
// and reused meanwhile.
class Connections {
 public:
  // The connection of the request this thread serves; found once per
  // connection. One adopted after end_all() is ended at once.
  void adopt(const httplib::Request& req) {
    const auto me = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      if (by_thread_.contains(me)) return;
    }
    const int fd = duplicate_connection(req.local_port, req.remote_port);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    by_thread_[me] = fd;
    if (ended_) ::shutdown(fd, SHUT_RDWR);
  }

  // Ends this thread's connection without an answer: the peer sees it close
  // with nothing said, what the library still writes fails, and the library
  // closes the connection as after any failed write.
  void drop_current() {
    std::lock_guard lock(mutex_);
    auto it = by_thread_.find(std::this_thread::get_id());
    if (it != by_thread_.end()) ::shutdown(it->second, SHUT_RDWR);
  }

  // Ends every connection (the server stops), idle ones included.
  void end_all() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (const auto& [thread, fd] : by_thread_) ::shutdown(fd, SHUT_RDWR);
  }

  // The library has closed this thread's connection: our descriptor goes too
  // (only then is the socket itself closed).
  void forget_current() {
    std::lock_guard lock(mutex_);
    auto it = by_thread_.find(std::this_thread::get_id());
    if (it == by_thread_.end()) return;
    ::close(it->second);
    by_thread_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::thread::id, int> by_thread_;
  bool ended_ = false;
};

// The server's threads, each job being one connection served to its close;
// the connections hear when the library is done with one. A test may hold
// hundreds of connections at once (one per request in flight, kept alive), so
// the pool grows to that many threads as they are needed: starting them all
// up front made every server, even one that serves a single request, start
// hundreds of threads.
constexpr std::size_t kServerThreads = 320;

class TrackingPool final : public httplib::TaskQueue {
 public:
  TrackingPool(std::size_t max_threads, Connections& connections)
      : max_threads_(max_threads), connections_(connections) {}
  ~TrackingPool() override = default;

  void enqueue(std::function<void()> serve_connection) override {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(serve_connection));
    // Every waiting job has an idle thread of its own, or a new one.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_ && !shutdown_) {
      threads_.emplace_back([this] { work(); });
    } else {
      ready_.notify_one();
    }
  }

  // Serves what is queued, then joins every thread.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      --idle_;
      if (jobs_.empty()) return;  // shut down with nothing left to serve
      auto serve = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      serve();
      connections_.forget_current();
      lock.lock();
    }
  }

  const std::size_t max_threads_;
  Connections& connections_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;  // only grows, and only before shutdown
  std::size_t idle_ = 0;
  bool shutdown_ = false;
};

// The path's segments match the pattern's, "*" matching any one segment.
bool path_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path) {
  if (pattern.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (pattern[i] != "*" && pattern[i] != path[i]) return false;
  }
  return true;
}

bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// ---- the test controls over HTTP -------------------------------------------------------

struct HeaderBody {
  std::string name;
  std::string value;
  static constexpr auto json_schema() {
    return json::record("Header", json::field("name", &HeaderBody::name), json::field("value", &HeaderBody::value));
  }
};

struct GoogleCodeBody {
  std::string code;
  std::string email;
  static constexpr auto json_schema() {
    return json::record("GoogleCode", json::field("code", &GoogleCodeBody::code),
                        json::field("email", &GoogleCodeBody::email));
  }
};

struct RegistrationTokenBody {
  std::optional<std::string> token;
  static constexpr auto json_schema() {
    return json::record("RegistrationToken", json::field("token", &RegistrationTokenBody::token));
  }
};

// PUT /_test/substituted-keys: the key of `key_of`'s account is served for
// `address` to everyone else; a null `key_of` ends the substitution.
struct SubstitutedKeyBody {
  std::string address;
  std::optional<std::string> key_of;
  static constexpr auto json_schema() {
    return json::record("SubstitutedKey", json::field("address", &SubstitutedKeyBody::address),
                        json::field("key_of", &SubstitutedKeyBody::key_of));
  }
};

struct FaultBody {
  std::string method;
  std::string path;
  std::optional<std::int64_t> status;
  std::string body;
  std::vector<HeaderBody> headers;
  std::uint64_t delay_ms = 0;
  std::string drop = "none";  // "none", "before_commit" or "after_commit"
  bool never_answer = false;
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> times;
  static constexpr auto json_schema() {
    using T = FaultBody;
    return json::record(
               "Fault", json::field("method", &T::method, json::defaulted), json::field("path", &T::path),
               json::field("status", &T::status, json::defaulted), json::field("body", &T::body, json::defaulted),
               json::field("headers", &T::headers, json::defaulted),
               json::field("delay_ms", &T::delay_ms, json::defaulted), json::field("drop", &T::drop, json::defaulted),
               json::field("never_answer", &T::never_answer, json::defaulted),
               json::field("skip", &T::skip, json::defaulted), json::field("times", &T::times, json::defaulted))
        .deny_unknown_fields();
  }
};

struct LoggedBody {
  std::string method;
  std::string path;
  std::string target;
  std::vector<HeaderBody> headers;
  std::string body;
  static constexpr auto json_schema() {
    using T = LoggedBody;
    return json::record("LoggedRequest", json::field("method", &T::method), json::field("path", &T::path),
                        json::field("target", &T::target), json::field("headers", &T::headers),
                        json::field("body", &T::body));
  }
};

}  // namespace

// ---- the server -----------------------------------------------------------------------

struct VaultServer::Impl {
  struct Armed {
    std::string method;
    std::vector<std::string> pattern;
    Fault fault;
    std::size_t seen = 0;
    std::size_t applied = 0;
  };

  ServerOptions options;
  mutable std::mutex state_mutex;
  VaultState state;
  detail::Service service{state, options};

  mutable std::mutex log_mutex;
  std::deque<LoggedRequest> log;  // the latest options.request_log_limit requests

  std::unique_ptr<detail::Database> database;  // with options.database
  detail::Touched unsaved;                     // what changes touched that is not in the database yet

  std::mutex fault_mutex;
  std::vector<Armed> faults;
  std::vector<std::shared_ptr<Gate>> gates;  // every gate ever armed, to wake at stop

  std::atomic<bool> stopping{false};
  Connections connections;  // outlives the library's threads (declared before `http`)
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopped = false;

  httplib::Server http;
  socket_t listening = INVALID_SOCKET;  // the bound socket, once bound
  std::thread thread;
  int port = 0;

  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  void warn(const std::string& message) const {
    if (options.warn) {
      options.warn(message);
    } else {
      std::fprintf(stderr, "zorvic-test-server: warning: %s\n", message.c_str());
    }
  }

  void add_to_log(LoggedRequest entry) {
    std::lock_guard lock(log_mutex);
    if (options.request_log_limit == 0) return;
    if (log.size() >= options.request_log_limit) log.pop_front();
    log.push_back(std::move(entry));
  }

  // Writes what a change touched to the database, if there is one. Called
  // with the store's lock held after every change, so the database follows
  // the changes in their order. A write that fails is reported, and what it
  // held is written with the next change.
  void persist(const detail::Touched& touched) {
    if (!database) return;
    unsaved.merge(touched);
    if (auto written = database->write(state, unsaved); !written) {
      warn("the vault could not be saved (" + written.error() + "); it is written again with the next change");
      return;
    }
    unsaved = {};
  }
  void persist_everything() {
    detail::Touched all;
    all.everything = true;
    persist(all);
  }
  void persist_settings() {
    detail::Touched settings;
    settings.settings = true;
    persist(settings);
  }

  void add_google_code(std::string code, std::string google_email) {
    std::lock_guard lock(state_mutex);
    detail::Touched touched;
    detail::StoreWriter(state, touched).put(&VaultState::google_codes, code, std::move(google_email));
    persist(touched);
  }

  // Takes the database's lock and reads the store from it.
  void open_database() {
    auto opened = detail::Database::open(
        *options.database, options.import_json, [this](const std::string& message) { warn(message); }, state);
    if (!opened) throw std::runtime_error(opened.error());
    database = std::move(*opened);
  }

  std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
    const auto segments = detail::split_path(path);
    std::lock_guard lock(fault_mutex);
    for (auto& a : faults) {
      if (!a.method.empty() && a.method != method) continue;
      if (!path_matches(a.pattern, segments)) continue;
      if (a.seen++ < a.fault.skip) continue;
      if (a.fault.times && a.applied >= *a.fault.times) continue;
      ++a.applied;
      return a.fault;
    }
    return std::nullopt;
  }

  // Sleeps for `d` or until the server stops; true when it stops.
  bool sleep_or_stop(std::chrono::milliseconds d) {
    std::unique_lock lock(stop_mutex);
    return stop_cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  // Ends the connection of the request being served, without an answer.
  void drop_connection() { connections.drop_current(); }

  void serve(const httplib::Request& req, httplib::Response& res) {
    connections.adopt(req);
    res.status = 500;
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.target = req.target;
    for (const auto& [k, v] : req.headers) {
      if (!is_pseudo_header(k)) entry.headers.emplace_back(k, v);
    }
    entry.body = req.body;
    entry.received_at = std::chrono::steady_clock::now();

    if (options.http_controls && req.path.starts_with("/_test/")) {
      serve_control(req, res);
      return;
    }
    add_to_log(std::move(entry));

    std::optional<Fault> fault = take_fault(req.method, req.path);
    if (fault) {
      if (fault->gate) fault->gate->pass([&] { return stopping.load(); });
      if (stopping || (fault->delay.count() > 0 && sleep_or_stop(fault->delay))) return drop_connection();
      if (fault->never_answer) {
        sleep_or_stop(std::chrono::hours(24 * 365));
        return drop_connection();
      }
      if (fault->drop == Fault::Drop::before_commit) return drop_connection();
      if (fault->status) {
        res.status = *fault->status;
        res.body = fault->body;
        bool typed = false;
        for (const auto& [k, v] : fault->headers) {
          res.set_header(k, v);
          typed = typed || text::equals_ascii_case_insensitive(k, "Content-Type");
        }
        if (!typed && !res.body.empty()) res.set_header("Content-Type", "application/json");
        return;
      }
    }

    detail::Call call;
    call.method = req.method;
    call.path = req.path;
    for (const auto& [k, v] : req.params) call.query.emplace_back(k, v);
    if (req.has_header("Authorization")) {
      call.has_authorization = true;
      const std::string value = req.get_header_value("Authorization");
      if (value.starts_with("Bearer ")) call.bearer = value.substr(7);
    }
    call.body = req.body;
    detail::Reply reply;
    {
      std::lock_guard lock(state_mutex);
      detail::Touched touched;
      reply = service.handle(call, touched);
      persist(touched);
    }
    if (fault && fault->drop == Fault::Drop::after_commit) return drop_connection();
    res.status = reply.status;
    res.body = std::move(reply.body);
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (fault) {
      for (const auto& [k, v] : fault->headers) res.set_header(k, v);
    }
  }

  void serve_control(const httplib::Request& req, httplib::Response& res);

  void start() {
    // A peer that hangs up while an answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A kept-alive connection holds its thread until it closes, and the client
    // opens one connection per request in flight (no thread of its own waits
    // for an answer): enough threads for the hundreds of requests a test sends
    // at once, so that none waits past its time-out for a thread.
    http.new_task_queue = [this] { return new TrackingPool(kServerThreads, connections); };
    http.set_keep_alive_max_count(100000);
    http.set_keep_alive_timeout(30);
    http.set_read_timeout(30);
    // Answers go out at once: without TCP_NODELAY (which accepted connections
    // take over from the listening socket) an answer written in two pieces
    // waits for the client's delayed acknowledgement, some 40 ms a request.
    //
    // The library's own socket options would also set SO_REUSEPORT, which lets
    // a second server listen on the same port beside the first, the
    // connections then alternating between two stores. SO_REUSEADDR alone lets
    // a restarted server take its port back at once, and a port another socket
    // listens on is refused.
    http.set_socket_options([this](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      listening = sock;
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    http.Get(".*", handler);
    http.Post(".*", handler);
    http.Put(".*", handler);
    http.Delete(".*", handler);
    errno = 0;
    if (options.port == 0) {
      port = http.bind_to_any_port("127.0.0.1");
    } else {
      port = http.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
    }
    if (port <= 0) {
      const int err = errno;
      const std::string where = "127.0.0.1:" + std::to_string(options.port);
      if (err == EADDRINUSE) {
        throw std::runtime_error(where +
                                 " is already in use (another zorvic-test-server, or another program, listens there)");
      }
      throw std::runtime_error("the vault test server cannot listen on " + where +
                               (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
    }
    // The library listens with a queue of 5 connections; a test opens hundreds
    // at once, and a connection the full queue drops is only tried again by
    // TCP seconds later, past the request's time-out. Listening again on the
    // bound socket sets the system's largest queue.
    if (listening == INVALID_SOCKET || ::listen(listening, SOMAXCONN) != 0) {
      throw std::runtime_error("the vault test server cannot widen its queue of connections");
    }
    if (options.database) {
      try {
        open_database();
      } catch (...) {
        ::close(listening);  // the library closes its socket only when it stops listening
        throw;
      }
    }
    thread = std::thread([this] { http.listen_after_bind(); });
    // A stop() before the listening loop has begun would go unnoticed by it
    // (the loop would then run forever): start() returns once it runs.
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    {
      std::lock_guard lock(stop_mutex);
      if (stopped) return;
      stopped = true;
      stopping = true;
    }
    stop_cv.notify_all();
    {
      std::lock_guard lock(fault_mutex);
      for (auto& g : gates) g->wake();
    }
    http.stop();
    // Connections idling between requests would keep their workers until the
    // keep-alive time runs out: end them now.
    connections.end_all();
    if (thread.joinable()) thread.join();
  }
};

void VaultServer::Impl::serve_control(const httplib::Request& req, httplib::Response& res) {
  auto answer = [&](const detail::Reply& r) {
    res.status = r.status;
    res.body = r.body;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
  };
  auto bad = [&](std::string message) { answer(detail::error_reply(400, "invalid", std::move(message))); };
  auto done = [&] { answer(detail::no_content()); };
  const std::string& m = req.method;
  const std::string& p = req.path;

  if (m == "POST" && p == "/_test/reset") {
    {
      std::lock_guard lock(state_mutex);
      state = VaultState{};
      persist_everything();
    }
    {
      std::lock_guard lock(log_mutex);
      log.clear();
    }
    std::lock_guard lock(fault_mutex);
    faults.clear();
    return done();
  }
  // Reads the body as T and hands it to `apply` under the store's lock, to
  // change the store's settings.
  auto set_from = [&]<class T>(std::type_identity<T>, auto apply) {
    auto b = json::decode_body<T>(req.body);
    if (!b) return bad(b.error().to_string());
    std::lock_guard lock(state_mutex);
    apply(state, std::move(*b));
    persist_settings();
    done();
  };
  if (m == "POST" && p == "/_test/google-codes") {
    auto b = json::decode_body<GoogleCodeBody>(req.body);
    if (!b) return bad(b.error().to_string());
    add_google_code(std::move(b->code), std::move(b->email));
    return done();
  }
  if (m == "PUT" && p == "/_test/capabilities") {
    return set_from(std::type_identity<api::Capabilities>{},
                    [](VaultState& s, api::Capabilities b) { s.capabilities = b; });
  }
  if (m == "PUT" && p == "/_test/health") {
    return set_from(std::type_identity<api::Health>{}, [](VaultState& s, api::Health b) { s.health = b; });
  }
  if (m == "PUT" && p == "/_test/registration-token") {
    return set_from(std::type_identity<RegistrationTokenBody>{},
                    [](VaultState& s, RegistrationTokenBody b) { s.registration_token = b.token; });
  }
  if (m == "PUT" && p == "/_test/substituted-keys") {
    auto b = json::decode_body<SubstitutedKeyBody>(req.body);
    if (!b) return bad(b.error().to_string());
    std::lock_guard lock(state_mutex);
    auto& substituted = state.misbehaviour.substituted_keys;
    if (!b->key_of) {
      std::erase_if(substituted,
                    [&](const auto& e) { return text::equals_ascii_case_insensitive(e.first, b->address); });
      persist_settings();
      return done();
    }
    for (const auto& [id, account] : state.accounts) {
      if (text::equals_ascii_case_insensitive(account.email, *b->key_of)) {
        substituted[b->address] = account.public_key;
        persist_settings();
        return done();
      }
    }
    return bad("no account is registered under key_of");
  }
  if (p == "/_test/requests" && (m == "GET" || m == "DELETE")) {
    std::lock_guard lock(log_mutex);
    if (m == "DELETE") {
      log.clear();
      return done();
    }
    std::vector<LoggedBody> out;
    for (const auto& r : log) {
      LoggedBody b{r.method, r.path, r.target, {}, r.body};
      for (const auto& [k, v] : r.headers) b.headers.push_back(HeaderBody{k, v});
      out.push_back(std::move(b));
    }
    return answer(detail::json_reply(out));
  }
  if (m == "GET" && p == "/_test/store") {
    std::lock_guard lock(state_mutex);
    detail::Reply r;
    r.body = state_to_json(state);
    r.headers.emplace_back("Content-Type", "application/json");
    return answer(r);
  }
  if (m == "GET" && p == "/_test/telemetry") {
    std::vector<json::Value> out;
    std::lock_guard lock(state_mutex);
    for (const auto& batch : state.telemetry) {
      if (auto v = json::parse(batch)) out.push_back(std::move(*v));
    }
    return answer(detail::json_reply(out));
  }
  if (p == "/_test/faults" && m == "DELETE") {
    std::lock_guard lock(fault_mutex);
    faults.clear();
    return done();
  }
  if (p == "/_test/faults" && m == "POST") {
    auto b = json::decode_body<FaultBody>(req.body);
    if (!b) return bad(b.error().to_string());
    Fault f;
    if (b->status) f.status = static_cast<int>(*b->status);
    f.body = b->body;
    for (const auto& h : b->headers) f.headers.emplace_back(h.name, h.value);
    f.delay = std::chrono::milliseconds(b->delay_ms);
    if (b->drop == "before_commit") {
      f.drop = Fault::Drop::before_commit;
    } else if (b->drop == "after_commit") {
      f.drop = Fault::Drop::after_commit;
    } else if (b->drop != "none") {
      return bad("drop is none, before_commit or after_commit");
    }
    f.never_answer = b->never_answer;
    f.skip = b->skip;
    if (b->times) f.times = *b->times;
    std::lock_guard lock(fault_mutex);
    faults.push_back(Armed{b->method, detail::split_path(b->path), std::move(f)});
    return done();
  }
  answer(detail::error_reply(404, "not_found", "no such control"));
}

VaultServer::VaultServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) { impl_->start(); }

VaultServer::~VaultServer() { stop(); }

std::uint16_t VaultServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string VaultServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void VaultServer::stop() { impl_->stop(); }

void VaultServer::wait() {
  std::unique_lock lock(impl_->stop_mutex);
  impl_->stop_cv.wait(lock, [&] { return impl_->stopping.load(); });
}

void VaultServer::inspect(const std::function<void(const VaultState&)>& f) const {
  std::lock_guard lock(impl_->state_mutex);
  f(impl_->state);
}

void VaultServer::edit(const std::function<void(VaultState&)>& f) {
  std::lock_guard lock(impl_->state_mutex);
  f(impl_->state);
  impl_->persist_everything();
}

SeededAccount VaultServer::add_user(std::string email, std::optional<std::string> auth_hash) {
  auto identity = std::make_shared<const Identity>(Identity::generate());
  SeededAccount out;
  out.email = email;
  out.identity = identity;
  std::lock_guard lock(impl_->state_mutex);
  detail::Touched touched;
  detail::StoreWriter s(impl_->state, touched);
  Account a;
  a.id = s.new_id();
  a.email = std::move(email);
  if (!auth_hash) auth_hash = base64::encode(crypto::random_array<32>());
  a.auth_hash = std::move(auth_hash);
  a.public_key = identity->public_key();
  // Sealed under a key nobody keeps: only the public half is ever needed here.
  const auto nobody_bytes = crypto::random_array<32>();
  const Key32 nobody{std::span<const std::uint8_t, 32>(nobody_bytes)};
  a.encrypted_private_key = identity->encrypt_private_key(nobody);
  out.id = a.id;
  out.token = s.issue_token(a.id);
  s.put(&VaultState::accounts, out.id, std::move(a));
  impl_->persist(touched);
  return out;
}

void VaultServer::add_google_code(std::string code, std::string google_email) {
  impl_->add_google_code(std::move(code), std::move(google_email));
}

std::vector<LoggedRequest> VaultServer::requests() const {
  std::lock_guard lock(impl_->log_mutex);
  return {impl_->log.begin(), impl_->log.end()};
}

std::vector<LoggedRequest> VaultServer::requests_to(std::string_view method, std::string_view path) const {
  std::vector<LoggedRequest> out;
  std::lock_guard lock(impl_->log_mutex);
  for (const auto& r : impl_->log) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void VaultServer::clear_requests() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

void VaultServer::inject(Route route, Fault fault) {
  std::lock_guard lock(impl_->fault_mutex);
  if (fault.gate) impl_->gates.push_back(fault.gate);
  impl_->faults.push_back(Impl::Armed{std::move(route.method), detail::split_path(route.path), std::move(fault)});
}

std::shared_ptr<Gate> VaultServer::hold(Route route) {
  auto gate = std::make_shared<Gate>();
  inject(std::move(route), Fault::held(gate));
  return gate;
}

void VaultServer::clear_faults() {
  std::lock_guard lock(impl_->fault_mutex);
  impl_->faults.clear();
}

}  // namespace zorvic::testing

#include "zorvic/client/net/transport.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "zorvic/client/files/io_error.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {
namespace {

// libcurl's own copies (the request it writes with the Authorization line and
// the body with the log-in hash, its header buffers) live in memory it
// allocates itself: every block it frees is wiped over its whole usable size
// first, and a block it grows is moved by hand so that the old one is wiped
// too.
void* curl_alloc(size_t n) { return std::malloc(n); }
void curl_release(void* p) {
  if (!p) return;
  wipe(p, malloc_usable_size(p));
  std::free(p);
}
void* curl_grow(void* p, size_t n) {
  if (!p) return std::malloc(n);
  if (n == 0) {
    curl_release(p);
    return nullptr;
  }
  const size_t had = malloc_usable_size(p);
  if (n <= had) return p;
  void* fresh = std::malloc(n);
  if (!fresh) return nullptr;
  std::memcpy(fresh, p, had);
  curl_release(p);
  return fresh;
}
char* curl_copy_text(const char* s) {
  const size_t n = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, s, n);
  return copy;
}
void* curl_alloc_zeroed(size_t n, size_t size) { return std::calloc(n, size); }

void global_init() {
  static const CURLcode rc = curl_global_init_mem(CURL_GLOBAL_DEFAULT, &curl_alloc, &curl_release, &curl_grow,
                                                  &curl_copy_text, &curl_alloc_zeroed);
  (void)rc;
}

// Failures that arise while the connection is being established: the name
// lookup (of the host or the proxy), the TCP connect, the TLS handshake and its
// certificate checks, the proxy's tunnel.
bool is_connect_code(CURLcode rc) noexcept {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY: return true;
    default: return false;
  }
}

// The proxy that libcurl itself leaves out: it reads only the lower-case
// http_proxy for http addresses (the upper-case form is ignored as a CGI
// precaution). Like other HTTP clients we honour HTTP_PROXY too, except when
// running under CGI, where HTTP_PROXY may come from a request header.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  if (url.size() < 7 || !text::equals_ascii_case_insensitive(url.substr(0, 7), "http://")) return std::nullopt;
  const char* lower = std::getenv("http_proxy");
  if (lower && *lower) return std::nullopt;
  if (std::getenv("REQUEST_METHOD")) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (!upper || !*upper) return std::nullopt;
  return std::string(upper);
}

struct HeaderList {
  // Our own list nodes: the strings stay in storage we own (the bearer line in
  // a wiping container), and curl_slist_free_all is never called on them.
  std::vector<std::string> plain;
  SecretString bearer;
  std::vector<curl_slist> nodes;

  curl_slist* build(bool with_bearer) {
    nodes.assign(plain.size() + (with_bearer ? 1 : 0), curl_slist{});
    std::size_t i = 0;
    for (auto& s : plain) nodes[i++].data = s.data();
    if (with_bearer) nodes[i++].data = bearer.data();
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) nodes[k].next = &nodes[k + 1];
    return nodes.empty() ? nullptr : nodes.data();
  }
};

// State of one transfer, seen by the callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpResponse response;
  bool in_headers = false;      // a header block is being received
  bool headers_done = false;    // the final (non-1xx) header block is complete
  bool stop_body = false;       // the body is not wanted: abort on its first byte
  std::size_t body_limit = kMaxAnswerBodyBytes;
  bool too_large = false;       // the body passed its limit: the transfer was stopped
  bool over_allowance = false;  // the body would pass kMaxAnswerBytesInFlight: stopped
  std::optional<std::size_t> stated_length;  // the answer's Content-Length
  // A callback failed (an exception, e.g. out of memory): its text. The
  // callback stopped the transfer; nothing escapes into libcurl's C frames.
  std::optional<std::string> failure;
  const std::function<bool(std::uint16_t)>* read_body = nullptr;
  // How many times libcurl was about to send the request. It sends it again
  // by itself when a reused connection ends without an answer; the second
  // time is refused (the server may have acted on the first).
  int sends = 0;
  bool resend_refused = false;
  // When data last moved either way (a header line, a piece of the body, a
  // piece of the request's body sent), and how much of the request had gone.
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  curl_off_t uploaded = 0;

  void moved() noexcept { last_moved = std::chrono::steady_clock::now(); }

  void fail(std::exception_ptr e) noexcept {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) { failure.emplace("out of memory"); } catch (const std::exception& ex) {
      try {
        failure.emplace(ex.what());
      } catch (...) {}
    } catch (...) {
      try {
        failure.emplace("unknown failure");
      } catch (...) {}
    }
  }
};

std::string trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->moved();
  try {
    std::string_view line(data, len);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      // A new header block (a 1xx answer is followed by another one).
      t->in_headers = true;
      t->response.headers.clear();
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      if (!t->in_headers) return len;
      t->in_headers = false;
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 100 && code < 200) return len;
      t->response.status = static_cast<std::uint16_t>(code);
      // The answer counts as received only once the caller's decision is
      // made: a decision that throws fails the request.
      if (t->read_body && *t->read_body && !(*t->read_body)(t->response.status)) t->stop_body = true;
      t->headers_done = true;
      const bool success = code >= 200 && code <= 299;
      t->body_limit = success ? kMaxAnswerBodyBytes : kMaxErrorBodyBytes;
      // A stated length over the limit is refused before any of it is read.
      curl_off_t stated = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
      if (stated > 0 && static_cast<std::uint64_t>(stated) > t->body_limit) t->too_large = true;
      if (stated >= 0) t->stated_length = static_cast<std::size_t>(stated);
      return len;
    }
    if (!t->in_headers) return len;  // trailers
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t->response.headers.push_back({std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1))});
    return len;
  } catch (...) {
    t->fail(std::current_exception());
    return 0;  // stops the transfer
  }
}

// The first room for a body: most answers fit.
constexpr std::size_t kFirstBodyRoom = 16 * 1024;

// libcurl's progress report: the request's body going out counts as movement.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (uploaded != t->uploaded) {
    t->uploaded = uploaded;
    t->moved();
  }
  return 0;
}

// Called by libcurl right before the request goes out on a connection, new or
// reused: once per send, so a second call is a re-send.
int on_send(void* user, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sends == 1) return CURL_PREREQFUNC_OK;
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  t->moved();
  if (t->stop_body) {
    t->response.body_skipped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  SecretBytes& body = t->response.body;
  if (t->too_large || len > t->body_limit - body.size()) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    if (len > body.capacity() - body.size()) {
      // Room at least doubles, but never past the stated length or the limit,
      // and only within what the process's answers may hold together.
      const std::size_t ceiling = t->stated_length ? *t->stated_length : t->body_limit;
      const std::size_t needed = body.size() + len;
      std::size_t room = std::max({needed, 2 * body.capacity(), kFirstBodyRoom});
      room = std::max(needed, std::min(room, ceiling));
      const std::size_t had = body.capacity();
      if (!t->response.body_room.take(room)) {
        t->over_allowance = true;
        return CURL_WRITEFUNC_ERROR;
      }
      try {
        body.reserve(room);
      } catch (...) {
        t->response.body_room.give_back(room);
        throw;
      }
      t->response.body_room.give_back(had);
    }
    body.append(std::string_view(data, len));
  } catch (...) {
    t->fail(std::current_exception());
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

std::string os_error_text(long err) {
  return IoError::from_errno(static_cast<int>(err)).message + " (os error " + std::to_string(err) + ")";
}

TransportError make_error(std::string message, CURLcode rc, const char* errbuf, long os_errno) {
  TransportError e;
  e.message = std::move(message);
  std::string detail = errbuf && *errbuf ? std::string(errbuf) : std::string();
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  const std::string category = curl_easy_strerror(rc);
  // libcurl's detail often ends with the category's text again.
  const std::string tail = ": " + category;
  if (detail.size() > tail.size() && detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
    detail.resize(detail.size() - tail.size());
  e.causes.push_back(category);
  if (!detail.empty()) e.causes.push_back(std::move(detail));
  if (os_errno != 0) e.causes.push_back(os_error_text(os_errno));
  e.connect = is_connect_code(rc);
  e.timeout = rc == CURLE_OPERATION_TIMEDOUT;
  return e;
}

// The one-line text of a request that got no answer.
std::string sending_failed(std::string_view url) { return "error sending request for url (" + std::string(url) + ")"; }

TransportError send_error(std::string_view url, std::string cause) {
  TransportError e;
  e.message = sending_failed(url);
  e.causes.push_back(std::move(cause));
  return e;
}

// A connection that closed after the request went out, before any answer:
// what libcurl would have sent again.
constexpr std::string_view kClosedWithoutAnswer =
    "the connection closed before an answer arrived; the request was not sent again, as the server may have acted on "
    "it";

TransportError cancelled_error(std::string_view url) { return send_error(url, "the request was cancelled"); }

// A stall, in the words libcurl uses for its own time-outs, with what had
// arrived.
std::string stalled_text(std::chrono::milliseconds limit, std::size_t received) {
  return "Operation timed out: no data moved for " + std::to_string(limit.count()) + " milliseconds, with " +
         std::to_string(received) + " bytes received";
}

}  // namespace

namespace {
std::atomic<std::size_t> answer_bytes{0};  // held by every AnswerAllowance
}  // namespace

bool AnswerAllowance::take(std::size_t n) noexcept {
  std::size_t now = answer_bytes.load(std::memory_order_relaxed);
  do {
    if (n > kMaxAnswerBytesInFlight - now) return false;
  } while (!answer_bytes.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  bytes_ += n;
  return true;
}

void AnswerAllowance::give_back(std::size_t n) noexcept {
  if (n > bytes_) n = bytes_;
  if (n == 0) return;
  bytes_ -= n;
  answer_bytes.fetch_sub(n, std::memory_order_relaxed);
}

std::size_t AnswerAllowance::in_use() noexcept { return answer_bytes.load(std::memory_order_relaxed); }

void CancelFlag::cancel() noexcept {
  std::lock_guard<std::mutex> lk(mu_);
  cancelled_.store(true, std::memory_order_release);
  if (on_cancel_) on_cancel_();
}

const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) noexcept {
  for (const auto& h : headers)
    if (text::equals_ascii_case_insensitive(h.name, name)) return &h.value;
  return nullptr;
}

const std::string* HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

bool is_valid_header_value(std::string_view value) noexcept {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// One libcurl share handle: the connection cache (with DNS and TLS sessions).
// Destroying it closes every connection it holds.
struct HttpPool::Share {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // libcurl's shared connection cache may be used by one thread at a time
  // only: two transfers on different threads could otherwise both take the
  // same pooled connection, or one close a connection the other is using.
  // Every call that may touch the pooled connections (a transfer's steps, its
  // joining and leaving its multi handle, the cleanup of its handle) holds
  // this lock. The callbacks that run inside those calls never take it.
  std::mutex in_use;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }

  static Result<std::shared_ptr<Share>, TransportError> create() {
    global_init();
    auto share = std::make_shared<Share>();
    share->handle = curl_share_init();
    TransportError e;
    e.message = "error building the HTTP client";
    if (!share->handle) {
      e.causes.push_back("the connection pool could not be created");
      return Err(std::move(e));
    }
    CURLSHcode rc = CURLSHE_OK;
    auto set = [&](CURLSHoption opt, auto value) {
      if (rc == CURLSHE_OK) rc = curl_share_setopt(share->handle, opt, value);
    };
    set(CURLSHOPT_LOCKFUNC, &Share::lock);
    set(CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    set(CURLSHOPT_USERDATA, static_cast<void*>(share.get()));
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (rc != CURLSHE_OK) {
      e.causes.emplace_back(curl_share_strerror(rc));
      return Err(std::move(e));
    }
    return share;
  }
};

HttpPool::HttpPool(std::shared_ptr<Share> share) : share_(std::move(share)) {}
HttpPool::~HttpPool() = default;

Result<std::shared_ptr<HttpPool>, TransportError> HttpPool::create() {
  auto share = Share::create();
  if (!share) return Err(std::move(share).error());
  return std::shared_ptr<HttpPool>(new HttpPool(std::move(*share)));
}

bool HttpPool::claim_idle_sweep() {
  std::lock_guard<std::mutex> lk(mu_);
  if (sweeping_ || !used_) return false;
  sweeping_ = true;
  return true;
}

std::optional<std::chrono::steady_clock::duration> HttpPool::close_if_idle() {
  std::shared_ptr<Share> old;  // released after the lock: closing sockets takes a moment
  std::lock_guard<std::mutex> lk(mu_);
  const auto idle = std::chrono::seconds(POOL_IDLE_SECS);
  const auto since = std::chrono::steady_clock::now() - last_done_;
  if (in_flight_ > 0 || !used_) {
    sweeping_ = false;
    return std::nullopt;
  }
  if (since < idle) return idle - since;
  auto fresh = Share::create();
  if (fresh) {
    old = std::exchange(share_, std::move(*fresh));
    used_ = false;
  }
  sweeping_ = false;
  return std::nullopt;
}

namespace {

// libcurl's multi interface driven by the awaiting task's executor: one multi
// handle per transfer (the connections themselves live in the pool's share
// handle), socket waits on duplicates of libcurl's sockets, and one timer.
// Every callback and handler runs on the task's executor (its strand), so the
// loop is never entered from two threads at once.
class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  EventLoop(asio::any_io_executor ex, std::shared_ptr<HttpPool::Share> share)
      : ex_(ex), curl_timer_(ex), wake_(ex), stall_timer_(ex), share_(std::move(share)) {}

  // Sets up the multi handle with `easy`; false when libcurl refuses.
  bool start(CURL* easy) {
    std::lock_guard lk(share_->in_use);
    multi_ = curl_multi_init();
    if (!multi_) return false;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &EventLoop::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &EventLoop::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
    easy_ = easy;
    return true;
  }

  // Stops the transfer (as timed out) once no data has moved for `limit`;
  // `last_moved` is the transfer's own record of when data last moved.
  void stop_when_stalled(std::chrono::milliseconds limit, const std::chrono::steady_clock::time_point& last_moved) {
    stall_limit_ = limit;
    last_moved_ = &last_moved;
    check_stall_at(last_moved + limit);
  }
  bool stalled() const noexcept { return stalled_; }

  // Runs the transfer to its end: its result code. Throws operation_aborted
  // when the awaiting task is cancelled.
  asio::awaitable<CURLcode> run() {
    while (!done_) {
      while (!pending_.empty() && !done_) {
        const auto [fd, events] = pending_.front();
        pending_.pop_front();
        act(fd, events);
      }
      if (done_) break;
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
      if (cs.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
    }
    co_return result_;
  }

  // A callback's failure, if any (the transfer was stopped for it).
  const std::optional<std::string>& failure() const noexcept { return failure_; }

  // Ends the loop: the socket waits and timers go, then the transfer leaves
  // the multi handle (which pools its connection or closes it when the
  // transfer did not finish). The waits go first, so that a connection handed
  // back to the pool is never watched by two loops.
  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    for (auto& [fd, w] : watches_) forget(*w);
    watches_.clear();
    curl_timer_.cancel();
    stall_timer_.cancel();
    wake_.cancel();
    if (multi_) {
      std::lock_guard lk(share_->in_use);
      if (easy_) curl_multi_remove_handle(multi_, easy_);
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }

 private:
  struct Watch {
    explicit Watch(asio::any_io_executor ex) : descriptor(ex) {}
    curl_socket_t fd = CURL_SOCKET_BAD;
    asio::posix::stream_descriptor descriptor;  // on a duplicate of fd
    int wanted = 0;                             // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) noexcept {
    auto* self = static_cast<EventLoop*>(user);
    if (self->closed_) return 0;
    try {
      auto it = self->watches_.find(fd);
      if (what == CURL_POLL_REMOVE) {
        if (it != self->watches_.end()) {
          self->forget(*it->second);
          self->watches_.erase(it);
        }
        return 0;
      }
      if (it == self->watches_.end()) {
        auto w = std::make_shared<Watch>(self->ex_);
        // A duplicate, so that the reactor's registration is ours alone and
        // can be withdrawn whatever libcurl does with its own descriptor.
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) throw std::system_error(errno, std::generic_category(), "watching a socket");
        asio::error_code ec;
        w->descriptor.assign(copy, ec);
        if (ec) {
          ::close(copy);
          throw std::system_error(ec, "watching a socket");
        }
        w->fd = fd;
        it = self->watches_.emplace(fd, std::move(w)).first;
      }
      it->second->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
      return 0;
    } catch (...) {
      self->fail(std::current_exception());
      return -1;  // libcurl stops the transfer
    }
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
    auto* self = static_cast<EventLoop*>(user);
    if (self->closed_) return 0;
    try {
      if (timeout_ms < 0) {
        self->curl_timer_.cancel();
        return 0;
      }
      self->curl_timer_.expires_after(std::chrono::milliseconds(timeout_ms));
      self->curl_timer_.async_wait([loop = self->shared_from_this()](asio::error_code ec) {
        if (ec || loop->closed_) return;
        loop->queue(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    } catch (...) {
      self->fail(std::current_exception());
      return -1;
    }
  }

  void check_stall_at(std::chrono::steady_clock::time_point when) {
    stall_timer_.expires_at(when);
    stall_timer_.async_wait([loop = shared_from_this()](asio::error_code ec) {
      if (ec || loop->closed_ || loop->done_) return;
      const auto due = *loop->last_moved_ + loop->stall_limit_;
      if (std::chrono::steady_clock::now() < due) {
        try {
          loop->check_stall_at(due);
          return;
        } catch (...) {
          loop->fail(std::current_exception());  // no watch left: the transfer ends now
        }
      } else {
        loop->stalled_ = true;
      }
      loop->result_ = loop->stalled_ ? CURLE_OPERATION_TIMEDOUT : CURLE_ABORTED_BY_CALLBACK;
      loop->done_ = true;
      loop->wake_.cancel();
    });
  }

  void fail(std::exception_ptr e) noexcept {
    if (failure_) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      try {
        failure_.emplace(ex.what());
      } catch (...) {}
    } catch (...) {}
    if (!failure_) failure_.emplace();
  }

  void queue(curl_socket_t fd, int events) {
    for (auto& [f, e] : pending_)
      if (f == fd && e == events) return;
    pending_.emplace_back(fd, events);
    wake_.cancel();
  }

  // One step of libcurl's state machine, then the waits it now asks for.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    CURLMcode mc = CURLM_OK;
    {
      std::lock_guard lk(share_->in_use);
      mc = curl_multi_socket_action(multi_, fd, events, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          result_ = msg->data.result;
          done_ = true;
        }
      }
    }
    if (!done_ && (mc != CURLM_OK || running == 0)) {
      if (!failure_ && mc != CURLM_OK) failure_.emplace(curl_multi_strerror(mc));
      result_ = CURLE_ABORTED_BY_CALLBACK;
      done_ = true;
    }
    if (done_) return;
    for (auto& [f, w] : watches_) arm(w);
  }

  // Waits for what libcurl wants of the socket. The reactor reports changes
  // of readiness, but libcurl may leave data unread in a socket that it still
  // wants to read: a look at the socket's present state (poll with no wait)
  // queues the step at once when it is ready already.
  void arm(const std::shared_ptr<Watch>& w) {
    short look = 0;
    if ((w->wanted & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [loop = shared_from_this(), w](asio::error_code ec) {
                                 w->reading = false;
                                 if (ec || w->gone || loop->closed_) return;
                                 loop->queue(w->fd, CURL_CSELECT_IN);
                               });
    }
    if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [loop = shared_from_this(), w](asio::error_code ec) {
                                 w->writing = false;
                                 if (ec || w->gone || loop->closed_) return;
                                 loop->queue(w->fd, CURL_CSELECT_OUT);
                               });
    }
    if (w->wanted & CURL_POLL_IN) look |= POLLIN;
    if (w->wanted & CURL_POLL_OUT) look |= POLLOUT;
    if (look == 0) return;
    pollfd p{w->descriptor.native_handle(), look, 0};
    if (::poll(&p, 1, 0) <= 0) return;
    int events = 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) events |= CURL_CSELECT_IN;
    if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
    if (p.revents & POLLERR) events |= CURL_CSELECT_ERR;
    if (events) queue(w->fd, events);
  }

  // Withdraws the socket from the reactor and closes the duplicate.
  void forget(Watch& w) noexcept {
    w.gone = true;
    asio::error_code ec;
    w.descriptor.cancel(ec);
    if (w.descriptor.is_open()) ::close(w.descriptor.release());
  }

  asio::any_io_executor ex_;
  asio::steady_timer curl_timer_;
  asio::steady_timer wake_;
  asio::steady_timer stall_timer_;
  std::chrono::milliseconds stall_limit_{0};
  const std::chrono::steady_clock::time_point* last_moved_ = nullptr;
  bool stalled_ = false;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  std::shared_ptr<HttpPool::Share> share_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::deque<std::pair<curl_socket_t, int>> pending_;
  std::optional<std::string> failure_;
  CURLcode result_ = CURLE_OK;
  bool done_ = false;
  bool closed_ = false;
};

asio::awaitable<void> send_into(HttpPool& pool, const HttpRequest& rq,
                                std::optional<Result<HttpResponse, TransportError>>& out) {
  out.emplace(co_await pool.send(rq));
}

}  // namespace

Result<HttpResponse, TransportError> HttpPool::perform(const HttpRequest& rq, CancelFlag* cancel) {
  if (cancel && cancel->cancelled()) return Err(cancelled_error(rq.url));
  asio::io_context io;
  asio::cancellation_signal stop;
  std::optional<Result<HttpResponse, TransportError>> out;
  asio::co_spawn(io, send_into(*this, rq, out), asio::bind_cancellation_slot(stop.slot(), [](std::exception_ptr) {}));
  if (cancel) {
    // Queued behind the transfer's start, so that the stop always finds it.
    std::lock_guard<std::mutex> lk(cancel->mu_);
    cancel->on_cancel_ = [&io, &stop] { asio::post(io, [&stop] { stop.emit(asio::cancellation_type::all); }); };
    if (cancel->cancelled()) cancel->on_cancel_();
  }
  io.run();
  if (cancel) {
    std::lock_guard<std::mutex> lk(cancel->mu_);
    cancel->on_cancel_ = nullptr;
  }
  if (!out) return Err(cancelled_error(rq.url));
  return std::move(*out);
}

asio::awaitable<Result<HttpResponse, TransportError>> HttpPool::send(const HttpRequest& rq) {
  // libcurl is given the parser's serialisation of the address, never the
  // caller's text.
  auto address = url::Url::parse(rq.url);
  if (!address) co_return Err(send_error(rq.url, "invalid URL: " + std::string(url::message(address.error()))));
  const std::string url(address->href());
  const std::string method(rq.method);

  // Headers first: a token that cannot be a header value fails the attempt
  // before anything is sent (and is never echoed in the failure).
  HeaderList headers;
  bool with_bearer = false;
  if (rq.bearer_token) {
    if (!is_valid_header_value(*rq.bearer_token))
      co_return Err(send_error(url, "the session token is not a valid header value"));
    headers.bearer.append("Authorization: Bearer ");
    headers.bearer.append(*rq.bearer_token);
    with_bearer = true;
  }
  headers.plain.emplace_back("Expect:");
  const bool post_like = method == "POST" || method == "PUT";
  if (rq.json_body) headers.plain.emplace_back("Content-Type: application/json");
  else if (post_like) headers.plain.emplace_back("Content-Type:");  // curl's form type: off

  // This transfer's own reference to the pool's share handle (declared before
  // the easy handle, so that the handle is cleaned up first).
  std::shared_ptr<Share> share;
  {
    std::lock_guard<std::mutex> lk(mu_);
    share = share_;
    ++in_flight_;
  }
  struct Done {
    HttpPool* pool;
    ~Done() {
      std::lock_guard<std::mutex> lk(pool->mu_);
      --pool->in_flight_;
      pool->used_ = true;
      pool->last_done_ = std::chrono::steady_clock::now();
    }
  } done{this};

  // Its cleanup may close the connection it used: under the share's lock.
  struct Easy {
    CURL* handle;
    HttpPool::Share& share;
    ~Easy() {
      if (!handle) return;
      std::lock_guard lk(share.in_use);
      curl_easy_cleanup(handle);
    }
  } easy{curl_easy_init(), *share};
  if (!easy.handle) co_return Err(send_error(url, "the HTTP transfer could not be set up"));
  CURL* e = easy.handle;

  Transfer t;
  t.easy = e;
  t.read_body = &rq.read_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  const std::chrono::milliseconds stall_limit =
      rq.timeout ? *rq.timeout : std::chrono::milliseconds(REQUEST_TIMEOUT_SECS * 1000);
  const std::string user_agent(USER_AGENT);
  auto proxy = upper_case_http_proxy(url);

  curl_easy_setopt(e, CURLOPT_SHARE, share->handle);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(POOL_IDLE_SECS));
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_send);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // This computer's own addresses never go through a proxy (an empty proxy
  // turns the environment's off for this transfer).
  if (url::is_loopback(*address)) curl_easy_setopt(e, CURLOPT_PROXY, "");
  else if (proxy) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  if (rq.own_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }

  if (rq.json_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.json_body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.json_body->data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (post_like) {
    // No body: "Content-Length: 0" and no content type.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.build(with_bearer));

  auto loop = std::make_shared<EventLoop>(co_await asio::this_coro::executor, share);
  struct Closer {
    EventLoop& loop;
    ~Closer() { loop.close(); }
  } closer{*loop};
  if (!loop->start(e)) co_return Err(send_error(url, "the HTTP transfer could not be started"));
  t.moved();
  loop->stop_when_stalled(stall_limit, t.last_moved);
  CURLcode rc = co_await loop->run();
  if (loop->stalled()) {
    const std::string why = stalled_text(stall_limit, t.response.body.size());
    std::snprintf(errbuf, sizeof errbuf, "%s", why.c_str());
  }

  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  long new_connects = 0;
  curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &new_connects);
  if (new_connects > 0) connects_.fetch_add(static_cast<std::uint64_t>(new_connects), std::memory_order_relaxed);
  loop->close();

  // A callback that failed stopped the transfer: its text is the cause.
  std::optional<std::string> failure = t.failure ? t.failure : loop->failure();
  if (failure && failure->empty()) failure = "the transfer failed";
  if (!t.headers_done) {
    TransportError unanswered;
    if (t.resend_refused) unanswered = send_error(url, std::string(kClosedWithoutAnswer));
    else if (failure && !loop->stalled()) unanswered = send_error(url, *failure);
    else unanswered = make_error(sending_failed(url), rc == CURLE_OK ? CURLE_GOT_NOTHING : rc, errbuf, os_errno);
    unanswered.sent = t.sends > 0;
    co_return Err(std::move(unanswered));
  }
  if (t.too_large || t.over_allowance) {
    TransportError be;
    be.message = t.too_large ? "the answer's body is larger than the " + std::to_string(t.body_limit) + " bytes allowed"
                             : "the answers being received at once would hold more than the " +
                                   std::to_string(kMaxAnswerBytesInFlight) + " bytes allowed for them";
    t.response.body_error = std::move(be);
    t.response.body = SecretBytes();
    t.response.body_room = AnswerAllowance();
  } else if (failure) {
    TransportError be;
    be.message = "error reading response body from url (" + url + "): " + *failure;
    be.causes.push_back(*failure);
    t.response.body_error = std::move(be);
  } else if (rc != CURLE_OK && !t.response.body_skipped) {
    t.response.body_error = make_error("error reading response body from url (" + url + ")", rc, errbuf, os_errno);
    // The one-line text says what went wrong, as it is shown on its own.
    auto& be = *t.response.body_error;
    if (!be.causes.empty()) be.message += ": " + be.causes.back();
  }
  co_return std::move(t.response);
}

}  // namespace zorvic::client

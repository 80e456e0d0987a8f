// The HTTP transport under ApiClient: libcurl transfers over one shared
// connection pool, driven from the runtime's event loop.
//
// Fixed settings of every transfer: HTTP/1.1 only, http and https only, TLS 1.2
// at least, a time-out for a transfer in which no data moves (20 s unless the
// request names its own: a server that does not answer, or a connection that
// stalls, is given up after it, while an answer still arriving, however
// slowly, is received to its end), no connect time-out of its own, redirects never followed, pooled connections
// idle for 5 s never reused (and closed), the user agent
// "zorvic/{version} (linux)", certificates verified against the system's CA
// bundle, proxies from the environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY,
// NO_PROXY or their lower-case forms) except for this computer's own
// addresses, which are never proxied, no "Expect: 100-continue", never verbose
// output. libcurl is given the address as the URL parser serialised it, never
// the caller's text. A transfer sends its request once: libcurl's own re-send,
// when a connection it reused ends without an answer, is refused, and the
// transfer fails as a connection that broke after it was made (the server may
// have acted on the request; only a connection that could not be made is worth
// another attempt, which is the caller's to make). An answer's body is limited (kMaxAnswerBodyBytes for a
// 2xx answer, kMaxErrorBodyBytes for any other); a longer one stops the
// transfer and is the answer's `body_error`.
//
// `HttpPool::send` is an awaitable of the runtime: libcurl's multi interface
// is driven by the awaiting task's socket and timer waits, so no thread waits
// for the network. Cancelling the task stops the transfer and drops its
// connection. `perform` is the same transfer for code outside the runtime
// (tests, tools): it runs it on the calling thread.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"
#include "zorvic/version.hpp"

namespace zorvic::client {

inline constexpr std::string_view USER_AGENT = "zorvic/" ZORVIC_VERSION " (linux)";
inline constexpr std::uint64_t REQUEST_TIMEOUT_SECS = 20;
inline constexpr std::uint64_t POOL_IDLE_SECS = 5;

// The largest body of a 2xx answer. The largest answer the API has is the
// listing of every secret (GET /secrets); at the record limits one secret comes
// to at most 73,752 bytes: its sealed payload (at most 49,152 bytes of JSON
// plus the 16-byte tag, 65,560 characters of base64) and 8,192 bytes for the
// rest of its record (name of 200 bytes, owner address, project name of 100
// characters, each at most six bytes per byte once escaped; nonce, key copy,
// sharing summary, ids and times). An account owns at most 1,000 secrets (the
// most the client lets it fill); room for as many again shared with it makes
// 2,000 x 73,752 bytes.
inline constexpr std::size_t kMaxAnswerBodyBytes = 2000 * (65560 + 8192);  // 147,504,000
// The largest body of any other answer (an error's explanation).
inline constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
// The most that the bodies of every answer being received or held, in the
// whole process, may take together (the room reserved for them, counted until
// the HttpResponse goes). Room enough for one answer at its limit together with
// the block it grows out of; several hostile answers at once share it.
inline constexpr std::size_t kMaxAnswerBytesInFlight = 2 * kMaxAnswerBodyBytes;

// A share of kMaxAnswerBytesInFlight, handed back when it goes.
class AnswerAllowance {
 public:
  AnswerAllowance() noexcept = default;
  AnswerAllowance(AnswerAllowance&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
  AnswerAllowance& operator=(AnswerAllowance&& o) noexcept {
    if (this != &o) {
      give_back(bytes_);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  ~AnswerAllowance() { give_back(bytes_); }

  // Takes n bytes more; false, taking nothing, when the answers of the process
  // would pass kMaxAnswerBytesInFlight.
  bool take(std::size_t n) noexcept;
  // Hands back n of the bytes taken.
  void give_back(std::size_t n) noexcept;
  std::size_t bytes() const noexcept { return bytes_; }
  // What every answer of the process holds now.
  static std::size_t in_use() noexcept;

 private:
  std::size_t bytes_ = 0;
};

// A failure of the HTTP client: its own one-line text, the one-line texts of
// its causes (outermost first), whether it arose while establishing the
// connection (name lookup, TCP connect, TLS handshake, proxy tunnel), whether
// it is a time-out, and whether the request had gone out (in whole or in part)
// on a connection, so that the server may have received it and acted on it.
struct TransportError {
  std::string message;
  std::vector<std::string> causes;
  bool connect = false;
  bool timeout = false;
  bool sent = false;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// The value of the first header of that name (names compared without regard
// to ASCII case), or nullptr.
const std::string* find_header(const std::vector<HttpHeader>& headers, std::string_view name) noexcept;

// The answer of one transfer. `body_error` is set when the status and headers
// arrived but the body could not be received in full; `body_skipped` when the
// caller asked not to read the body of this status.
struct HttpResponse {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  AnswerAllowance body_room;  // the body's capacity (given back after the body goes)
  SecretBytes body;
  std::optional<TransportError> body_error;
  bool body_skipped = false;

  // The first header of that name (names compared without regard to ASCII case).
  const std::string* header(std::string_view name) const;
};

// One request. The views must outlive the transfer.
struct HttpRequest {
  std::string_view method = "GET";
  std::string_view url;
  std::optional<std::string_view> bearer_token;
  std::optional<std::string_view> json_body;
  // How long the transfer may go without any data moving (the request's
  // body going out, the answer coming in); none: REQUEST_TIMEOUT_SECS.
  std::optional<std::chrono::milliseconds> timeout;
  // Decides from the status whether the body is read; by default it always is.
  std::function<bool(std::uint16_t status)> read_body;
  // On a connection of its own, closed afterwards: never on a pooled one that
  // may have died unnoticed (the request then fails rather than go out twice).
  bool own_connection = false;
};

// Stops a running `perform` from any thread; the transfer then fails with a
// failure that is neither a connection failure nor a time-out. Cancelling
// before the transfer starts makes it fail at once.
class CancelFlag {
 public:
  void cancel() noexcept;
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class HttpPool;
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::function<void()> on_cancel_;  // under mu_: stops the running transfer
};

// One connection pool with the fixed transport settings. Shared by every copy
// of one ApiClient; the pooled connections close when the last holder lets go.
class HttpPool {
 public:
  static Result<std::shared_ptr<HttpPool>, TransportError> create();
  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // Sends the request and waits for the answer without holding a thread (the
  // request must outlive the wait). Fails when no answer arrived; a failure
  // while receiving the body is the answer's `body_error`. Cancelling the
  // awaiting task throws operation_aborted out of the wait.
  asio::awaitable<Result<HttpResponse, TransportError>> send(const HttpRequest& request);

  // The same transfer, run to its end on the calling thread (never on one of
  // the runtime's threads).
  Result<HttpResponse, TransportError> perform(const HttpRequest& request, CancelFlag* cancel = nullptr);

  // How many connections this pool has opened so far (for tests and
  // benchmarks).
  std::uint64_t connections_opened() const noexcept { return connects_.load(std::memory_order_relaxed); }

  // Closing idle connections. Pooled connections idle for POOL_IDLE_SECS are
  // never reused; to close them on time, whoever ends a transfer calls
  // claim_idle_sweep() and, when it answers true, runs a sweep: wait, then
  // close_if_idle(), and wait again for as long as it says. The sweep is over
  // (and may be claimed again) when close_if_idle() answers none.
  bool claim_idle_sweep();
  // When no transfer is running and the last one ended POOL_IDLE_SECS ago or
  // earlier, closes every pooled connection (the pool starts afresh) and
  // answers none; while transfers run, or with nothing to close, none as well;
  // otherwise how much longer to wait.
  std::optional<std::chrono::steady_clock::duration> close_if_idle();

  struct Share;

 private:
  explicit HttpPool(std::shared_ptr<Share> share);
  std::mutex mu_;
  std::shared_ptr<Share> share_;  // under mu_; a running transfer holds its own reference
  int in_flight_ = 0;             // under mu_
  bool used_ = false;             // under mu_: connections may be pooled
  bool sweeping_ = false;         // under mu_
  std::chrono::steady_clock::time_point last_done_{};  // under mu_
  std::atomic<std::uint64_t> connects_{0};
};

// True when the value can be sent as a header value: no control character
// other than tab (so no line break), no DEL.
bool is_valid_header_value(std::string_view value) noexcept;

}  // namespace zorvic::client

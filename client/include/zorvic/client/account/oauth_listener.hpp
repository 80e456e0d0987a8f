// The loopback listener that receives Google's redirect at the end of a
// browser sign-in: "http://127.0.0.1:{port}/callback?state=...&code=...".
//
// It speaks just enough HTTP/1.1 for that: one GET request line per
// connection (read within 1 second, at most about 8 KiB), one answer with a
// fixed set of headers (written within 2 seconds), then the connection
// closes. Every connection has a handler task of its own, at most 128 at
// once; each ends within about three seconds whatever the peer does.
//
//   auto listener = RedirectListener::bind(executor);        // 127.0.0.1, a free port
//   auto outcome = co_await with_deadline(
//       RedirectListener::accept_callback(std::move(*listener), state, done_page), 300s);
//
// The listener closes (later connections are refused) as soon as
// accept_callback ends or is cancelled.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zorvic/result.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/runtime/channel.hpp"
#include "zorvic/runtime/net.hpp"
#include "zorvic/runtime/race.hpp"
#include "zorvic/runtime/semaphore.hpp"
#include "zorvic/secure.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {

// Why a browser sign-in brought no code.
struct RedirectError {
  enum class Kind : std::uint8_t {
    TimedOut,      // no redirect within the browser step's wait
    Provider,      // Google sent an error code (`provider_code`)
    NoCode,        // neither an error nor a non-empty code
    OtherAttempt,  // the state was missing or another attempt's
  };
  Kind kind = Kind::TimedOut;
  std::string provider_code;

  std::string to_string() const;
  friend bool operator==(const RedirectError&, const RedirectError&) = default;
};

// The host's Android package name, checked: two or more pieces separated by
// dots, each of A-Z, a-z, 0-9 and "_".
class AndroidPackage {
 public:
  static std::optional<AndroidPackage> parse(std::string_view text);
  const std::string& text() const noexcept { return text_; }

 private:
  explicit AndroidPackage(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Where the sign-in page sends the person back on hosts that name a package.
inline constexpr std::string_view RETURN_URL = "zorvic://oauth-return";

// The code, or why there is none.
using RedirectOutcome = Result<SecretString, RedirectError>;

namespace oauth_listener {

// The pages the browser is answered with (UTF-8 HTML).
extern const std::string_view FAILED_PAGE;     // 510 bytes
extern const std::string_view CANCELLED_PAGE;  // 533 bytes
extern const std::string_view NOT_FOUND_PAGE;  // 52 bytes

// "Signed in": with a package, a link and a script that return to the app.
std::string compose_done_page(const std::optional<AndroidPackage>& package);

// The decoded name/value pairs of a query, in order.
std::vector<url::FormPair> collect_query_pairs(std::string_view query);

// The first "state" must be `expected_state`; then the first "error" wins;
// then the first "code" when it is not empty.
RedirectOutcome parse_callback(const url::Url& url, std::string_view expected_state);

enum class ReadFailure : std::uint8_t { io, malformed };

// The target of the "GET /... " request line that `received` starts with (up to
// its CRLF); the header lines are not read. Malformed when there is no whole
// line, it is not UTF-8, not a GET, or its target does not start with "/".
Result<std::string, ReadFailure> request_target(std::string_view received);

// Reads until the end of the header (or about 8 KiB, or the peer's end of
// sending), then takes the request line's target.
asio::awaitable<Result<std::string, ReadFailure>> read_request(TcpStream& connection);

// Writes one answer: status line, Content-Type, Content-Length,
// Cache-Control: no-store, Connection: close, then the body.
asio::awaitable<Result<void, std::error_code>> write_page(TcpStream& connection, std::string_view status,
                                                          std::string_view body);

struct Shared {
  std::string expected_state;
  std::string done_page;
};

// One connection's handler task: reads, answers, hands an outcome over.
asio::awaitable<void> answer_one(TcpStream connection, std::shared_ptr<const Shared> shared,
                                 Channel<RedirectOutcome> sender, Semaphore::Permit permit);

}  // namespace oauth_listener

class RedirectListener {
 public:
  // Binds 127.0.0.1 on a port the system picks.
  static Result<RedirectListener, std::error_code> bind(const asio::any_io_executor& executor);
  std::uint16_t port() const noexcept { return listener_.port(); }

  // The first outcome a connection delivers. Never ends by itself: bound it
  // with a deadline. The listener closes when this ends or is cancelled.
  static asio::awaitable<RedirectOutcome> accept_callback(RedirectListener listener, std::string expected_state,
                                                          std::string done_page);

  // Handlers alive at once.
  static constexpr std::size_t kMaxHandlers = 128;

 private:
  explicit RedirectListener(TcpListener listener) : listener_(std::move(listener)) {}
  TcpListener listener_;
};

}  // namespace zorvic::client

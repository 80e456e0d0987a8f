/*
 * Waits on a loopback port for the browser redirect that ends a Google sign-in and turns it into a
 * single outcome. The listener is bound first and then handed to a loop that starts a separate
 * handler for each accepted connection. A handler reads one request, picks the page to show, sends
 * the outcome through a channel and then writes the page. The first outcome to reach the loop
 * closes the port and is returned. A redirect carrying another attempt's state gets a page but
 * never reaches the channel, so the loop goes on waiting.
 */
#include "zorvic/client/account/oauth_listener.hpp"

#include <chrono>

#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "zorvic_client::oauth_listener";

// Covers the whole request rather than each read, because the deadline is wrapped around
// read_request as one operation.
constexpr std::chrono::seconds kReadLimit{1};
constexpr std::chrono::seconds kWriteLimit{2};
// Without this pause an accept that keeps failing would make the loop spin.
constexpr std::chrono::milliseconds kAfterFailedAccept{50};
constexpr std::size_t kReadChunk = 1024;
// Tested after each append, so slightly more can be held: at exactly 8192 bytes the loop reads
// once more, and a full chunk of 1024 brings the total to 9216.
constexpr std::size_t kMaxRequestBytes = 8192;

#define ZORVIC_PAGE_STYLE                                                                                       \
  "body{font:16px/1.5 system-ui,sans-serif;margin:0;min-height:100vh;display:grid;place-items:center;"          \
  "background:#0f1115;color:#e7e9ee}main{text-align:center;padding:2rem}h1{font-size:1.25rem;margin:0 0 .5rem}" \
  "p{margin:0;opacity:.75}"
// The title must be a string literal, since the pieces are joined by literal concatenation. The
// style element is left open so a page can add its own rules, and each user has to close both it
// and the head.
#define ZORVIC_PAGE_HEAD(title)                                                             \
  "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" " \
  "content=\"width=device-width, initial-scale=1\"><title>" title "</title><style>" ZORVIC_PAGE_STYLE

// The main element stays open here: compose_done_page may put a return link in it before kPageTail
// closes it.
constexpr std::string_view kDoneHead = ZORVIC_PAGE_HEAD("Signed in") "a.back{color:#8ab4f8;display:inline-block;margin-top:1rem}"
    "</style></head><body><main><h1>Signed in</h1><p>You can close this tab and go back to zorvic.</p>";
constexpr std::string_view kPageTail = "</main></body></html>";

// The accepted connection and the permit it holds, or the accept's failure.
struct Accepted {
  Semaphore::Permit permit;
  Result<TcpStream, std::error_code> connection;
};

// The permit is taken before the accept, so once all permits are out no further connection is
// accepted until a handler gives one back. The listener is held by reference and must outlive this
// coroutine.
asio::awaitable<Accepted> next_connection(TcpListener& listener, Semaphore limit) {
  Semaphore::Permit permit = co_await limit.acquire();
  auto connection = co_await listener.accept();
  co_return Accepted{std::move(permit), std::move(connection)};
}

// Closes the channel when the listener stops listening, also on cancellation:
// waiting handlers then fail at once and drop (wipe) their outcome.
struct ClosesChannel {
  Channel<RedirectOutcome> channel;
  ~ClosesChannel() { channel.close(); }
};

}  // namespace

std::string RedirectError::to_string() const {
  switch (kind) {
    case Kind::TimedOut: return "the sign-in window was closed or took too long; try again";
    case Kind::Provider:
      // The provider's code is only compared, never shown. This one value means the user declined,
      // which deserves a calmer message than a real refusal.
      if (provider_code == "access_denied")
        return "Google sign-in was cancelled. Nothing was changed; try again whenever you are ready.";
      return "Google would not complete this sign-in. If it keeps happening, tell whoever runs this zorvic server.";
    case Kind::NoCode: return "Google sign-in did not finish. Please try again.";
    case Kind::OtherAttempt: return "that sign-in response did not match this attempt; start again";
  }
  return {};
}

// Accepts two or more non-empty pieces of ASCII letters, digits and underscores, joined by dots.
// "org.example" passes, while "org", "org..example" and ".org" do not. The narrow character set
// matters because compose_done_page puts the text unescaped into an attribute and a script, where
// a quote or semicolon would end the value early.
std::optional<AndroidPackage> AndroidPackage::parse(std::string_view text) {
  std::size_t pieces = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return std::nullopt;
    for (char c : piece) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return std::nullopt;
    }
    ++pieces;
    if (dot == std::string_view::npos) break;
    // After a trailing dot, start equals the text's length. The next piece is then empty and the
    // name is refused.
    start = dot + 1;
  }
  if (pieces < 2) return std::nullopt;
  return AndroidPackage(std::string(text));
}

namespace oauth_listener {

const std::string_view FAILED_PAGE = ZORVIC_PAGE_HEAD("Sign-in failed")
    "</style></head><body><main><h1>Sign-in failed</h1><p>Close this tab and try again from zorvic.</p></main></body></html>";
const std::string_view CANCELLED_PAGE = ZORVIC_PAGE_HEAD("Sign-in cancelled")
    "</style></head><body><main><h1>Sign-in cancelled</h1><p>Nothing was changed. Close this tab and go back to "
    "zorvic.</p></main></body></html>";
const std::string_view NOT_FOUND_PAGE = "<!doctype html><title>Not found</title><p>Not found.";

// Without a package the page is just the message. With one it also gets a link back to the app,
// plus a script that follows the link at once.
std::string compose_done_page(const std::optional<AndroidPackage>& package) {
  std::string page(kDoneHead);
  if (package) {
    const std::string_view ret = RETURN_URL;
    const std::size_t split = ret.find("://");
    if (split == std::string_view::npos) throw std::logic_error("the return URL is scheme://host");
    const std::string link = "intent://" + std::string(ret.substr(split + 3)) +
                             "#Intent;scheme=" + std::string(ret.substr(0, split)) + ";package=" + package->text() +
                             ";end";
    page +=
        "<a class=\"back\" href=\"" + link + "\">Return to zorvic</a><script>location.href=\"" + link + "\";</script>";
  }
  page += kPageTail;
  return page;
}

std::vector<url::FormPair> collect_query_pairs(std::string_view query) { return url::form_urlencoded_parse(query); }

// The state is checked before anything else, so neither an error nor a code from a different
// attempt can settle this one. After that an error takes precedence over a code.
RedirectOutcome parse_callback(const url::Url& url, std::string_view expected_state) {
  const std::vector<url::FormPair> pairs = collect_query_pairs(url.query().value_or(std::string_view()));
  // A URL without a query yields no pairs, and so ends as OtherAttempt. The vector has to stay
  // alive while the pointers returned by first are in use.
  auto first = [&](std::string_view name) -> const url::FormPair* {
    // The first pair of a repeated name wins, and later ones are ignored.
    for (const url::FormPair& p : pairs)
      if (p.name.view() == name) return &p;
    return nullptr;
  };
  const url::FormPair* state = first("state");
  if (!state || state->value.view() != expected_state) return Err(RedirectError{RedirectError::Kind::OtherAttempt, {}});
  if (const url::FormPair* error = first("error"))
    return Err(RedirectError{RedirectError::Kind::Provider, std::string(error->value.view())});
  const url::FormPair* code = first("code");
  // A "code=" with nothing after it counts as no code at all.
  if (!code || code->value.empty()) return Err(RedirectError{RedirectError::Kind::NoCode, {}});
  return SecretString(code->value.view());
}

// Takes the target out of the first line alone: "GET /callback?state=s&code=c HTTP/1.1" gives
// "/callback?state=s&code=c". Headers are not looked at.
Result<std::string, ReadFailure> request_target(std::string_view received) {
  const std::size_t end = received.find("\r\n");
  if (end == std::string_view::npos) return Err(ReadFailure::malformed);
  const std::string_view line = received.substr(0, end);
  if (!text::is_valid_utf8(line)) return Err(ReadFailure::malformed);
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos || line.substr(0, first_space) != "GET") return Err(ReadFailure::malformed);
  const std::string_view rest = line.substr(first_space + 1);
  // When no second space follows, find returns npos and the rest of the line is the target, so a
  // missing version is tolerated.
  const std::string_view target = rest.substr(0, rest.find(' '));
  // answer_one puts a host directly in front of this text. Without the leading slash, ".example"
  // would become part of the host name.
  if (target.empty() || target.front() != '/') return Err(ReadFailure::malformed);
  return std::string(target);
}

asio::awaitable<Result<std::string, ReadFailure>> read_request(TcpStream& connection) {
  SecretString gathered;  // the request line carries the code
  char chunk[kReadChunk];
  while (true) {
    auto got = co_await connection.read_some(std::span<char>(chunk, sizeof chunk));
    if (!got) co_return Err(ReadFailure::io);
    // The peer closing early is not an error in itself: what has arrived is still parsed, and a
    // complete first line is enough.
    if (*got == 0) break;
    gathered.append(std::string_view(chunk, *got));
    // Searches everything gathered so far, since the blank line may be split between two reads.
    if (gathered.size() >= 4 && gathered.view().find("\r\n\r\n") != std::string_view::npos) break;
    if (gathered.size() > kMaxRequestBytes) break;
  }
  // The buffer still holds the bytes of the last reads, which may include the code.
  wipe(chunk, sizeof chunk);
  co_return request_target(gathered.view());
}

asio::awaitable<Result<void, std::error_code>> write_page(TcpStream& connection, std::string_view status,
                                                          std::string_view body) {
  std::string answer;
  answer.reserve(160 + body.size());
  answer += "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(body.size());
  answer += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  answer += body;
  co_return co_await connection.write_all(answer);
}

// Runs detached from accept_callback and may outlast it, so it takes its arguments by value. Its
// share of the settings keeps done_page alive while page points into it.
asio::awaitable<void> answer_one(TcpStream connection, std::shared_ptr<const Shared> shared,
                                 Channel<RedirectOutcome> sender, Semaphore::Permit permit) {
  auto request = co_await with_deadline(read_request(connection), kReadLimit);
  // The outer result is empty when the deadline passed, the inner one when reading or parsing
  // failed. Either way the connection is closed without an answer.
  if (!request || !*request) {
    connection.close();
    co_return;
  }
  std::string_view status = "200 OK";
  std::string_view page;
  std::string target = std::move(**request);
  // The request holds only a path and query; the fixed prefix makes it a full URL that can be
  // parsed.
  auto address = url::Url::parse("http://127.0.0.1" + target);
  wipe(target.data(), target.size());
  if (!address || address->path() != "/callback") {
    status = "404 Not Found";
    page = NOT_FOUND_PAGE;
  } else {
    RedirectOutcome outcome = parse_callback(*address, shared->expected_state);
    if (!outcome && outcome.error().kind == RedirectError::Kind::OtherAttempt) {
      ZLOG_DEBUG(kTarget, "ignoring a sign-in redirect for a different attempt");
      page = FAILED_PAGE;
    } else {
      // The page is chosen before the send, because the outcome is moved away there.
      if (outcome) page = shared->done_page;
      else if (outcome.error().kind == RedirectError::Kind::Provider &&
               outcome.error().provider_code == "access_denied")
        page = CANCELLED_PAGE;
      else page = FAILED_PAGE;
      // Sending comes before writing the page, so a browser that is slow to read does not hold up
      // the sign-in.
      co_await sender.send(std::move(outcome));  // dropped (wiped) when the listener is gone
    }
  }
  co_await with_deadline(write_page(connection, status, page), kWriteLimit);
  connection.close();
  // Held until the connection is closed, so the handler limit also covers the time spent writing.
  permit.release();
}

}  // namespace oauth_listener

Result<RedirectListener, std::error_code> RedirectListener::bind(const asio::any_io_executor& executor) {
  // Port 0 lets the system choose a free port.
  auto listener = TcpListener::bind_loopback(executor, 0);
  if (!listener) return Err(listener.error());
  return RedirectListener(std::move(*listener));
}

// Owns the listener for as long as it runs. It sets no overall deadline, so a caller that wants
// one has to impose it from outside.
asio::awaitable<RedirectOutcome> RedirectListener::accept_callback(RedirectListener listener,
                                                                   std::string expected_state, std::string done_page) {
  auto shared = std::make_shared<const oauth_listener::Shared>(
      oauth_listener::Shared{std::move(expected_state), std::move(done_page)});
  ClosesChannel outcomes{Channel<RedirectOutcome>(1)};
  Semaphore limit(kMaxHandlers);
  while (true) {
    // Waits for an outcome and a new connection together: index 0 is an outcome from an earlier
    // handler, index 1 the result of an accept.
    auto next = co_await race(outcomes.channel.receive(), next_connection(listener.listener_, limit));
    if (next.index() == 0) {
      auto& outcome = std::get<0>(next);
      if (!outcome) continue;
      listener.listener_.close();
      co_return std::move(*outcome);
    }
    Accepted& accepted = std::get<1>(next);
    if (!accepted.connection) {
      ZLOG_DEBUG(kTarget, "ignoring a failed accept on the sign-in listener",
                 {{"error", accepted.connection.error().message()}});
      co_await sleep_for(kAfterFailedAccept);
      continue;
    }
    // Spawned rather than awaited, so a connection that sends nothing cannot keep the real
    // redirect waiting.
    Runtime::current()->spawn(oauth_listener::answer_one(std::move(*accepted.connection), shared, outcomes.channel,
                                                         std::move(accepted.permit)));
  }
}

}  // namespace zorvic::client

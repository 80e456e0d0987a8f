/*
 * Sends requests to one server and turns each outcome into an answer or a ClientError.
 * api_exchange adds the /api prefix and judges the status, while exchange below it does the
 * sending and repeats failed connects. Copies of a client share one HttpPool, whose idle
 * connections are closed by a background sweep started after a send. A change that may have
 * reached the server without a confirmed answer is reported as Unconfirmed, which is why the path
 * of a request matters for its errors.
 */
#include "zorvic/client/net/api_client.hpp"

#include "zorvic/client/net/error_body.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {

using namespace std::chrono_literals;

// One delay means at most one retry, 250 ms after the first failure, and only if that wait still
// ends within 2000 ms of the start.
const RetryPolicy DEFAULT_RETRY_POLICY{{250ms}, 2000ms};

namespace {

// Closes the pool's connections once they have been idle for POOL_IDLE_SECS.
// Holds the pool only while it looks: a dropped pool ends the sweep.
asio::awaitable<void> idle_sweep(std::weak_ptr<HttpPool> weak) {
  std::chrono::steady_clock::duration wait = std::chrono::seconds(POOL_IDLE_SECS);
  for (;;) {
    co_await sleep_for(wait);
    auto pool = weak.lock();
    if (!pool) co_return;
    auto more = pool->close_if_idle();
    // close_if_idle has given up the sweep claim here, so the next send can start a new sweep.
    if (!more) co_return;
    wait = *more;
  }
}

void schedule_idle_sweep(const std::shared_ptr<HttpPool>& pool) {
  Runtime* rt = Runtime::current();
  // The runtime is tested first: a claim taken with no runtime to run the sweep would never be
  // given back, and the pool would get no sweep at all. The claim keeps it to one sweep per pool.
  if (!rt || !pool->claim_idle_sweep()) return;
  rt->spawn(idle_sweep(pool));
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_delay(const RetryPolicy& policy, std::size_t retries_done,
                                                     MonoTime start, MonoTime now) {
  if (retries_done >= policy.delays.size()) return std::nullopt;
  const auto delay = policy.delays[retries_done];
  const auto elapsed = now > start ? now - start : MonoTime::duration::zero();
  // The coming wait counts towards the budget, and landing exactly on it is allowed. With 250 ms
  // and 2000 ms, a failure after 1750 ms is retried and one after 1751 ms is not.
  if (elapsed + delay > policy.budget) return std::nullopt;
  return delay;
}

std::string urlencode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 0x7F. A space becomes
  // %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string_view method_name(Method m) noexcept {
  switch (m) {
    case Method::get: return "GET";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::delete_: return "DELETE";
  }
  return "GET";
}

Result<ApiClient, ClientError> ApiClient::create(std::string_view address, ApiClientOptions options) {
  // Parsed only as a test; the address is kept exactly as given.
  auto parsed = url::Url::parse(address);
  if (!parsed) return Err(ClientError::invalid_url(std::string(url::message(parsed.error()))));
  auto pool = HttpPool::create();
  if (!pool) return Err(ClientError::unreachable(describe_transport_error(pool.error())));
  ApiClient c;
  c.base_ = std::string(address);
  c.http_ = std::move(*pool);
  c.clock_ = options.clock ? std::move(options.clock) : system_clock();
  c.request_timeout_ = options.request_timeout;
  return c;
}

// The client is taken by value, so a caller's own copy keeps its token; both go on sharing the
// pool.
ApiClient ApiClient::with_token(ApiClient client, std::string_view token) {
  client.token_.emplace(token);
  return client;
}

// Goes through create to get a new pool, so no connection of the old client is reused. Address,
// clock, timeout and token carry over.
Result<ApiClient, ClientError> ApiClient::reconnect(const ApiClient& client) {
  auto fresh = create(client.base_, ApiClientOptions{client.clock_, client.request_timeout_});
  if (!fresh) return fresh;
  fresh->token_ = client.token_;
  return fresh;
}

ApiClient ApiClient::without_token() const {
  ApiClient copy = *this;
  copy.token_.reset();
  return copy;
}

asio::awaitable<Result<HttpResponse, ClientError>> ApiClient::exchange(Method method, std::string url,
                                                                       std::optional<std::string_view> json_body,
                                                                       std::optional<std::chrono::milliseconds> timeout,
                                                                       std::function<bool(std::uint16_t)> read_body,
                                                                       bool own_connection) const {
  // Copies keep the pool and the clock alive while the request runs.
  const auto pool = http_;
  const auto clock = clock_;
  // rq.bearer_token is only a view, so this copy has to outlive every send in the loop.
  const std::optional<SecretString> token = token_;
  HttpRequest rq;
  rq.method = method_name(method);
  rq.url = url;
  if (token) rq.bearer_token = token->view();
  rq.json_body = json_body;
  // Without a value from either place, HttpPool::send falls back to REQUEST_TIMEOUT_SECS. The
  // limit there is on time without data moving, not on the whole request.
  rq.timeout = timeout ? timeout : request_timeout_;
  rq.read_body = std::move(read_body);
  rq.own_connection = own_connection;

  const RetryPolicy& policy = DEFAULT_RETRY_POLICY;
  const MonoTime start = clock->mono_now();
  std::size_t retries = 0;
  for (;;) {
    // No thread waits for the answer: the transfer is driven by this task's
    // socket and timer waits. Cancelling the task stops it and drops its
    // connection.
    auto result = co_await pool->send(rq);
    schedule_idle_sweep(pool);
    if (result) co_return std::move(*result);
    TransportError failure = std::move(result).error();
    // Only a failed connect is repeated, because after any other failure the server may already
    // have acted. The sent flag goes along so that api_exchange can tell whether that is possible.
    if (!failure.connect) co_return Err(ClientError::unreachable(describe_transport_error(failure), failure.sent));
    auto delay = retry_delay(policy, retries, start, clock->mono_now());
    if (!delay) co_return Err(ClientError::unreachable(describe_transport_error(failure)));
    ++retries;
    co_await sleep_for(*delay);
  }
}

asio::awaitable<Result<HttpResponse, ClientError>> ApiClient::api_exchange(
    Method method, std::string_view path, std::optional<std::string_view> json_body,
    std::optional<std::chrono::milliseconds> timeout) const {
  // Read once before the wait, so that the choice to skip a body and the later reading of the
  // status agree.
  const bool had_token = has_token();
  // The body of a redirect, or of a 401 to a request with a token, is never read.
  auto read_body = [had_token](std::uint16_t status) {
    if (status >= 300 && status <= 399) return false;
    if (status == 401 && had_token) return false;
    return true;
  };
  std::string url = base_ + "/api" + std::string(path);
  auto answer = co_await exchange(method, std::move(url), json_body, timeout, std::move(read_body));
  if (!answer) {
    // A change that went out and was never answered may have been made.
    if (answer.error().kind() == ClientError::Kind::Unreachable && answer.error().sent() &&
        changes_what_the_server_holds(method, path))
      co_return Err(ClientError::unconfirmed(answer.error().text()));
    co_return answer;
  }
  // A 2xx answer passes even if its body broke off, so callers must look at body_error before they
  // use the body.
  if (answer->status < 200 || answer->status > 299) co_return Err(error_for_status(*answer, had_token));
  co_return answer;
}

// Tells whether a lost answer leaves a change in doubt. Anything but a GET counts as a change
// unless its whole path is listed, so a new endpoint is treated as a change by default. DELETE
// /sessions is listed and gives false; PUT /projects/7 gives true.
bool changes_what_the_server_holds(Method method, std::string_view path) noexcept {
  if (method == Method::get) return false;
  static constexpr std::string_view kSteps[] = {"/login",          "/register",       "/logout",
                                                "/sessions",       "/password",       "/oauth/start",
                                                "/oauth/callback", "/oauth/register", "/devices/challenge",
                                                "/devices",        "/telemetry",      "/project-icons"};
  for (std::string_view step : kSteps)
    if (path == step) return false;
  return true;
}

ClientError error_for_status(const HttpResponse& r, bool had_token) {
  // The redirect and the expired session come first because api_exchange does not read their
  // bodies; the status and headers are enough for them.
  if (auto redirect = redirected_to(r.status, r.headers)) return ClientError::bad_response(std::move(*redirect));
  if (r.status == 401 && had_token) return ClientError::session_expired();
  std::optional<std::uint64_t> wait;
  // A Retry-After given as a date does not parse and leaves wait empty. Only the 429 case passes
  // it on.
  if (const std::string* retry_after = r.header("Retry-After")) wait = parse_retry_after(*retry_after);
  std::optional<std::string> message;
  if (!r.body_error) message = detail::read_error_body(r.body.span());
  if (!message) message = "server returned " + status_text(r.status);
  switch (r.status) {
    case 401: return ClientError::unauthenticated(std::move(*message));
    case 403: return ClientError::forbidden(std::move(*message));
    case 404: return ClientError::not_found(std::move(*message));
    case 409: return ClientError::conflict(std::move(*message));
    case 429: return ClientError::throttled(wait, std::move(*message));
    default: return ClientError::bad_response(std::move(*message));
  }
}

ClientError body_not_received(const TransportError& error, Method method, std::string_view path) {
  // The server had already answered, so a change was probably made, but its result is lost; a read
  // can simply be reported as a bad response.
  if (changes_what_the_server_holds(method, path)) return ClientError::unconfirmed("bad response: " + error.message);
  return ClientError::bad_response("bad response: " + error.message);
}

ClientError body_not_decoded() { return ClientError::bad_response("bad response: error decoding response body"); }

// json_body is a view, so its text must stay alive until this task has finished, while path is
// owned by the task.
ApiTask<void> ApiClient::send_empty(Method method, std::string path, std::optional<std::string_view> json_body,
                                    std::optional<std::chrono::milliseconds> timeout) const {
  auto answer = co_await api_exchange(method, path, json_body, timeout);
  if (!answer) co_return Err(std::move(answer).error());
  const HttpResponse& r = *answer;
  // A 204 has no body to check. Any other success must also have arrived whole and pass
  // is_null_body.
  if (r.status == 204) co_return Ok();
  if (r.body_error) co_return Err(body_not_received(*r.body_error, method, path));
  if (!detail::is_null_body(r.body.span())) co_return Err(body_not_decoded());
  co_return Ok();
}

ApiTask<void> ApiClient::request_empty(Method method, std::string path) const {
  co_return co_await send_empty(method, std::move(path), std::nullopt, std::nullopt);
}

}  // namespace zorvic::client

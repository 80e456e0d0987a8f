// ApiClient: the client's handle on one vault server, and the one request path
// every request of the server's API goes through.
//
//   auto client = client::ApiClient::create("https://vault.example.com");
//   if (!client) return CommandError::from_client_error(std::move(client).error());
//   auto secrets = co_await client->list_secrets();            // on the runtime
//   if (!secrets) return CommandError::from_client_error(std::move(secrets).error());
//
// An ApiClient is immutable and cheap to copy: copies share one connection pool
// (closed when the last copy is dropped). A new token or a fresh pool means a
// new ApiClient (`with_token`, `reconnect`). Requests are awaitables of the
// asynchronous runtime; the transfer is driven by the awaiting task's socket
// and timer waits, so no thread (worker or blocking) waits for the network.
// Cancelling the awaiting operation abandons the request and its connection.
//
// A request's awaitable refers to the ApiClient it was made from: await it
// while that client lives (`co_await api(state)->list_secrets()` is fine, the
// temporary lasts to the end of the expression); keep the client in a named
// local when the awaitable is stored and awaited later, as with join_results.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/client/net/client_error.hpp"
#include "zorvic/client/net/transport.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// When a request whose connection could not be established is tried again:
// after each delay in turn, as long as the retry starts within `budget` of the
// first attempt.
struct RetryPolicy {
  std::vector<std::chrono::milliseconds> delays;
  std::chrono::milliseconds budget;
};

// One retry after 250 ms, within 2 s of the first attempt.
extern const RetryPolicy DEFAULT_RETRY_POLICY;

// The wait before the next attempt after `retries_done` retries, or none when
// the request gives up: no delay left, or the time since `start` (zero if the
// clock reads earlier) plus the delay exceeds the budget.
std::optional<std::chrono::milliseconds> retry_delay(const RetryPolicy& policy, std::size_t retries_done,
                                                     MonoTime start, MonoTime now);

// Percent-encodes a query value: every byte but A-Z a-z 0-9 - . _ ~ becomes
// "%" and two upper-case hexadecimal digits.
std::string urlencode(std::string_view text);

enum class Method : std::uint8_t { get, post, put, delete_ };
std::string_view method_name(Method m) noexcept;

template <class T>
using ApiResult = Result<T, ClientError>;
template <class T>
using ApiTask = asio::awaitable<ApiResult<T>>;

// Seams for tests: the clock the retry rule reads (the rule itself is always
// DEFAULT_RETRY_POLICY), and the time-out of requests that name none.
struct ApiClientOptions {
  std::shared_ptr<const Clock> clock;  // none: the system clocks
  std::optional<std::chrono::milliseconds> request_timeout;  // none: REQUEST_TIMEOUT_SECS
};

// Whether a request changes what the server holds for the person, so that an
// answer lost after it went out leaves the change unconfirmed (Unconfirmed)
// rather than not made (Unreachable): every request but GET, except the steps
// of signing in and out (log-in, registration, Google's steps, the device's
// challenge and registration, log-out, signing out the other devices and the
// passphrase change, each of which handles a lost answer itself), the usage
// reports and the fetch of project pictures (a POST that only reads).
bool changes_what_the_server_holds(Method method, std::string_view path) noexcept;

class ApiClient {
 public:
  // ApiClient::new: a client without a token for the address, which must parse
  // as an absolute URL (InvalidUrl otherwise) and is kept exactly as given.
  static Result<ApiClient, ClientError> create(std::string_view address, ApiClientOptions options = {});
  // The same client (same pool, same base) holding a copy of `token`.
  static ApiClient with_token(ApiClient client, std::string_view token);
  // A client for the same base with a fresh, empty pool, the same token,
  // clock and time-out.
  static Result<ApiClient, ClientError> reconnect(const ApiClient& client);

  const std::string& base() const noexcept { return base_; }
  bool has_token() const noexcept { return token_.has_value(); }
  std::optional<std::string_view> token() const noexcept {
    return token_ ? std::optional<std::string_view>(token_->view()) : std::nullopt;
  }
  // A copy that carries no token (the usage-report upload sends with one).
  ApiClient without_token() const;
  // True when both are copies sharing one connection pool.
  bool shares_pool_with(const ApiClient& other) const noexcept { return http_ == other.http_; }
  // The pool's count of opened connections (tests and benchmarks).
  std::uint64_t connections_opened() const noexcept { return http_->connections_opened(); }

  // The request path, answer type R: `base` + "/api" + `path`, the token when
  // held, `json_body` as the body, `timeout` in place of the 20 seconds. The
  // decoders read a 2xx body (decode_body) and the text "null" of a 204
  // (decode_null); each returns Result<R, E> with E offering to_string().
  template <class R, class DecodeBody, class DecodeNull>
  ApiTask<R> send(Method method, std::string path, std::optional<std::string_view> json_body,
                  std::optional<std::chrono::milliseconds> timeout, DecodeBody decode_body,
                  DecodeNull decode_null) const;

  // A request whose answer carries no record: 204, or a 2xx body that is null.
  ApiTask<void> send_empty(Method method, std::string path, std::optional<std::string_view> json_body,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // send_empty without a body and without a time-out of its own.
  ApiTask<void> request_empty(Method method, std::string path) const;

  // ---- account endpoints (each one request; failures as the request path gives) ----
  // Request records are taken by value: a request is awaited later than it is
  // made, so it keeps its own copy.
  ApiTask<api::SessionResponse> register_account(api::RegisterRequest body) const;  // POST /register
  ApiTask<api::SessionResponse> login(api::LoginRequest body) const;                 // POST /login
  // POST /password, under a time-out of 180 seconds instead of 20.
  ApiTask<api::SessionResponse> change_password(api::PasswordChange body) const;
  ApiTask<void> change_server_address(api::ServerAddressChange body) const;  // POST /account/server-address
  ApiTask<void> logout() const;                                                      // POST /logout
  ApiTask<api::SessionResponse> sign_out_other_devices() const;                      // DELETE /sessions
  ApiTask<api::DeviceChallenge> device_challenge() const;                            // POST /devices/challenge
  ApiTask<api::RegisteredDevice> register_device(api::DeviceRegistration body) const;  // POST /devices
  ApiTask<api::Capabilities> capabilities() const;                                            // GET /capabilities
  ApiTask<api::OAuthStartResponse> oauth_start(api::OAuthStartRequest body) const;     // POST /oauth/start
  ApiTask<api::OAuthCallbackResponse> oauth_callback(api::OAuthCallbackRequest body) const;
  ApiTask<api::SessionResponse> oauth_register(api::OAuthRegisterRequest body) const;
  ApiTask<api::UserProfile> oauth_link(api::OAuthLinkRequest body) const;
  ApiTask<api::SessionResponse> oauth_unlink(api::OAuthUnlinkRequest body) const;
  // POST /telemetry with the usage-report batch as its body, never with a
  // token (sent on a copy of this client without one).
  template <class Batch>
  ApiTask<void> send_telemetry(Batch batch) const;
  ApiTask<api::UserProfile> me() const;  // GET /me

  // ---- vault endpoints ----
  // GET /users/lookup?email=...&fingerprint=... (both values urlencoded)
  ApiTask<api::PublicUser> lookup_user(std::string email, std::string fingerprint) const;
  ApiTask<std::vector<api::ProjectView>> list_projects() const;                              // GET /projects
  ApiTask<api::Created> create_project(api::ProjectName body) const;                  // POST /projects
  ApiTask<void> rename_project(std::int64_t id, api::ProjectName body) const;         // PUT /projects/{id}
  ApiTask<void> delete_project(std::int64_t id) const;                                       // DELETE /projects/{id}
  ApiTask<api::ProjectIconSet> set_project_icon(std::int64_t id, api::IconUpload body) const;
  ApiTask<void> clear_project_icon(std::int64_t id) const;                          // DELETE /projects/{id}/icon
  ApiTask<std::vector<api::ProjectIcon>> project_icons(api::IconRequest body) const;  // POST /project-icons
  ApiTask<void> move_secret(std::int64_t id, api::SecretMove body) const;     // PUT /secrets/{id}/project
  // POST /secrets/{id}/access/{user_id}/project
  ApiTask<void> set_member_project(std::int64_t id, std::int64_t user_id, api::MemberProjectChange body) const;
  ApiTask<std::vector<api::SecretView>> list_secrets() const;      // GET /secrets
  ApiTask<std::vector<api::SecretKeyView>> secret_keys() const;    // GET /secrets/keys
  ApiTask<api::SecretView> get_secret(std::int64_t id) const;      // GET /secrets/{id}
  ApiTask<api::Created> create_secret(api::NewSecret body) const;                  // POST /secrets
  ApiTask<void> update_secret(std::int64_t id, api::SecretUpdate body) const;      // PUT /secrets/{id}
  ApiTask<void> delete_secret(std::int64_t id) const;                                     // DELETE /secrets/{id}
  ApiTask<api::AccessView> get_access(std::int64_t id) const;                             // GET /secrets/{id}/access
  // POST /secrets/{id}/access/{user_id}/revoke
  ApiTask<api::RevokeAccessResponse> revoke_access(std::int64_t id, std::int64_t user_id,
                                                   api::AccessRevocation body) const;
  ApiTask<api::Created> invite(std::int64_t id, api::InviteRequest body) const;  // POST /secrets/{id}/invites
  ApiTask<void> cancel_invite(std::int64_t id,
                              std::int64_t invite_id) const;  // DELETE /secrets/{id}/invites/{invite_id}
  ApiTask<std::vector<api::InviteView>> list_invites() const;                  // GET /invites
  ApiTask<void> accept_invite(std::int64_t id) const;                          // POST /invites/{id}/accept
  ApiTask<void> decline_invite(std::int64_t id) const;                         // POST /invites/{id}/decline
  // GET /secrets/{id} and GET /secrets/{id}/access side by side within the
  // calling task: the first failure ends the pair at once (the other request
  // is abandoned); both answers come after the slower one.
  ApiTask<std::pair<api::SecretView, api::AccessView>> revoke_access_fetch_both(std::int64_t id) const;

  // One exchange under the retry rule, at `url` (the address is used as given).
  // `read_body` decides from the status whether the body is read. Fails with
  // Unreachable when no answer arrived. `own_connection`: see HttpRequest.
  asio::awaitable<Result<HttpResponse, ClientError>> exchange(Method method, std::string url,
                                                              std::optional<std::string_view> json_body,
                                                              std::optional<std::chrono::milliseconds> timeout,
                                                              std::function<bool(std::uint16_t)> read_body,
                                                              bool own_connection = false) const;

 private:
  ApiClient() = default;
  // send() with the record decoders of R (a record) or of a list of R.
  template <class R>
  ApiTask<R> record(Method method, std::string path, std::optional<std::string_view> body = std::nullopt,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
    co_return co_await send<R>(
        method, std::move(path), body, timeout, [](std::span<const std::uint8_t> b) { return json::decode_body<R>(b); },
        [](std::string_view t) { return json::decode_body_null<R>(t); });
  }
  template <class R>
  ApiTask<std::vector<R>> list(Method method, std::string path,
                               std::optional<std::string_view> body = std::nullopt) const {
    co_return co_await send<std::vector<R>>(
        method, std::move(path), body, std::nullopt,
        [](std::span<const std::uint8_t> b) { return json::decode_list<R>(b); },
        [](std::string_view t) { return json::decode_list_null<R>(t); });
  }

  // The same with a request record, written as the body in the request's own frame.
  template <class R, class Body>
  ApiTask<R> record_with(Method method, std::string path, Body body,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
    const SecretString text = json::to_secret_string(body);
    co_return co_await record<R>(method, std::move(path), text.view(), timeout);
  }
  template <class R, class Body>
  ApiTask<std::vector<R>> list_with(Method method, std::string path, Body body) const {
    const SecretString text = json::to_secret_string(body);
    co_return co_await list<R>(method, std::move(path), text.view());
  }
  template <class Body>
  ApiTask<void> empty_with(Method method, std::string path, Body body) const {
    const SecretString text = json::to_secret_string(body);
    co_return co_await send_empty(method, std::move(path), text.view());
  }

  // exchange() at `base` + "/api" + `path`: the 2xx answer, or the failure
  // (no answer, or error_for_status of another status).
  asio::awaitable<Result<HttpResponse, ClientError>> api_exchange(
      Method method, std::string_view path, std::optional<std::string_view> json_body,
      std::optional<std::chrono::milliseconds> timeout) const;

  std::string base_;
  std::optional<SecretString> token_;
  std::shared_ptr<HttpPool> http_;
  std::shared_ptr<const Clock> clock_;
  std::optional<std::chrono::milliseconds> request_timeout_;
};

// The failure for an answer whose status is not 2xx: the redirect text for
// 3xx, SessionExpired for 401 when the request carried a token, otherwise the
// kind of the status with the server's ErrorBody text or "server returned "
// and the status text.
ClientError error_for_status(const HttpResponse& response, bool had_token);

// The failure for a 2xx body that could not be received (Unconfirmed for a
// request that changes what the server holds: it answered, so it made the
// change, but what it answered is lost).
ClientError body_not_received(const TransportError& error, Method method, std::string_view path);

// "bad response: error decoding response body"
ClientError body_not_decoded();

template <class R, class DecodeBody, class DecodeNull>
ApiTask<R> ApiClient::send(Method method, std::string path, std::optional<std::string_view> json_body,
                           std::optional<std::chrono::milliseconds> timeout, DecodeBody decode_body,
                           DecodeNull decode_null) const {
  auto answer = co_await api_exchange(method, path, json_body, timeout);
  if (!answer) co_return Err(std::move(answer).error());
  const HttpResponse& r = *answer;
  if (r.status == 204) {
    auto value = decode_null(std::string_view("null"));
    if (!value) co_return Err(ClientError::bad_response(value.error().to_string()));
    co_return std::move(*value);
  }
  if (r.body_error) co_return Err(body_not_received(*r.body_error, method, path));
  auto value = decode_body(r.body.span());
  if (!value) co_return Err(body_not_decoded());
  co_return std::move(*value);
}

template <class Batch>
ApiTask<void> ApiClient::send_telemetry(Batch batch) const {
  const ApiClient anonymous = without_token();
  co_return co_await anonymous.empty_with(Method::post, "/telemetry", std::move(batch));
}

}  // namespace zorvic::client

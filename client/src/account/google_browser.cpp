/*
 * Takes a Google sign-in through the system browser and back. authorize_with_google binds a local
 * listener, asks the server for the sign-in values, composes Google's address from them, opens it
 * and waits for the redirect that carries the code. Meanwhile it keeps two pieces of shared state
 * for the app's locking: a count of sign-ins in flight and the time of the browser trip. The trip
 * is stamped before the browser opens and taken back if opening fails or if the return is settled
 * without the app having gone to the background.
 */
#include "zorvic/client/account/google_browser.hpp"

#include <array>
#include <utility>

#include "zorvic/checks/values.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"
#include "zorvic/url.hpp"

namespace zorvic::client {
namespace {

CommandError oauth_error(std::string message) { return CommandError::with_code(ErrorCode::oauth, std::move(message)); }

std::string_view problem_text(api::OpaqueValueError e) {
  switch (e) {
    case api::OpaqueValueError::Empty: return "empty";
    case api::OpaqueValueError::BadCharacter:
      return "spelled with characters this protocol does not allow there \u2014 letters, digits, and the four "
             "marks - . _ ~ are the whole set";
    case api::OpaqueValueError::TooLong: return "longer than the 512 characters this protocol allows";
  }
  return {};
}

// Raised for as long as one browser step runs: the blur lock waits meanwhile.
class InFlight {
 public:
  // A count and not a flag, because sign-ins can overlap: with two running it stands at 2, and the
  // first to finish leaves 1.
  explicit InFlight(AppState& state) : state_(state) { state_.sign_ins_in_flight.fetch_add(1); }
  ~InFlight() { state_.sign_ins_in_flight.fetch_sub(1); }
  // A copy would lower the count a second time when destroyed, without having raised it.
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  AppState& state_;
};

}  // namespace

namespace authorization_url {

Result<std::string, CommandError> compose(const api::OAuthStartResponse& start, std::string_view redirect_uri) {
  // These four values come from the server, so each is checked before it goes into an address. The
  // first bad one stops the sign-in, and its name appears in the error.
  const std::array<std::pair<std::string_view, std::string_view>, 4> checked = {{
      {"client_id", start.client_id},
      {"state", start.state},
      {"nonce", start.nonce},
      {"code_challenge", start.code_challenge},
  }};
  for (const auto& [name, value] : checked) {
    if (auto fit = api::check_opaque_oauth_value(value); !fit) {
      return Err(oauth_error("this server sent a sign-in " + std::string(name) + " that is " +
                             std::string(problem_text(fit.error())) +
                             ". Nothing was opened. Do not trust this server with your Google password."));
    }
  }
  auto endpoint = url::Url::parse(kGoogleAuthorizationEndpoint);
  if (!endpoint)
    return Err(oauth_error("could not build the sign-in address: " + std::string(url::message(endpoint.error()))));
  const std::array<std::pair<std::string_view, std::string_view>, 9> query = {{
      {"client_id", start.client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", "openid email"},
      {"state", start.state},
      {"nonce", start.nonce},
      {"code_challenge", start.code_challenge},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
  }};
  // The serializer escapes the values, so the scope "openid email" is written as "openid+email".
  endpoint->set_query(url::form_urlencoded_serialize(query));
  return std::string(endpoint->href());
}

}  // namespace authorization_url

Result<void, std::string> send_to_browser(AppState& state, std::string_view url) {
  bool unlocked = false;
  {
    // The session lock is released at the end of this scope, so it is not held while the trip is
    // stamped or the browser opened.
    auto session = state.session.lock();
    unlocked = !session.poisoned() && session->has_value() && (*session)->unlocked();
  }
  if (unlocked) {
    // The stamp must be in place before the browser opens, because the app can lose the foreground
    // as soon as it does. With no unlocked vault there is nothing to stamp for.
    auto trip = state.browser_trip_at.lock();
    if (!trip.poisoned()) *trip = state.clock->stamp();
  }
  auto opened = state.platform->open_url(url);
  if (!opened) {
    // The browser did not open, so there is no trip and the stamp must not stay behind.
    auto trip = state.browser_trip_at.lock();
    if (!trip.poisoned()) trip->reset();
  }
  return opened;
}

std::optional<AndroidPackage> return_to_app(const Platform& platform) {
  auto name = platform.android_package();
  // Having no package and having an unusable one both give nullopt. The sign-in goes on either
  // way, and only the page's way back to the app is missing.
  if (!name) return std::nullopt;
  auto package = AndroidPackage::parse(*name);
  if (!package)
    ZLOG_WARN("zorvic_client",
              "the platform's Android package is not a package name; the sign-in page will not return to the app");
  return package;
}

void settle_owed_return(AppState& state) {
  if (!state.platform->owes_return()) return;
  {
    auto away = state.backgrounded_at.lock();
    // The app is still marked as being in the background, so the trip is not over and its stamp
    // stays. Only when that mark is absent does the code below drop it.
    if (!away.poisoned() && away->has_value()) return;
  }
  auto trip = state.browser_trip_at.lock();
  if (!trip.poisoned()) trip->reset();
}

CommandError google_browser_step_failed(const RedirectError& error) {
  // Only an error reported by the provider is logged. Its code comes from outside, so at most 64
  // characters of it are written.
  if (error.kind == RedirectError::Kind::Provider)
    ZLOG_WARN("zorvic_client", "Google ended a sign-in without a code",
              {{"code", truncate_chars(error.provider_code, 64)}});
  return oauth_error(error.to_string());
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  // Moves on by whole code points, so the cut does not fall inside one: "aéb" with n = 2 advances
  // 1 + 2 bytes and returns "aé". A text shorter than n comes back whole.
  for (std::size_t taken = 0; taken < n && at < text.size(); ++taken) at += text::decode_utf8_at(text, at).length;
  return std::string(text.substr(0, at));
}

asio::awaitable<Result<GoogleAuthorization, CommandError>> authorize_with_google(
    AppState& state, ApiClient api, api::OAuthPurpose purpose, std::chrono::steady_clock::duration wait) {
  // Lives in the coroutine's frame, so the count stays raised across the waits and drops on every
  // way out, errors included.
  InFlight in_flight(state);
  const std::optional<AndroidPackage> package = return_to_app(*state.platform);
  // The listener has to be bound first, because its port is part of the redirect address that the
  // server and Google are given.
  auto listener = RedirectListener::bind(Runtime::current()->executor());
  if (!listener) {
    ZLOG_WARN("zorvic_client", "could not bind the sign-in listener", {{"error", listener.error().message()}});
    co_return Err(oauth_error("could not start Google sign-in on this device; try again"));
  }
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  std::string done_page = oauth_listener::compose_done_page(package);

  api::OAuthStartRequest start_request{redirect_uri, purpose};
  auto start = co_await api.oauth_start(std::move(start_request));
  if (!start) co_return Err(CommandError::from_client_error(std::move(start).error()));
  auto address = authorization_url::compose(*start, redirect_uri);
  if (!address) co_return Err(std::move(address).error());
  if (auto opened = send_to_browser(state, *address); !opened) {
    ZLOG_WARN("zorvic_client", "could not open the browser for a Google sign-in");
    co_return Err(oauth_error("could not open your browser for Google sign-in; try again"));
  }

  // The result has two layers: the outer one is empty when the deadline passed, the inner one
  // holds the listener's code or error. The listener is given the state value that this sign-in
  // started with.
  auto waited = co_await with_deadline(
      RedirectListener::accept_callback(std::move(*listener), start->state, std::move(done_page)), wait);
  // Runs before the result is looked at, so that a timeout or a refusal settles the trip just as a
  // success does.
  settle_owed_return(state);
  if (!waited) co_return Err(google_browser_step_failed(RedirectError{RedirectError::Kind::TimedOut, {}}));
  if (!*waited) co_return Err(google_browser_step_failed(waited->error()));
  // The caller gets a reconnected client along with the code, and uses it for the request that
  // redeems the code. If reconnecting fails, the code is dropped and the sign-in has to start
  // again.
  auto fresh = ApiClient::reconnect(api);
  if (!fresh) co_return Err(CommandError::from_client_error(std::move(fresh).error()));
  co_return GoogleAuthorization{std::move(*fresh), start->state, std::move(start->app_secret), std::move(**waited)};
}

}  // namespace zorvic::client

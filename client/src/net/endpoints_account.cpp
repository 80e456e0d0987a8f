// The account endpoints: one request each through the request path.
#include "zorvic/client/net/api_client.hpp"

namespace zorvic::client {

using namespace std::chrono_literals;

// This path must match its entry in changes_what_the_server_holds letter for letter; spelled
// differently, the request would count as a change.
ApiTask<api::SessionResponse> ApiClient::register_account(api::RegisterRequest body) const {
  return record_with<api::SessionResponse>(Method::post, "/register", std::move(body));
}

ApiTask<api::SessionResponse> ApiClient::login(api::LoginRequest body) const {
  return record_with<api::SessionResponse>(Method::post, "/login", std::move(body));
}

ApiTask<api::SessionResponse> ApiClient::change_password(api::PasswordChange body) const {
  // Gives this request 180 seconds in place of the client's usual limit. The transport restarts
  // that count whenever data moves.
  return record_with<api::SessionResponse>(Method::post, "/password", std::move(body), 180s);
}

ApiTask<void> ApiClient::change_server_address(api::ServerAddressChange body) const {
  // This path is not among the listed steps, so a request that went out without an answer counts
  // as a change in doubt.
  return empty_with(Method::post, "/account/server-address", std::move(body));
}

// Leaves token_ in place, as the method is const; without_token gives a client that no longer
// sends it.
ApiTask<void> ApiClient::logout() const { return request_empty(Method::post, "/logout"); }

ApiTask<api::SessionResponse> ApiClient::sign_out_other_devices() const {
  // The session in the answer is not taken over by this client. A caller that wants to use its
  // token builds a client through with_token.
  return record<api::SessionResponse>(Method::delete_, "/sessions");
}

ApiTask<api::DeviceChallenge> ApiClient::device_challenge() const {
  return record<api::DeviceChallenge>(Method::post, "/devices/challenge");
}

ApiTask<api::RegisteredDevice> ApiClient::register_device(api::DeviceRegistration body) const {
  return record_with<api::RegisteredDevice>(Method::post, "/devices", std::move(body));
}

ApiTask<api::Capabilities> ApiClient::capabilities() const {
  return record<api::Capabilities>(Method::get, "/capabilities");
}

ApiTask<api::OAuthStartResponse> ApiClient::oauth_start(api::OAuthStartRequest body) const {
  return record_with<api::OAuthStartResponse>(Method::post, "/oauth/start", std::move(body));
}

ApiTask<api::OAuthCallbackResponse> ApiClient::oauth_callback(api::OAuthCallbackRequest body) const {
  return record_with<api::OAuthCallbackResponse>(Method::post, "/oauth/callback", std::move(body));
}

ApiTask<api::SessionResponse> ApiClient::oauth_register(api::OAuthRegisterRequest body) const {
  return record_with<api::SessionResponse>(Method::post, "/oauth/register", std::move(body));
}

ApiTask<api::UserProfile> ApiClient::oauth_link(api::OAuthLinkRequest body) const {
  // Unlike /oauth/start, /oauth/callback and /oauth/register, linking and unlinking are not listed
  // as mere steps, so both count as changes.
  return record_with<api::UserProfile>(Method::post, "/oauth/link", std::move(body));
}

ApiTask<api::SessionResponse> ApiClient::oauth_unlink(api::OAuthUnlinkRequest body) const {
  return record_with<api::SessionResponse>(Method::post, "/oauth/unlink", std::move(body));
}

ApiTask<api::UserProfile> ApiClient::me() const { return record<api::UserProfile>(Method::get, "/me"); }

}  // namespace zorvic::client

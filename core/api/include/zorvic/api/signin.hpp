// The server's answers of the Google sign-in and of the device credential:
// OAuthStartResponse, OAuthCallbackResponse, DeviceChallenge, RegisteredDevice.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zorvic/api/account.hpp"

namespace zorvic::api {

struct OAuthStartResponse {
  std::string client_id;
  std::string state;
  std::string nonce;
  std::string code_challenge;
  SecretString app_secret;  // wiped when dropped, also after a failed read

  static constexpr auto json_schema() {
    using T = OAuthStartResponse;
    return json::record("OAuthStartResponse", json::field("client_id", &T::client_id), json::field("state", &T::state),
                        json::field("nonce", &T::nonce), json::field("code_challenge", &T::code_challenge),
                        json::field("app_secret", &T::app_secret));
  }
  friend bool operator==(const OAuthStartResponse&, const OAuthStartResponse&) = default;
};

// No account exists yet for the Google identity: the ticket for creating one
// (a one-time credential, wiped like a token).
struct RegistrationRequired {
  SecretString ticket;
  std::string email;

  static constexpr auto json_schema() {
    using T = RegistrationRequired;
    return json::variant_record("OAuthCallbackResponse::RegistrationRequired", json::field("ticket", &T::ticket),
                                json::field("email", &T::email));
  }
  friend bool operator==(const RegistrationRequired&, const RegistrationRequired&) = default;
};

// Tagged on "status": "signed_in" (a SessionResponse) or
// "registration_required".
struct OAuthCallbackResponse {
  std::variant<SessionResponse, RegistrationRequired> value;

  const SessionResponse* signed_in() const noexcept { return std::get_if<SessionResponse>(&value); }
  const RegistrationRequired* registration_required() const noexcept {
    return std::get_if<RegistrationRequired>(&value);
  }

  static constexpr auto json_schema() {
    return json::internally_tagged("OAuthCallbackResponse", "status", &OAuthCallbackResponse::value, "signed_in",
                                   "registration_required");
  }
  friend bool operator==(const OAuthCallbackResponse&, const OAuthCallbackResponse&) = default;
};

struct DeviceChallenge {
  SealedBox challenge;

  static constexpr auto json_schema() {
    return json::record("DeviceChallenge", json::field("challenge", &DeviceChallenge::challenge));
  }
  friend bool operator==(const DeviceChallenge&, const DeviceChallenge&) = default;
};

struct RegisteredDevice {
  std::int64_t device_id = 0;

  static constexpr auto json_schema() {
    return json::record("RegisteredDevice", json::field("device_id", &RegisteredDevice::device_id));
  }
  friend bool operator==(const RegisteredDevice&, const RegisteredDevice&) = default;
};

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/signin.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthStartResponse);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::RegistrationRequired);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthCallbackResponse);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::DeviceChallenge);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::RegisteredDevice);

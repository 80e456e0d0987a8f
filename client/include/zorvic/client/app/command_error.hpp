// The error of every command the page can call: a code the page branches on, the
// sentence it shows, an optional server-asked wait and whether the sentence
// repeats the server's words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/client/net/client_error.hpp"
#include "zorvic/crypto/error.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::client {

// The closed set of error codes. Values 0 to 29 follow the alphabetical order
// of their texts; "bad_credentials" came later and is 30, "unconfirmed" 31.
enum class ErrorCode : std::uint8_t {
  ambiguous = 0,
  changed_but_unconfirmed = 1,
  changed_but_unknown = 2,
  conflict = 3,
  crypto = 4,
  duplicate_field = 5,
  error = 6,
  field_missing = 7,
  field_value_required = 8,
  fingerprint_required = 9,
  incompatible = 10,
  invalid = 11,
  invalid_url = 12,
  key_changed = 13,
  locked = 14,
  lookup_failed = 15,
  network = 16,
  not_found = 17,
  oauth = 18,
  probably_unchanged = 19,
  registration_refused = 20,
  retype_outstanding = 21,
  server = 22,
  server_pinned = 23,
  signed_out = 24,
  storage = 25,
  throttled = 26,
  unauthorized = 27,
  untrusted_key = 28,
  vault_locked = 29,
  bad_credentials = 30,
  // A change went to the server and no answer came back: it may have been
  // made. Never a failure the person should simply repeat (a save made twice
  // is two secrets); what the server holds says which it was.
  unconfirmed = 31,
};

inline constexpr std::uint8_t kErrorCodeCount = 32;

// The codes' texts in the order of their values (also their JSON form).
constexpr std::array<std::string_view, kErrorCodeCount> json_names(ErrorCode) {
  return {"ambiguous",
          "changed_but_unconfirmed",
          "changed_but_unknown",
          "conflict",
          "crypto",
          "duplicate_field",
          "error",
          "field_missing",
          "field_value_required",
          "fingerprint_required",
          "incompatible",
          "invalid",
          "invalid_url",
          "key_changed",
          "locked",
          "lookup_failed",
          "network",
          "not_found",
          "oauth",
          "probably_unchanged",
          "registration_refused",
          "retype_outstanding",
          "server",
          "server_pinned",
          "signed-out",
          "storage",
          "throttled",
          "unauthorized",
          "untrusted_key",
          "vault_locked",
          "bad_credentials",
          "unconfirmed"};
}

// The code's text, e.g. "vault_locked", "signed-out".
std::string_view error_code_text(ErrorCode code) noexcept;

// The largest wait, in seconds, that a CommandError carries.
inline constexpr std::uint64_t RETRY_HINT_CEILING_SECS = 300;

struct CommandError {
  ErrorCode code = ErrorCode::error;
  std::string message;
  std::optional<std::uint64_t> retry_after_secs;
  bool quotes_server = false;

  // Code "error" with the program's own message.
  static CommandError from_message(std::string message) {
    return CommandError{ErrorCode::error, std::move(message), std::nullopt, false};
  }
  static CommandError with_code(ErrorCode code, std::string message) {
    return CommandError{code, std::move(message), std::nullopt, false};
  }
  // A request failure as the page sees it: the failure's display text, the code
  // of its kind, and the wait of a 429 when it is 1 to 300 seconds.
  static CommandError from_client_error(client::ClientError error);

  bool operator==(const CommandError&) const = default;

  // The text form, written in place inside a larger record: code, message,
  // retry_after_secs (only when present), quotes_server.
  static constexpr auto json_schema() {
    using T = CommandError;
    return json::record("CommandError", json::field("code", &T::code), json::field("message", &T::message),
                        json::field("retry_after_secs", &T::retry_after_secs, json::defaulted, json::skip_if_none),
                        json::field("quotes_server", &T::quotes_server));
  }
};

// A failure of the cryptographic core as the page sees it: code "crypto" and
// the core's own text.
CommandError user_facing(const CryptoError& error);

// The rejection value of a failed command: an object whose members are kept
// sorted by name (code, message, quotes_server, then retry_after_secs only
// when there is a wait).
json::Value to_json_value(const CommandError& error);

// A short phrase for why one item of a larger job failed (import entries, the
// picture of a new project); never repeats the server's words.
std::string failure_reason(const CommandError& error);

}  // namespace zorvic::client

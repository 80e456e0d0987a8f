// The error of every command the page can call: a code the page branches on, the
// sentence it shows, an optional server-asked wait and whether the sentence
// repeats the server's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorvic/client/client_error.hpp"

namespace zorvic {

namespace crypto {
class CryptoError;
}

// The closed set of error codes. Values 0 to 29 follow the alphabetical order
// of their texts; "bad_credentials" came later and is 30.
enum class ErrorCode : std::uint8_t {
  Ambiguous = 0,
  ChangedButUnconfirmed = 1,
  ChangedButUnknown = 2,
  Conflict = 3,
  Crypto = 4,
  DuplicateField = 5,
  Error = 6,
  FieldMissing = 7,
  FieldValueRequired = 8,
  FingerprintRequired = 9,
  Incompatible = 10,
  Invalid = 11,
  InvalidUrl = 12,
  KeyChanged = 13,
  Locked = 14,
  LookupFailed = 15,
  Network = 16,
  NotFound = 17,
  Oauth = 18,
  ProbablyUnchanged = 19,
  RegistrationRefused = 20,
  RetypeOutstanding = 21,
  Server = 22,
  ServerPinned = 23,
  SignedOut = 24,
  Storage = 25,
  Throttled = 26,
  Unauthorized = 27,
  UntrustedKey = 28,
  VaultLocked = 29,
  BadCredentials = 30,
};

inline constexpr std::uint8_t ERROR_CODE_COUNT = 31;

// The code's text, e.g. "vault_locked", "signed-out".
std::string_view error_code_text(ErrorCode code) noexcept;

// The largest wait, in seconds, that a CommandError carries.
inline constexpr std::uint64_t RETRY_HINT_CEILING_SECS = 300;

struct CommandError {
  ErrorCode code = ErrorCode::Error;
  std::string message;
  std::optional<std::uint64_t> retry_after_secs;
  bool quotes_server = false;

  // Code "error" with the program's own message.
  static CommandError from_message(std::string message) {
    return CommandError{ErrorCode::Error, std::move(message), std::nullopt, false};
  }
  static CommandError with_code(ErrorCode code, std::string message) {
    return CommandError{code, std::move(message), std::nullopt, false};
  }
  // A request failure as the page sees it: the failure's display text, the code
  // of its kind, and the wait of a 429 when it is 1 to 300 seconds.
  static CommandError from_client_error(client::ClientError error);

  bool operator==(const CommandError&) const = default;
};

// A short phrase for why one item of a larger job failed (import entries, the
// picture of a new project); never repeats the server's words.
std::string failure_reason(const CommandError& error);

}  // namespace zorvic

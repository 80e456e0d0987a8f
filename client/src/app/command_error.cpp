/*
 * Turns errors of the client library and of the cryptography into the one CommandError shape that
 * is sent on as JSON or worded as a reason inside a sentence. The flag quotes_server travels with
 * the error from from_client_error: it marks messages carrying the server's own words, and
 * failure_reason uses it to avoid repeating them.
 */
#include "zorvic/client/app/command_error.hpp"

#include <unicode/utf8.h>

#include "zorvic/text.hpp"

namespace zorvic::client {

std::string_view error_code_text(ErrorCode code) noexcept {
  static constexpr auto texts = json_names(ErrorCode{});
  // The code is the index into the names, so json_names must list them in the order of the enum. A
  // value past the end gives "error" instead of reading outside the table.
  const auto i = static_cast<std::size_t>(code);
  return i < texts.size() ? texts[i] : std::string_view("error");
}

CommandError user_facing(const CryptoError& error) {
  return CommandError{ErrorCode::crypto, error.message(), std::nullopt, false};
}

json::Value to_json_value(const CommandError& error) {
  json::Object members;
  members.push_back({"code", json::Value(error_code_text(error.code))});
  members.push_back({"message", json::Value(std::string_view(error.message))});
  members.push_back({"quotes_server", json::Value(error.quotes_server)});
  // The member is left out, not written as null, when there is no wait to report.
  if (error.retry_after_secs) members.push_back({"retry_after_secs", json::Value(*error.retry_after_secs)});
  return json::Value(std::move(members));
}

CommandError CommandError::from_client_error(client::ClientError error) {
  using Kind = client::ClientError::Kind;
  CommandError out;
  // The text is taken for every kind up front; the switch only adds the code, the flag and the
  // wait.
  out.message = error.to_string();
  // An answer of the server: the message carries what it said.
  const auto quoting = [&out](ErrorCode code) {
    out.code = code;
    out.quotes_server = true;
  };
  switch (error.kind()) {
    case Kind::Unreachable: out.code = ErrorCode::network; break;
    case Kind::BadResponse:
    case Kind::Unauthenticated:
    case Kind::Forbidden: quoting(ErrorCode::server); break;
    case Kind::NotFound: quoting(ErrorCode::not_found); break;
    case Kind::Conflict: quoting(ErrorCode::conflict); break;
    case Kind::SessionExpired: out.code = ErrorCode::unauthorized; break;
    case Kind::Throttled: {
      quoting(ErrorCode::throttled);
      auto wait = error.retry_after_secs();
      // A wait of 0 or one above the ceiling is dropped, not clamped: the error is still
      // `throttled`, only without a hint.
      if (wait && *wait >= 1 && *wait <= RETRY_HINT_CEILING_SECS) out.retry_after_secs = wait;
      break;
    }
    case Kind::InvalidUrl: out.code = ErrorCode::invalid_url; break;
    case Kind::Incompatible: out.code = ErrorCode::incompatible; break;
    case Kind::Unconfirmed: out.code = ErrorCode::unconfirmed; break;
  }
  return out;
}

std::string failure_reason(const CommandError& error) {
  // These codes come before the quotes_server test because a throttled error also sets that flag
  // and would otherwise get the general refusal.
  switch (error.code) {
    case ErrorCode::network: return "the server could not be reached";
    case ErrorCode::throttled: return "the server asked for a pause";
    case ErrorCode::vault_locked: return "the vault locked";
    case ErrorCode::unconfirmed: return "no confirmation came back from the server, so it may have been saved";
    default: break;
  }
  if (error.quotes_server) return "the server would not save it";
  std::string_view phrase = text::trim(error.message);
  while (!phrase.empty() && phrase.back() == '.') phrase.remove_suffix(1);
  // U8_FWD_1 reads the byte at its index, so a message of nothing but spaces and full stops has to
  // leave before it.
  if (phrase.empty()) return std::string();
  std::size_t first = 0;  // the length of the first character
  // Steps over one whole code point, so a first letter of several bytes is lowered as a unit.
  // "Disk full." becomes "disk full".
  U8_FWD_1(phrase.data(), first, phrase.size());
  return text::to_lower(phrase.substr(0, first)) + std::string(phrase.substr(first));
}

}  // namespace zorvic::client

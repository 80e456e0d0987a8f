// Why a request to the vault server failed. Its display text is shown to the
// person, so each kind's wording is fixed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/client/net/transport.hpp"

namespace zorvic::client {

// The display text of an Unconfirmed request.
inline constexpr std::string_view kUnconfirmedText =
    "no confirmation came back from the server, so this may have gone through; refresh to see what the server now "
    "holds before you try again";

class ClientError {
 public:
  enum class Kind : std::uint8_t {
    Unreachable,      // detail: the exchange failed before an answer arrived
    BadResponse,      // message: a redirect, an unreadable answer, another error status
    NotFound,         // message: 404
    Conflict,         // message: 409
    SessionExpired,   // 401 on a request that carried a session token
    Unauthenticated,  // message: 401 without a token (refused credentials)
    Forbidden,        // message: 403
    Throttled,        // message and the wait asked for: 429
    InvalidUrl,       // detail: the URL parser's reason
    Incompatible,     // message: a server this app cannot talk to
    // detail: a request that changes what the server holds went out, and its
    // answer was lost (the connection broke or went quiet after sending, or
    // the body of a success did not arrive): the change may have been made.
    Unconfirmed,
  };

  // `sent`: the request had gone out before the exchange failed.
  static ClientError unreachable(std::string detail, bool sent = false) {
    ClientError e{Kind::Unreachable, std::move(detail)};
    e.sent_ = sent;
    return e;
  }
  static ClientError bad_response(std::string message) { return {Kind::BadResponse, std::move(message)}; }
  static ClientError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
  static ClientError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
  static ClientError session_expired() { return {Kind::SessionExpired, std::string()}; }
  static ClientError unauthenticated(std::string message) { return {Kind::Unauthenticated, std::move(message)}; }
  static ClientError forbidden(std::string message) { return {Kind::Forbidden, std::move(message)}; }
  static ClientError throttled(std::optional<std::uint64_t> retry_after_secs, std::string message) {
    ClientError e{Kind::Throttled, std::move(message)};
    e.retry_after_secs_ = retry_after_secs;
    return e;
  }
  static ClientError invalid_url(std::string detail) { return {Kind::InvalidUrl, std::move(detail)}; }
  static ClientError incompatible(std::string message) { return {Kind::Incompatible, std::move(message)}; }
  static ClientError unconfirmed(std::string detail) { return {Kind::Unconfirmed, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  // The detail (Unreachable, InvalidUrl, Unconfirmed) or the message of the
  // other kinds; empty for SessionExpired.
  const std::string& text() const noexcept { return text_; }
  // Throttled only: the wait the server asked for, when it could be read.
  std::optional<std::uint64_t> retry_after_secs() const noexcept { return retry_after_secs_; }
  // Unreachable only: the request had gone out (in whole or in part) before
  // the exchange failed, so the server may have received it.
  bool sent() const noexcept { return sent_; }

  // The one-line display text. An Unconfirmed one says that the change may
  // have been made, without the transport's detail, which reads as a failure.
  std::string to_string() const;

  bool operator==(const ClientError&) const = default;

 private:
  ClientError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<std::uint64_t> retry_after_secs_;
  bool sent_ = false;
};

// The detail of an Unreachable: the failure's own text, then each cause's
// text not already taken, then "the request timed out" for a time-out whose
// texts do not say "timed out", joined with ": ".
std::string describe_transport_error(const TransportError& error);

// For a 3xx status, the message of the BadResponse that explains the redirect
// that was not followed; nothing for any other status.
std::optional<std::string> redirected_to(std::uint16_t status, const std::vector<HttpHeader>& headers);

// "404 Not Found": the code, a space and the standard reason phrase, or
// "<unknown status code>" for a code without one.
std::string status_text(std::uint16_t status);

// The wait of a Retry-After value: only visible ASCII and tab, then an
// optional "+" and decimal digits that fit in 64 bits; anything else is none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

}  // namespace zorvic::client

// What answers one call of a command: its result as JSON, its command error
// (sent in the error's page form), or the shell's plain-text refusal.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/records/common.hpp"
#include "zorvic/desktop/page_calls.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

class Reply {
 public:
  enum class Kind : std::uint8_t { value, error, refused };

  // A value already written as JSON.
  static Reply json(SecretString text);
  // A record, a list, a text, a number, a boolean, or an optional (none: null).
  template <class T>
  static Reply of(const T& value) {
    return json(client::page_json(value));
  }
  static Reply null();
  static Reply error(const client::CommandError& error);
  static Reply refused(std::string text);
  // The value of a success (void: null), or the command error.
  template <class T>
  static Reply from(const Result<T, client::CommandError>& r) {
    if (!r) return error(r.error());
    if constexpr (std::is_void_v<T>) {
      return null();
    } else {
      return of(*r);
    }
  }

  Kind kind() const noexcept { return kind_; }
  // The JSON text of a value or an error, or the refusal's text.
  const SecretString& payload() const noexcept { return payload_; }

  // Answers the call with it.
  void send(const Responder& responder) &&;

 private:
  Reply(Kind kind, SecretString payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  SecretString payload_;
};

}  // namespace zorvic::desktop

// The page's arguments of one command call, read key by key.
//
// The page sends one JSON object with camelCase keys. Each command reads the
// keys it needs, in a fixed order; the first key that is missing (when it is
// not optional) or holds the wrong kind of value stops the command with the
// shell's plain-text refusal, and the command does nothing:
//
//   invalid args `length` for command `generate_password`: command generate_password missing required key length
//   invalid args `length` for command `generate_password`: invalid type: floating point `3.5`, expected u64
//
//   CommandArgs args = CommandArgs::parse("generate_password", call.args_json);
//   std::uint64_t length;
//   bool symbols;
//   if (!args.read("length", length) || !args.read("symbols", symbols)) return args.refusal();
//
// A `std::optional<T>` target makes the key optional: absent and null both
// read as none. Every other type reads by its JSON codec in the page's mode
// (records nested in an argument keep their snake_case keys and are read by
// their own schema; keys nobody reads are ignored).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
// The refusal of a key that is not there:
// "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
std::string missing_key_text(std::string_view key, std::string_view command);

class CommandArgs {
 public:
  // Holds the arguments in the page's form (objects as maps). A text that is
  // not a JSON object is read as an object without keys.
  static CommandArgs parse(std::string_view command, std::string_view args_json);

  const std::string& command() const noexcept { return command_; }

  // Reads `key` into `out`; false after recording the refusal.
  template <class T>
  bool read(std::string_view key, T& out) {
    const json::Value* v = find(key);
    if constexpr (is_optional<T>::value) {
      if (!v || v->is_null()) {
        out.reset();
        return true;
      }
    } else {
      if (!v) return refuse(missing_key_text(key, command_));
    }
    auto r = json::from_value<T>(*v, json::Origin::page);
    if (!r) return refuse(invalid_args_text(key, command_, r.error().message));
    out = std::move(*r);
    return true;
  }

  // The text of the last refusal.
  const std::string& refusal() const noexcept { return refusal_; }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  const json::Value* find(std::string_view key) const noexcept;
  bool refuse(std::string text);

  std::string command_;
  json::Value args_;
  std::string refusal_;
};

}  // namespace zorvic::desktop

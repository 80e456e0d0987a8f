// What every record exchanged with the page shares: how an answer becomes its
// JSON text, and how a hand-written codec writes one member.
//
// The page's records, by area (records/account.hpp, vault.hpp, sharing.hpp,
// import_export.hpp): argument records the page sends (read from the page's
// JSON) and result records the commands answer (written as compact JSON,
// members in declared order, snake_case keys; an optional member is written as
// null with its key, except the few marked "left out when absent").
//
//   json::from_value<FieldInput>(value, json::Origin::page)   // an argument
//   client::page_json(ui_constants(server))                   // an answer's JSON
//
// The command error's page forms are command_error.hpp's (`to_json_value`
// for a rejection, its schema inside `ImportStop`).
#pragma once

#include <string_view>

#include "zorvic/json/json.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::client {

// The JSON text of an answer (a record, a list, a text, a number, null). Held
// in wiping memory: answers carry revealed passwords.
template <class T>
SecretString page_json(const T& value) {
  return json::to_secret_string(value);
}

// Writes one member, `key` then the value by its codec, into an open object.
template <class W, class T>
void write_member(W& w, std::string_view key, const T& value) {
  w.key(key);
  json::Codec<T>::write(w, value);
}

}  // namespace zorvic::client

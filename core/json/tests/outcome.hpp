// Test helpers: the outcome of reading a text as a one-line string, so that
// tables of cases can state what each text gives.
#pragma once

#include <string>
#include <string_view>

#include "zorvic/json/json.hpp"

namespace zorvic::json::testing {

// "ok <the value written again>" or "err <the error's text>".
template <class T>
std::string read(std::string_view text) {
  auto r = decode<T>(text);
  return r ? "ok " + to_string(*r) : "err " + r.error().to_string();
}

// The same through a held value: parsed first (as the page's map form for
// Origin::page), then read.
template <class T>
std::string read_held(std::string_view text, Origin origin = Origin::answer) {
  auto v = origin == Origin::page ? parse_page(text) : parse(text);
  if (!v) return "parse " + v.error().to_string();
  auto r = from_value<T>(*v, origin);
  return r ? "ok " + to_string(*r) : "err " + r.error().to_string();
}

inline std::string without_position(std::string s) {
  auto at = s.find(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

}  // namespace zorvic::json::testing

// The project's JSON reader and writer: include this header.
//
// Reading a whole text (one value, white space around it, nothing else):
//
//   auto r = json::decode_body<SecretView>(body);        // Result<SecretView, json::Error>
//   auto l = json::decode_list<SecretView>(body);        // Result<std::vector<SecretView>, ...>
//   auto n = json::decode_nothing(body);                 // Result<void, ...>: only `null`
//   json::decode_body_null<SecretView>("null")           // the twins read text (a 204
//   json::decode_list_null<SecretView>("null")           // answer's "null") by the very
//   json::decode_nothing_null("null")                    // same rules
//   json::decode<T>(text)                                // the same for any codec type
//
// A failure is one json::Error (error.hpp); `to_string()` gives e.g.
// "invalid type: null, expected struct SecretView at line 1 column 4".
//
// Held values and the page's arguments:
//
//   auto args = json::parse_page(text);                  // objects as sorted maps
//   const json::Value* form = args->find("form");
//   auto f = json::from_value<SecretForm>(*form, json::Origin::page);
//   // f.error().message: "invalid length 8, expected fewer elements in array"
//   // (held values have no position, so `message` is the whole text)
//
// Writing (cannot fail):
//
//   std::string s = json::to_string(body);                        // compact
//   std::string p = json::to_string(file_record, json::Style::pretty);
//   std::size_t n = json::measure(contents);                      // exact size
//   SecretString t = json::to_secret_string(payload);             // sized first,
//   SecretBytes b = json::to_secret_bytes(contents);              // never grows
//   json::write(out, value, style);                               // appends to out
//
// See schema.hpp for declaring records and codec.hpp for value encodings and
// codecs of your own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/json/codec.hpp"
#include "zorvic/json/error.hpp"
#include "zorvic/json/reader.hpp"
#include "zorvic/json/schema.hpp"
#include "zorvic/json/value.hpp"
#include "zorvic/json/writer.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::json {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// One value of type T and nothing but white space around it.
template <class T>
Result<T, Error> decode(std::string_view input) {
  Reader r(input);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return Err(r.take_error());
  return out;
}
template <class T>
Result<T, Error> decode(std::span<const std::uint8_t> input) {
  return decode<T>(as_text(input));
}

// The decoders of answers.
template <class T>
Result<T, Error> decode_body(std::span<const std::uint8_t> body) {
  return decode<T>(body);
}
template <class T>
Result<T, Error> decode_body(std::string_view body) {
  return decode<T>(body);
}
template <class T>
Result<T, Error> decode_body_null(std::string_view text) {
  return decode<T>(text);
}

template <class T>
Result<std::vector<T>, Error> decode_list(std::span<const std::uint8_t> body) {
  return decode<std::vector<T>>(body);
}
template <class T>
Result<std::vector<T>, Error> decode_list(std::string_view body) {
  return decode<std::vector<T>>(body);
}
template <class T>
Result<std::vector<T>, Error> decode_list_null(std::string_view text) {
  return decode<std::vector<T>>(text);
}

Result<void, Error> decode_nothing(std::string_view body);
Result<void, Error> decode_nothing(std::span<const std::uint8_t> body);
Result<void, Error> decode_nothing_null(std::string_view text);

// One value held whole: arrays and objects in order, a repeated name kept twice.
Result<Value, Error> parse(std::string_view input);
// The page's form: every object becomes a map, its members sorted by name (byte
// order) and a repeated name keeping its last value.
Result<Value, Error> parse_page(std::string_view input);

// Reads a T from a held value by the same rules as from bytes; errors have no
// position. Use Origin::page for the page's arguments.
template <class T>
Result<T, Error> from_value(const Value& v, Origin origin = Origin::answer) {
  ValueReader r(v, origin);
  T out{};
  if (!Codec<T>::read(r, out)) return Err(r.take_error());
  return out;
}

// Appends the JSON of `v` to `out` (std::string, SecretString, SecretBytes or
// CountingSink).
template <class Out, class T>
void write(Out& out, const T& v, Style style = Style::compact) {
  Writer<Out> w(out, style);
  Codec<T>::write(w, v);
}

template <class T>
std::string to_string(const T& v, Style style = Style::compact) {
  std::string out;
  write(out, v, style);
  return out;
}

// The exact number of bytes `write` produces.
template <class T>
std::size_t measure(const T& v, Style style = Style::compact) {
  CountingSink sink;
  write(sink, v, style);
  return sink.size;
}

// The JSON in a wiping container allocated once at its exact final size: the
// text is measured first, so no partial copy is left in released memory.
template <class Out, class T>
Out to_sized(const T& v, Style style = Style::compact) {
  Out out;
  out.reserve(measure(v, style));
  write(out, v, style);
  return out;
}
template <class T>
SecretString to_secret_string(const T& v, Style style = Style::compact) {
  return to_sized<SecretString>(v, style);
}
template <class T>
SecretBytes to_secret_bytes(const T& v, Style style = Style::compact) {
  return to_sized<SecretBytes>(v, style);
}

}  // namespace zorvic::json

// Codecs: how one C++ type is read from and written as JSON.
//
// `json::Codec<T>` is found by type. It exists for:
//   bool ("a boolean"); every integer type, range-checked ("i64", "u64", "u32",
//   "u8", ...; a float is an invalid type, out of range an invalid value);
//   double ("f64"); std::string and SecretString ("a string"); std::optional<T>
//   (null gives none); std::vector<T> ("a sequence"; null is never an empty
//   list); std::map<std::string, V> ("a map"; a repeated name keeps its last
//   value); json::Value (held as it is); unit types (json::Unit, std::monostate,
//   or any type with `using json_unit_tag = void;`: null, "unit");
//   rfc3339::Instant (an RFC 3339 text, read leniently, written in UTC with "Z");
//   enums that name their values through `json_names` (below); and every record
//   or tagged record declared with `json_schema()` (schema.hpp).
//
// Codecs chosen per member instead of per type (`json::with<C>`, schema.hpp):
//   json::Base64        bytes (std::vector<std::uint8_t>, SecretBytes) as strict
//                       standard base64 with "=" padding; a fault reads
//                       "invalid encoding: base64: <decoder's description>"
//   json::ListOf<C>     a list whose elements use codec C
//   json::OptionalOf<C> null or a value by codec C (with<C> on a std::optional
//                       member applies C to the value inside automatically)
//
// Writing a codec of your own (e.g. in the crypto module):
//
//   template <> struct zorvic::json::Codec<PublicKey> {
//     template <class Src> static bool read(Src& src, PublicKey& out) {
//       return json::read_text(src, [&](std::string_view text) -> Result<void, std::string> {
//         auto key = PublicKey::from_base64(text);
//         if (!key) return Err(key.error().message());  // the reading error's message
//         out = *key;
//         return Ok();
//       });
//     }
//     template <class W> static void write(W& w, const PublicKey& k) {
//       w.string(k.to_base64());
//     }
//   };
//
// A codec reads into a default-constructed value and returns false after
// recording the error in the source (see reader.hpp); `write` cannot fail. A
// codec used only through `json::with<C>` is a plain struct with the same two
// static templates. Types read by any codec must be default-constructible.
//
// Enums: declare next to the enum, in its namespace,
//   enum class Screen { sign_in, lock, vault };
//   constexpr std::array<std::string_view, 3> json_names(Screen) {
//     return {"sign_in", "lock", "vault"};
//   }
// The enum's values must be 0, 1, 2, ... in the order of the names. It reads a
// string naming a value ("unknown variant `x`, expected one of ..."), or an
// object of exactly one member whose name names a value and whose value is null
// (held: "invalid value: map, expected map with a single key"; any other kind is
// "invalid type: ..., expected string or map"; from bytes "variant identifier").
// It is written as the string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorvic/base64.hpp"
#include "zorvic/json/error.hpp"
#include "zorvic/json/reader.hpp"
#include "zorvic/json/value.hpp"
#include "zorvic/json/writer.hpp"
#include "zorvic/result.hpp"
#include "zorvic/rfc3339.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::json {

// Specialize for types of your own; see above.
template <class T>
struct Codec;

// The empty value: reads only null, writes null ("unit").
struct Unit {
  using json_unit_tag = void;
  friend bool operator==(Unit, Unit) noexcept { return true; }
};

template <class T>
concept UnitType = std::is_same_v<T, std::monostate> || requires { typename T::json_unit_tag; };

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { json_names(e); };

// ---- helpers for codecs ----------------------------------------------------

// Peeks the next value; when it is not of kind `want`, records the invalid-type
// error with `expected` and returns false.
template <class Src>
bool expect(Src& src, Kind want, std::string_view expected) {
  Kind k;
  if (!src.peek(k)) return false;
  if (k != want) return src.invalid_type(expected);
  return true;
}

// Reads a JSON string and hands its text to `parse`, which returns
// Result<void, std::string>; an error's text becomes the reading error's message.
// Any other kind of value is "invalid type: ..., expected <expected>".
template <class Src, class F>
bool read_text(Src& src, F&& parse, std::string_view expected = "a string") {
  if (!expect(src, Kind::string, expected)) return false;
  std::string_view text;
  if (!src.read_string(text)) return false;
  Result<void, std::string> r = parse(text);
  if (!r) return src.fail(Error::custom(std::move(r).error()));
  return true;
}

namespace detail {
template <class Src, std::size_t N>
bool read_variant_name(Src& src, const std::array<std::string_view, N>& names, std::size_t& index) {
  std::string_view s;
  if (!src.read_string(s)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  return src.fail(Error::unknown_variant(s, names));
}

// The tag of a tagged record: a string naming one of `names`.
template <class Src, std::size_t N>
bool read_tag(Src& src, const std::array<std::string_view, N>& names, std::size_t& index) {
  if (!expect(src, Kind::string, "variant identifier")) return false;
  return read_variant_name(src, names, index);
}

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& src, bool& out) {
    return expect(src, Kind::boolean, "a boolean") && src.read_bool(out);
  }
  template <class W>
  static void write(W& w, bool v) {
    w.boolean(v);
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
  static constexpr std::string_view expected = detail::integer_name<T>();
  template <class Src>
  static bool read(Src& src, T& out) {
    if (!expect(src, Kind::number, expected)) return false;
    Number n;
    if (!src.read_number(n)) return false;
    switch (n.cls) {
      case Number::Class::unsigned_integer:
        if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
          out = static_cast<T>(n.u);
          return true;
        }
        return src.fail(Error::invalid_value(describe_unsigned(n.u), expected));
      case Number::Class::negative_integer:
        if constexpr (std::is_signed_v<T>) {
          if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            out = static_cast<T>(n.i);
            return true;
          }
        }
        return src.fail(Error::invalid_value(describe_signed(n.i), expected));
      case Number::Class::floating: break;
    }
    return src.fail(Error::invalid_type(describe_float(n.f), expected));
  }
  template <class W>
  static void write(W& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.uinteger(static_cast<std::uint64_t>(v));
    }
  }
};

template <>
struct Codec<double> {
  template <class Src>
  static bool read(Src& src, double& out) {
    if (!expect(src, Kind::number, "f64")) return false;
    Number n;
    if (!src.read_number(n)) return false;
    out = n.cls == Number::Class::floating           ? n.f
          : n.cls == Number::Class::unsigned_integer ? static_cast<double>(n.u)
                                                     : static_cast<double>(n.i);
    return true;
  }
  template <class W>
  static void write(W& w, double v) {
    w.floating(v);
  }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& src, std::string& out) {
    return expect(src, Kind::string, "a string") && src.read_string_into(out);
  }
  template <class W>
  static void write(W& w, const std::string& v) {
    w.string(v);
  }
};

// Read straight into the secret container: the text is never held elsewhere.
template <>
struct Codec<SecretString> {
  template <class Src>
  static bool read(Src& src, SecretString& out) {
    return expect(src, Kind::string, "a string") && src.read_string_into(out);
  }
  template <class W>
  static void write(W& w, const SecretString& v) {
    w.string(v.view());
  }
};

template <UnitType T>
struct Codec<T> {
  template <class Src>
  static bool read(Src& src, T&) {
    return expect(src, Kind::null, "unit") && src.read_null();
  }
  template <class W>
  static void write(W& w, const T&) {
    w.null();
  }
};

template <NamedEnum E>
struct Codec<E> {
  template <class Src>
  static bool read(Src& src, E& out) {
    static constexpr auto names = json_names(E{});
    Kind k;
    if (!src.peek(k)) return false;
    std::size_t index = 0;
    if (k == Kind::string) {
      if (!detail::read_variant_name(src, names, index)) return false;
    } else if (k == Kind::object) {
      // {"name": null}: the name, with an empty value.
      if (!src.begin_object()) return false;
      bool more;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) return src.fail(Error::invalid_value("map", "map with a single key"));
      std::size_t i = 0;
      while (i < names.size() && names[i] != key) ++i;
      if (i == names.size()) return src.fail(Error::unknown_variant(key, names));
      index = i;
      Unit unit;
      if (!Codec<Unit>::read(src, unit)) return false;
      if (!src.next_key(more, key)) return false;
      if (more) return src.fail(Error::invalid_value("map", "map with a single key"));
    } else {
      return src.invalid_type(Src::held ? "string or map" : "variant identifier");
    }
    out = static_cast<E>(index);
    return true;
  }
  template <class W>
  static void write(W& w, E v) {
    static constexpr auto names = json_names(E{});
    w.string(names[static_cast<std::size_t>(v)]);
  }
};

// ---- containers ------------------------------------------------------------

template <class C>
struct OptionalOf {
  template <class Src, class T>
  static bool read(Src& src, std::optional<T>& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::null) {
      out.reset();
      return src.read_null();
    }
    out.emplace();
    return C::read(src, *out);
  }
  template <class W, class T>
  static void write(W& w, const std::optional<T>& v) {
    if (v) {
      C::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

template <class C>
struct ListOf {
  template <class Src, class T, class A>
  static bool read(Src& src, std::vector<T, A>& out) {
    if (!expect(src, Kind::array, "a sequence") || !src.begin_array()) return false;
    out.clear();
    for (;;) {
      bool more;
      if (!src.next_element(more)) return false;
      if (!more) return true;
      out.emplace_back();
      if (!C::read(src, out.back())) {
        src.stamp();
        return false;
      }
    }
  }
  template <class W, class T, class A>
  static void write(W& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> : ListOf<Codec<T>> {};

template <class V, class Cmp, class A>
struct Codec<std::map<std::string, V, Cmp, A>> {
  template <class Src>
  static bool read(Src& src, std::map<std::string, V, Cmp, A>& out) {
    if (!expect(src, Kind::object, "a map") || !src.begin_object()) return false;
    out.clear();
    for (;;) {
      bool more;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) return true;
      std::string name(key);
      V value{};
      if (!Codec<V>::read(src, value)) {
        src.stamp();
        return false;
      }
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
  template <class W>
  static void write(W& w, const std::map<std::string, V, Cmp, A>& m) {
    w.begin_object();
    for (const auto& [name, value] : m) {
      w.key(name);
      Codec<V>::write(w, value);
    }
    w.end_object();
  }
};

template <>
struct Codec<Value> {
  template <class Src>
  static bool read(Src& src, Value& out) {
    return src.read_value(out);
  }
  template <class W>
  static void write(W& w, const Value& v) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::nullptr_t>) {
            w.null();
          } else if constexpr (std::is_same_v<X, bool>) {
            w.boolean(x);
          } else if constexpr (std::is_same_v<X, std::uint64_t>) {
            w.uinteger(x);
          } else if constexpr (std::is_same_v<X, std::int64_t>) {
            w.integer(x);
          } else if constexpr (std::is_same_v<X, double>) {
            w.floating(x);
          } else if constexpr (std::is_same_v<X, SecretString>) {
            w.string(x.view());
          } else if constexpr (std::is_same_v<X, Array>) {
            w.begin_array();
            for (const Value& e : x) write(w, e);
            w.end_array();
          } else {
            w.begin_object();
            for (const Member& m : x) {
              w.key(m.name);
              write(w, m.value);
            }
            w.end_object();
          }
        },
        v.storage());
  }
};

// ---- encodings -------------------------------------------------------------

// Reads a JSON string of strict standard base64 with "=" padding into bytes
// (std::vector<std::uint8_t>, or SecretBytes for secrets). A fault's message is
// `prefix` followed by "base64: " and the decoder's description.
template <class Src, class Bytes>
  requires(std::is_same_v<Bytes, std::vector<std::uint8_t>> || std::is_same_v<Bytes, SecretBytes>)
bool read_base64(Src& src, Bytes& out, std::string_view prefix = "invalid encoding: ") {
  return read_text(src, [&](std::string_view text) -> Result<void, std::string> {
    auto r = [&] {
      if constexpr (std::is_same_v<Bytes, SecretBytes>) {
        return base64::decode_secret(text);
      } else {
        return base64::decode(text);
      }
    }();
    if (!r) return Err(std::string(prefix) + "base64: " + r.error().message);
    out = std::move(*r);
    return Ok();
  });
}

// Bytes as strict standard base64 with "=" padding; a fault reads
// "invalid encoding: base64: <decoder's description>".
struct Base64 {
  template <class Src, class Bytes>
  static bool read(Src& src, Bytes& out) {
    return read_base64(src, out);
  }
  template <class W>
  static void write(W& w, const std::vector<std::uint8_t>& v) {
    w.string(base64::encode(v));
  }
  template <class W>
  static void write(W& w, const SecretBytes& v) {
    w.string(base64::encode_secret(v.span()).view());
  }
};

// A time: an RFC 3339 text read leniently into UTC; written as
// 2024-05-01T12:00:00Z (fraction only when not zero: 3, 6 or 9 digits).
template <>
struct Codec<rfc3339::Instant> {
  template <class Src>
  static bool read(Src& src, rfc3339::Instant& out) {
    return read_text(
        src,
        [&](std::string_view text) -> Result<void, std::string> {
          auto r = rfc3339::parse(text);
          if (!r) return Err(std::move(r.error().message));
          out = *r;
          return Ok();
        },
        "an RFC 3339 date and time string");
  }
  template <class W>
  static void write(W& w, const rfc3339::Instant& v) {
    w.string(rfc3339::format(v));
  }
};

}  // namespace zorvic::json

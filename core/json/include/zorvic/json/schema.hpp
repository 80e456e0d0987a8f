// Declaring records: one table per type gives both its reader and its writer.
//
// A record (a JSON object, or an array of its members' values in declared order):
//
//   struct UserProfile {
//     std::int64_t id = 0;
//     std::string email;
//     PublicKey public_key;
//     Sealed encrypted_private_key;
//     bool password_login = true;               // the default when absent
//     std::optional<std::string> google_email;  // null or absent: none
//
//     static constexpr auto json_schema() {
//       using T = UserProfile;
//       return json::record("UserProfile",      // "struct UserProfile" in errors
//           json::field("id", &T::id),
//           json::field("email", &T::email),
//           json::field("public_key", &T::public_key),
//           json::field("encrypted_private_key", &T::encrypted_private_key),
//           json::field("password_login", &T::password_login, json::defaulted),
//           json::field("google_email", &T::google_email, json::defaulted));
//     }
//   };
//
// Presence of a member:
//  - required (a plain type, no option): must be there; absent from an object is
//    "missing field `x`" (the first missing in declared order); too short an
//    array is "invalid length i, expected struct X with N elements", i being the
//    position of the first member that has no value;
//  - optional (a std::optional member): null or absent from an object gives
//    none; in the array form its element must be there (null allowed);
//  - json::defaulted: absent from an object keeps the value the member has in a
//    default-constructed record (its default member initializer), and its
//    element may be left off at the end of the array form; null is accepted only
//    when the member is also a std::optional. So "optional, defaulted to none" is
//    a std::optional member with json::defaulted, and "defaulted to 900, null
//    means none" is `std::optional<std::uint64_t> x = 900;` with json::defaulted.
// Other per-member options:
//  - json::skip_if_none (std::optional members): an absent value leaves the
//    member out when writing, key included. Without it an absent optional is
//    written as null with its key present (the rule for local files and for
//    most page results). Reading is the same either way;
//  - json::with<C>: read and write the member with codec C instead of its
//    type's codec, e.g. json::with<json::Base64> for bytes (on a std::optional
//    member C applies to the value inside).
// Record-wide rules: a member name the record does not list is skipped whole,
// whatever it holds (`.deny_unknown_fields()` refuses it: "unknown field `x`,
// expected ..."); a listed name given twice is "duplicate field `x`", found
// before its second value is read; any other kind of JSON value is
// "invalid type: <found>, expected struct X". Members are written in declared
// order. At most 64 members.
//
// Inline members: `json::inline_record(&SealedBox::sealed)` as the last entry
// stands the members of another record beside the record's own (no nested
// object). Such a record reads only the object form; members it does not list
// are held (json::Value) and the inline record is read from them, with its own
// duplicate and missing-member tests, after the record's own missing test.
//
// Variant records name themselves "struct variant X::Y":
//   json::variant_record("OAuthCallbackResponse::RegistrationRequired", ...)
//
// Tagged records hold a std::variant; the tag texts are given in the order of
// its alternatives:
//
//   struct OwnProject { ... json_schema() returns json::variant_record("SecretProject::Own", ...) };
//   struct SharedProject { ... };
//   struct SecretProject {
//     std::variant<OwnProject, SharedProject> value;
//     static constexpr auto json_schema() {
//       return json::internally_tagged("SecretProject", "as", &SecretProject::value,
//                                      "own", "shared");
//     }
//   };
//
// Declare alternatives whose members have default initializers outside the
// tagged record: nested in it, C++ does not let them be default-constructed
// there, and the record would not be default-constructible.
//
//  - internally_tagged(name, tag, &T::value, tags...): the tag member stands
//    among the variant's own members, anywhere; every other member is held and
//    the chosen alternative (a record, or a unit type for a tag alone) is read
//    from them. The array form is the tag followed by the alternative's array
//    form. Written as an object whose first member is the tag. Errors: no tag is
//    "missing field `tag`", an unknown text "unknown variant `x`, expected ...", a
//    tag that is not a string "invalid type: ..., expected variant identifier",
//    other JSON values "invalid type: ..., expected internally tagged enum X".
//  - adjacently_tagged(name, tag, content, &T::value, tags...): the tag member
//    and the content member (any codec, or a unit type, whose content may then be
//    absent or null); other members are skipped; content met before the tag is
//    held until the tag is known. The array form is [tag, content]. Written as
//    {"tag": ..., "content": ...} (no content for a unit alternative). Other JSON
//    values are "invalid type: ..., expected adjacently tagged enum X".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "zorvic/json/codec.hpp"

namespace zorvic::json {

// ---- member options --------------------------------------------------------

struct DefaultedOption {};
inline constexpr DefaultedOption defaulted{};
struct SkipIfNoneOption {};
inline constexpr SkipIfNoneOption skip_if_none{};
template <class C>
struct WithOption {};
template <class C>
inline constexpr WithOption<C> with{};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class M, class... Opts>
struct codec_for {
  using type = Codec<M>;
};
template <class M, class C, class... Rest>
struct codec_for<M, WithOption<C>, Rest...> {
  using type = std::conditional_t<is_optional_v<M>, OptionalOf<C>, C>;
};
template <class M, class O, class... Rest>
struct codec_for<M, O, Rest...> : codec_for<M, Rest...> {};

// Calls f(std::get<I>(v)) after v.emplace<I>() for the I equal to `index`.
template <class V, class F>
bool emplace_and(V& v, std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool r = false;
    (void)((I == index && (r = f(v.template emplace<I>()), true)) || ...);
    return r;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

std::string expected_with_length(std::string_view expected, std::size_t count);

// The tag member of a tagged record's object form (`index` is N until a tag
// has been read; a second tag member is a duplicate).
template <class Src, std::size_t N>
bool read_tag_member(Src& src, std::string_view tag, const std::array<std::string_view, N>& names, std::size_t& index) {
  if (index != N) return src.fail(Error::duplicate_field(tag));
  return read_tag(src, names, index);
}

// Text equality for member names, which are short: a byte loop the compiler
// keeps inline instead of a call to memcmp per name tried.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Reads the next value whole into a new member `key` of `held`, to be read later.
template <class Src>
bool hold_member(Src& src, Object& held, std::string_view key) {
  held.push_back(Member{std::string(key), Value()});
  return src.read_value(held.back().value);
}

// Opens an object and writes its tag member.
template <class W>
void begin_tagged(W& w, std::string_view tag, std::string_view value) {
  w.begin_object();
  w.key(tag);
  w.string(value);
}
}  // namespace detail

// ---- members ---------------------------------------------------------------

template <class Owner, class M, class C, bool Defaulted, bool SkipIfNone>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using codec = C;
  static constexpr bool is_inline = false;
  static constexpr bool is_defaulted = Defaulted;
  static constexpr bool is_required = !Defaulted && !detail::is_optional_v<M>;
  static constexpr bool skips_if_none = SkipIfNone;
  std::string_view name;
  M Owner::*member;
};

template <class Owner, class M>
struct InlineField {
  using owner_type = Owner;
  using member_type = M;
  static constexpr bool is_inline = true;
  static constexpr bool is_defaulted = false;
  static constexpr bool is_required = false;
  M Owner::*member;
};

template <class Owner, class M, class... Opts>
constexpr auto field(std::string_view name, M Owner::*member, Opts...) {
  constexpr bool d = (std::is_same_v<Opts, DefaultedOption> || ...);
  constexpr bool s = (std::is_same_v<Opts, SkipIfNoneOption> || ...);
  static_assert(!s || detail::is_optional_v<M>, "json::skip_if_none needs a std::optional member");
  return Field<Owner, M, typename detail::codec_for<M, Opts...>::type, d, s>{name, member};
}

template <class Owner, class M>
constexpr auto inline_record(M Owner::*member) {
  return InlineField<Owner, M>{member};
}

// ---- records ---------------------------------------------------------------

template <class Owner, class... Fs>
class Record {
 public:
  static constexpr std::size_t kFields = sizeof...(Fs);
  static constexpr bool kHasInline = (Fs::is_inline || ...);
  static constexpr std::size_t kNamed = kFields - (kHasInline ? 1 : 0);
  static_assert(kNamed <= 64, "a record has at most 64 members");
  static_assert(((Fs::is_inline ? 1 : 0) + ... + 0) <= 1, "at most one inline record");

  constexpr Record(std::string_view name, bool variant, Fs... fs) : name_(name), variant_(variant), fields_(fs...) {
    // The inline record must be the last entry.
    if constexpr (kHasInline) {
      static_assert(std::tuple_element_t<kFields - 1, std::tuple<Fs...>>::is_inline,
                    "json::inline_record must be the last entry");
    }
  }

  // Refuse members the record does not list ("unknown field `x`, expected ...").
  constexpr Record deny_unknown_fields() const {
    Record r = *this;
    r.deny_unknown_ = true;
    return r;
  }

  std::string_view name() const noexcept { return name_; }
  // "struct X" or "struct variant X::Y".
  std::string expected() const { return std::string(variant_ ? "struct variant " : "struct ") + std::string(name_); }
  std::array<std::string_view, kNamed> names() const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::string_view, kNamed>{std::get<I>(fields_).name...};
    }(std::make_index_sequence<kNamed>{});
  }

  template <class Src>
  bool read(Src& src, Owner& out) const {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::object) return read_object(src, out);
    if (k == Kind::array && !kHasInline) return read_array(src, out);
    return src.invalid_type(expected());
  }

  template <class W>
  void write(W& w, const Owner& v) const {
    w.begin_object();
    write_fields(w, v);
    w.end_object();
  }

  // The members after a tagged record's tag, from an object the tagged record
  // opened, up to its end; a second tag ends the reading with false and no
  // error. False too for a record with an inline record, which is read held.
  template <class Src>
  bool read_after_tag(Src& src, Owner& out, std::string_view tag) const {
    if constexpr (kHasInline) {
      return false;
    } else {
      return read_members(src, out, tag);
    }
  }

  // The members only, into an object the caller opened (tags, inline records).
  template <class W>
  void write_fields(W& w, const Owner& v) const {
    std::apply([&](const auto&... f) { (write_member(w, v, f), ...); }, fields_);
  }

 private:
  template <std::size_t I>
  using At = std::tuple_element_t<I, std::tuple<Fs...>>;

  static constexpr auto kRequired = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, kNamed>{At<I>::is_required...};
  }(std::make_index_sequence<kNamed>{});
  static constexpr auto kDefaulted = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool, kNamed>{At<I>::is_defaulted...};
  }(std::make_index_sequence<kNamed>{});

  // Members mostly come in the order the record lists them, so the one after
  // the last found is tried first.
  std::size_t find(std::string_view key, std::size_t hint) const noexcept {
    if (hint < kNamed && detail::same_text(names_at(hint), key)) return hint;
    return find(key);
  }

  std::string_view names_at(std::size_t index) const noexcept {
    std::string_view name;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(((I == index) && (name = std::get<I>(fields_).name, true)) || ...);
    }(std::make_index_sequence<kNamed>{});
    return name;
  }

  std::size_t find(std::string_view key) const noexcept {
    std::size_t found = kNamed;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((detail::same_text(std::get<I>(fields_).name, key) && (found = I, true)) || ...);
    }(std::make_index_sequence<kNamed>{});
    return found;
  }

  template <class Src>
  bool read_named(Src& src, Owner& out, std::size_t index) const {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool r = false;
      (void)((I == index && (r = read_member(src, out, std::get<I>(fields_)), true)) || ...);
      return r;
    }(std::make_index_sequence<kNamed>{});
  }

  template <class Src, class F>
  static bool read_member(Src& src, Owner& out, const F& f) {
    return F::codec::read(src, out.*(f.member));
  }

  template <class Src>
  bool read_object(Src& src, Owner& out) const {
    if (!src.begin_object()) return false;
    return read_members(src, out, {});
  }

  // The members of an object already opened, up to its end. `refused` (when not
  // empty) is a key that ends the reading with false and no error recorded:
  // the tag of an enclosing tagged record read without holding its members.
  template <class Src>
  bool read_members(Src& src, Owner& out, std::string_view refused) const {
    std::uint64_t seen = 0;
    std::size_t hint = 0;
    [[maybe_unused]] Value set_aside;
    if constexpr (kHasInline) set_aside = Value(Object{});
    for (;;) {
      bool more;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) break;
      if (!refused.empty() && key == refused) return false;
      const std::size_t i = find(key, hint);
      if (i == kNamed) {
        if constexpr (kHasInline) {
          if (!detail::hold_member(src, *set_aside.as_object(), key)) return false;
        } else {
          if (deny_unknown_) return src.fail(Error::unknown_field(key, names()));
          if (!refused.empty()) {
            // Held, a member the record does not list counts towards the depth.
            Value ignored;
            if (!src.read_value(ignored)) return false;
          } else if (!src.skip_value()) {
            return false;
          }
        }
        continue;
      }
      hint = i + 1;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return src.fail(Error::duplicate_field(names()[i]));
      seen |= bit;
      if (!read_named(src, out, i)) {
        src.stamp();
        return false;
      }
    }
    for (std::size_t i = 0; i < kNamed; ++i) {
      if (kRequired[i] && !(seen & (std::uint64_t{1} << i))) { return src.fail(Error::missing_field(names()[i])); }
    }
    if constexpr (kHasInline) {
      const auto& f = std::get<kFields - 1>(fields_);
      using M = typename std::decay_t<decltype(f)>::member_type;
      ValueReader inner(set_aside, Origin::answer);
      if (!Codec<M>::read(inner, out.*(f.member))) return src.fail(inner.take_error());
    }
    return true;
  }

  template <class Src>
  bool read_array(Src& src, Owner& out) const {
    if (!src.begin_array()) return false;
    for (std::size_t i = 0; i < kNamed; ++i) {
      bool more;
      if (!src.next_element(more)) return false;
      if (!more) {
        for (std::size_t j = i; j < kNamed; ++j) {
          if (!kDefaulted[j]) {
            return src.fail(Error::invalid_length(j, detail::expected_with_length(expected(), kNamed)));
          }
        }
        return true;
      }
      if (!read_named(src, out, i)) {
        src.stamp();
        return false;
      }
    }
    return src.end_fixed_array(kNamed);
  }

  template <class W, class F>
  static void write_member(W& w, const Owner& v, const F& f) {
    if constexpr (F::is_inline) {
      Codec<typename F::member_type>::schema.write_fields(w, v.*(f.member));
    } else {
      const auto& m = v.*(f.member);
      if constexpr (F::skips_if_none) {
        if (!m) return;
      }
      w.key(f.name);
      F::codec::write(w, m);
    }
  }

  std::string_view name_;
  bool variant_ = false;
  bool deny_unknown_ = false;
  std::tuple<Fs...> fields_;
};

template <class F0, class... Fs>
constexpr auto record(std::string_view name, F0 first, Fs... rest) {
  using Owner = typename F0::owner_type;
  static_assert((std::is_same_v<Owner, typename Fs::owner_type> && ...), "every member must belong to the same record");
  return Record<Owner, F0, Fs...>(name, false, first, rest...);
}

template <class F0, class... Fs>
constexpr auto variant_record(std::string_view name, F0 first, Fs... rest) {
  using Owner = typename F0::owner_type;
  static_assert((std::is_same_v<Owner, typename Fs::owner_type> && ...), "every member must belong to the same record");
  return Record<Owner, F0, Fs...>(name, true, first, rest...);
}

// ---- tagged records --------------------------------------------------------

template <class Owner, class V, std::size_t N>
class InternallyTagged {
 public:
  static_assert(std::variant_size_v<V> == N, "one tag text per alternative");

  constexpr InternallyTagged(std::string_view name, std::string_view tag, V Owner::*member,
                             std::array<std::string_view, N> tags)
      : name_(name), tag_(tag), member_(member), tags_(tags) {}

  std::string expected() const { return "internally tagged enum " + std::string(name_); }

  template <class Src>
  bool read(Src& src, Owner& out) const {
    Kind k;
    if (!src.peek(k)) return false;
    if constexpr (!Src::held) {
      // When the tag comes first, as this program and its server write it, the
      // alternative is read straight from the bytes. Anything else (the tag
      // later, a fault, an alternative that must be held) reads the value again
      // from its start the general way, so answers and errors stay the same.
      if (k == Kind::object) {
        const auto start = src.mark();
        if (read_tag_first(src, out)) return true;
        src.rewind(start);
      }
    }
    std::size_t which = N;
    Value held;
    if (k == Kind::object) {
      if (!src.begin_object()) return false;
      held = Value(Object{});
      for (;;) {
        bool more;
        std::string_view key;
        if (!src.next_key(more, key)) return false;
        if (!more) break;
        if (key == tag_) {
          if (!detail::read_tag_member(src, tag_, tags_, which)) return false;
        } else if (!detail::hold_member(src, *held.as_object(), key)) {
          return false;
        }
      }
      if (which == N) return src.fail(Error::missing_field(tag_));
    } else if (k == Kind::array) {
      if (!src.begin_array()) return false;
      bool more;
      if (!src.next_element(more)) return false;
      if (!more) return src.fail(Error::missing_field(tag_));
      if (!detail::read_tag(src, tags_, which)) return false;
      held = Value(Array{});
      for (;;) {
        if (!src.next_element(more)) return false;
        if (!more) break;
        Array& rest = *held.as_array();
        rest.emplace_back();
        if (!src.read_value(rest.back())) return false;
      }
    } else {
      return src.invalid_type(expected());
    }
    // The variant is read from what was held, after the value has ended: its
    // errors have no position of their own (the enclosing reader adds one).
    ValueReader inner(held, Origin::answer);
    const bool ok = detail::emplace_and(out.*member_, which, [&](auto& alt) {
      using A = std::decay_t<decltype(alt)>;
      if constexpr (UnitType<A>) {
        return true;
      } else {
        return Codec<A>::read(inner, alt);
      }
    });
    if (!ok) return src.adopt(inner.take_error());
    return true;
  }

  template <class W>
  void write(W& w, const Owner& v) const {
    const V& var = v.*member_;
    detail::begin_tagged(w, tag_, tags_[var.index()]);
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (!UnitType<A>) Codec<A>::schema.write_fields(w, alt);
        },
        var);
    w.end_object();
  }

 private:
  template <class Src>
  bool read_tag_first(Src& src, Owner& out) const {
    if (!src.begin_object()) return false;
    bool more;
    std::string_view key;
    if (!src.next_key(more, key) || !more || key != tag_) return false;
    std::size_t which = N;
    if (!detail::read_tag(src, tags_, which)) return false;
    return detail::emplace_and(out.*member_, which, [&](auto& alt) {
      using A = std::decay_t<decltype(alt)>;
      if constexpr (UnitType<A>) {
        return false;
      } else {
        return Codec<A>::schema.read_after_tag(src, alt, tag_);
      }
    });
  }

  std::string_view name_;
  std::string_view tag_;
  V Owner::*member_;
  std::array<std::string_view, N> tags_;
};

template <class Owner, class V, std::size_t N>
class AdjacentlyTagged {
 public:
  static_assert(std::variant_size_v<V> == N, "one tag text per alternative");

  constexpr AdjacentlyTagged(std::string_view name, std::string_view tag, std::string_view content, V Owner::*member,
                             std::array<std::string_view, N> tags)
      : name_(name), tag_(tag), content_(content), member_(member), tags_(tags) {}

  std::string expected() const { return "adjacently tagged enum " + std::string(name_); }

  template <class Src>
  bool read(Src& src, Owner& out) const {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::object) return read_object(src, out);
    if (k == Kind::array) {
      if (!src.begin_array()) return false;
      bool more;
      std::size_t which = N;
      if (!src.next_element(more)) return false;
      if (!more) return src.fail(Error::invalid_length(0, expected()));
      if (!detail::read_tag(src, tags_, which)) return false;
      if (!src.next_element(more)) return false;
      if (!more) return src.fail(Error::invalid_length(1, expected()));
      if (!read_content(src, out, which)) {
        src.stamp();
        return false;
      }
      return src.end_fixed_array(2);
    }
    return src.invalid_type(expected());
  }

  template <class W>
  void write(W& w, const Owner& v) const {
    const V& var = v.*member_;
    detail::begin_tagged(w, tag_, tags_[var.index()]);
    std::visit(
        [&](const auto& alt) {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (!UnitType<A>) {
            w.key(content_);
            Codec<A>::write(w, alt);
          }
        },
        var);
    w.end_object();
  }

 private:
  template <class Src>
  bool read_content(Src& src, Owner& out, std::size_t which) const {
    return detail::emplace_and(out.*member_, which,
                               [&](auto& alt) { return Codec<std::decay_t<decltype(alt)>>::read(src, alt); });
  }

  static constexpr bool is_unit(std::size_t which) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool r = false;
      (void)((I == which && (r = UnitType<std::variant_alternative_t<I, V>>, true)) || ...);
      return r;
    }(std::make_index_sequence<N>{});
  }

  template <class Src>
  bool read_object(Src& src, Owner& out) const {
    if (!src.begin_object()) return false;
    std::size_t which = N;
    bool have_content = false;
    std::optional<Value> held;
    for (;;) {
      bool more;
      std::string_view key;
      if (!src.next_key(more, key)) return false;
      if (!more) break;
      if (key == tag_) {
        if (!detail::read_tag_member(src, tag_, tags_, which)) return false;
        if (held) {
          ValueReader inner(*held, Origin::answer);
          if (!read_content(inner, out, which)) return src.fail(inner.take_error());
          held.reset();
        }
      } else if (key == content_) {
        if (have_content) return src.fail(Error::duplicate_field(content_));
        have_content = true;
        if (which != N) {
          if (!read_content(src, out, which)) {
            src.stamp();
            return false;
          }
        } else {
          held.emplace();
          if (!src.read_value(*held)) return false;
        }
      } else if (!src.skip_value()) {
        return false;
      }
    }
    if (which == N) return src.fail(Error::missing_field(tag_));
    if (!have_content) {
      if (!is_unit(which)) return src.fail(Error::missing_field(content_));
      detail::emplace_and(out.*member_, which, [](auto&) { return true; });
    }
    return true;
  }

  std::string_view name_;
  std::string_view tag_;
  std::string_view content_;
  V Owner::*member_;
  std::array<std::string_view, N> tags_;
};

template <class Owner, class V, class... Tags>
constexpr auto internally_tagged(std::string_view name, std::string_view tag, V Owner::*member, Tags... tags) {
  return InternallyTagged<Owner, V, sizeof...(Tags)>(
      name, tag, member, std::array<std::string_view, sizeof...(Tags)>{std::string_view(tags)...});
}

template <class Owner, class V, class... Tags>
constexpr auto adjacently_tagged(std::string_view name, std::string_view tag, std::string_view content,
                                 V Owner::*member, Tags... tags) {
  return AdjacentlyTagged<Owner, V, sizeof...(Tags)>(
      name, tag, content, member, std::array<std::string_view, sizeof...(Tags)>{std::string_view(tags)...});
}

// ---- the codec of every type with a schema ---------------------------------

// A record's reader and writer are function templates that are not inline, so
// a header can declare them instantiated elsewhere: ZORVIC_JSON_EXTERN_RECORD
// after the record, ZORVIC_JSON_INSTANTIATE_RECORD in one source file of the
// record's library. A file that reads or writes the record then calls those
// instead of compiling the whole reader and writer again.
template <class T, class Src>
bool read_record(Src& src, T& out);
template <class T, class W>
void write_record(W& w, const T& v);

template <class T>
  requires requires { T::json_schema(); }
struct Codec<T> {
  static constexpr auto schema = T::json_schema();
  template <class Src>
  static bool read(Src& src, T& out) {
    return read_record<T>(src, out);
  }
  template <class W>
  static void write(W& w, const T& v) {
    write_record<T>(w, v);
  }
};

template <class T, class Src>
bool read_record(Src& src, T& out) {
  return Codec<T>::schema.read(src, out);
}
template <class T, class W>
void write_record(W& w, const T& v) {
  Codec<T>::schema.write(w, v);
}

}  // namespace zorvic::json

// The readers (bytes, held values) and writers (text, wiping text and bytes,
// the size count) of record T, declared with `extern` or instantiated with
// nothing as `prefix`. At namespace scope outside any namespace.
#define ZORVIC_JSON_RECORD_CODECS(prefix, T)                                                                    \
  prefix template bool zorvic::json::read_record<T, zorvic::json::Reader>(zorvic::json::Reader&, T&);           \
  prefix template bool zorvic::json::read_record<T, zorvic::json::ValueReader>(zorvic::json::ValueReader&, T&); \
  prefix template void zorvic::json::write_record<T, zorvic::json::Writer<std::string>>(                        \
      zorvic::json::Writer<std::string>&, const T&);                                                            \
  prefix template void zorvic::json::write_record<T, zorvic::json::Writer<zorvic::SecretString>>(               \
      zorvic::json::Writer<zorvic::SecretString>&, const T&);                                                   \
  prefix template void zorvic::json::write_record<T, zorvic::json::Writer<zorvic::SecretBytes>>(                \
      zorvic::json::Writer<zorvic::SecretBytes>&, const T&);                                                    \
  prefix template void zorvic::json::write_record<T, zorvic::json::Writer<zorvic::json::CountingSink>>(         \
      zorvic::json::Writer<zorvic::json::CountingSink>&, const T&)
#define ZORVIC_JSON_EXTERN_RECORD(T) ZORVIC_JSON_RECORD_CODECS(extern, T)
#define ZORVIC_JSON_INSTANTIATE_RECORD(T) ZORVIC_JSON_RECORD_CODECS(, T)

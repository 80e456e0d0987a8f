// WrappedKey: one account's copy of a secret's key as the server keeps it,
// tagged on "wrap": "shared" with a SealedBox sealed to a member's public key,
// or "owner" with a Sealed under the owner's self-wrap key; the record is the
// member "key". (The JSON forms of Sealed, SealedBox and PublicKey come with
// those types.)
#pragma once

#include <variant>

#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::api {

struct WrappedKey {
  std::variant<SealedBox, Sealed> value;

  bool is_owner() const noexcept { return value.index() == 1; }
  const Sealed* owner() const noexcept { return std::get_if<Sealed>(&value); }
  const SealedBox* shared() const noexcept { return std::get_if<SealedBox>(&value); }
  static WrappedKey owner_copy(Sealed s) { return WrappedKey{std::move(s)}; }
  static WrappedKey shared_copy(SealedBox b) { return WrappedKey{std::move(b)}; }

  static constexpr auto json_schema() {
    return json::adjacently_tagged("WrappedKey", "wrap", "key", &WrappedKey::value, "shared", "owner");
  }
  friend bool operator==(const WrappedKey&, const WrappedKey&) = default;
};

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/secrets.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::WrappedKey);

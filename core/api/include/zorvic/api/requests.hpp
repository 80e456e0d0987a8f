// The request bodies of the server's API. Written with json::to_secret_string
// (compact, members in declared order); an optional member is either left out
// when absent (json::skip_if_none) or written as null, fixed per member.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorvic/api/sealed.hpp"

namespace zorvic::api {

// The members have no defaults of their own, so a builder must set both: an untouched one is still
// written, as an empty value, because neither field carries json::skip_if_none.
struct LoginRequest {
  std::string email;
  SecretString auth_hash;
  static constexpr auto json_schema() {
    using T = LoginRequest;
    // The strings are the names on the wire and the member pointers say where the values come
    // from. Renaming a C++ member therefore leaves the JSON alone, while editing a string changes
    // the body the server receives.
    return json::record("LoginRequest", json::field("email", &T::email), json::field("auth_hash", &T::auth_hash));
  }
};

struct RegisterRequest {
  std::string email;
  SecretString auth_hash;
  PublicKey public_key;
  Sealed encrypted_private_key;
  std::optional<SecretString> registration_token;  // left out when absent
  static constexpr auto json_schema() {
    using T = RegisterRequest;
    // Only the token can drop out of the body: without it four members are written and
    // "encrypted_private_key" is the last, with it there are five.
    return json::record("RegisterRequest", json::field("email", &T::email), json::field("auth_hash", &T::auth_hash),
                        json::field("public_key", &T::public_key),
                        json::field("encrypted_private_key", &T::encrypted_private_key),
                        json::field("registration_token", &T::registration_token, json::skip_if_none));
  }
};

// Both hashes are plain members here, unlike the two of the same names in PasswordChange, so this
// body cannot leave out either one.
struct ServerAddressChange {
  SecretString current_auth_hash;
  SecretString new_auth_hash;
  static constexpr auto json_schema() {
    using T = ServerAddressChange;
    return json::record("ServerAddressChange", json::field("current_auth_hash", &T::current_auth_hash),
                        json::field("new_auth_hash", &T::new_auth_hash));
  }
};

// One owned secret key sealed again under the new self-wrap key.
struct RewrappedKey {
  std::int64_t secret_id = 0;
  // Signed 64-bit like SecretView::key_version, so a version read from the server can be copied
  // here without a conversion.
  std::int64_t key_version = 0;
  // Build it with WrappedKey::owner_copy. A default-constructed WrappedKey holds the first
  // alternative of its variant, the SealedBox, and would be written with the tag "shared"; the
  // type does not enforce the owner form.
  WrappedKey wrapped_key;  // the "owner" form
  static constexpr auto json_schema() {
    using T = RewrappedKey;
    return json::record("RewrappedKey", json::field("secret_id", &T::secret_id),
                        json::field("key_version", &T::key_version), json::field("wrapped_key", &T::wrapped_key));
  }
};

// The private key and the rewrapped keys travel in one body. For an account without passphrase
// sign-in that owns two secrets, the body has just "encrypted_private_key" and a "rewrapped_keys"
// array of two entries.
struct PasswordChange {
  std::optional<SecretString> current_auth_hash;  // both left out for an account without passphrase sign-in
  std::optional<SecretString> new_auth_hash;
  Sealed encrypted_private_key;
  std::vector<RewrappedKey> rewrapped_keys;
  static constexpr auto json_schema() {
    using T = PasswordChange;
    // Each hash is skipped on its own and nothing in the type ties them together, so the builder
    // has to set both or neither. "rewrapped_keys" has no skip option: an empty list is still
    // written, as [].
    return json::record("PasswordChange", json::field("current_auth_hash", &T::current_auth_hash, json::skip_if_none),
                        json::field("new_auth_hash", &T::new_auth_hash, json::skip_if_none),
                        json::field("encrypted_private_key", &T::encrypted_private_key),
                        json::field("rewrapped_keys", &T::rewrapped_keys));
  }
};

struct DeviceRegistration {
  SecretString proof;
  SecretString secret;                  // 32 random bytes, URL-safe base64 without padding
  std::optional<std::int64_t> replaces;  // written as null when absent
  static constexpr auto json_schema() {
    using T = DeviceRegistration;
    // "replaces" has no json::skip_if_none, so a first registration is written with
    // "replaces":null; adding the option would remove the member from the body.
    return json::record("DeviceRegistration", json::field("proof", &T::proof), json::field("secret", &T::secret),
                        json::field("replaces", &T::replaces));
  }
};

// The enumerators have the values 0 and 1, and json_names lists their texts in the same order. A
// new purpose needs its name at the matching position and a larger array size.
enum class OAuthPurpose : std::uint8_t { sign_in, link };
// The argument's value is not read; its type selects the overload. Keep the function in the enum's
// own namespace, where argument-dependent lookup finds it.
constexpr std::array<std::string_view, 2> json_names(OAuthPurpose) { return {"sign_in", "link"}; }

struct OAuthStartRequest {
  std::string redirect_uri;
  // The default is written out like any other value, so an untouched request says
  // "purpose":"sign_in" explicitly.
  OAuthPurpose purpose = OAuthPurpose::sign_in;
  static constexpr auto json_schema() {
    using T = OAuthStartRequest;
    return json::record("OAuthStartRequest", json::field("redirect_uri", &T::redirect_uri),
                        json::field("purpose", &T::purpose));
  }
};

struct OAuthCallbackRequest {
  std::string state;
  SecretString app_secret;
  SecretString code;
  static constexpr auto json_schema() {
    using T = OAuthCallbackRequest;
    return json::record("OAuthCallbackRequest", json::field("state", &T::state),
                        json::field("app_secret", &T::app_secret), json::field("code", &T::code));
  }
};

// Has the three members of OAuthCallbackRequest plus the optional hash. OAuthUnlinkRequest, in
// contrast, has the hash as a plain member and cannot omit it.
struct OAuthLinkRequest {
  std::string state;
  SecretString app_secret;
  SecretString code;
  std::optional<SecretString> current_auth_hash;  // left out when absent
  static constexpr auto json_schema() {
    using T = OAuthLinkRequest;
    return json::record("OAuthLinkRequest", json::field("state", &T::state), json::field("app_secret", &T::app_secret),
                        json::field("code", &T::code),
                        json::field("current_auth_hash", &T::current_auth_hash, json::skip_if_none));
  }
};

struct OAuthUnlinkRequest {
  SecretString current_auth_hash;
  static constexpr auto json_schema() {
    return json::record("OAuthUnlinkRequest", json::field("current_auth_hash", &OAuthUnlinkRequest::current_auth_hash));
  }
};

// The ticket stands where RegisterRequest has the e-mail address and the auth hash; it is the one
// delivered in RegistrationRequired. The key members and the optional token are the same in both.
struct OAuthRegisterRequest {
  SecretString ticket;
  PublicKey public_key;
  Sealed encrypted_private_key;
  std::optional<SecretString> registration_token;  // left out when absent
  static constexpr auto json_schema() {
    using T = OAuthRegisterRequest;
    return json::record("OAuthRegisterRequest", json::field("ticket", &T::ticket),
                        json::field("public_key", &T::public_key),
                        json::field("encrypted_private_key", &T::encrypted_private_key),
                        json::field("registration_token", &T::registration_token, json::skip_if_none));
  }
};

struct ProjectName {
  std::string name;
  static constexpr auto json_schema() { return json::record("ProjectName", json::field("name", &ProjectName::name)); }
};

struct IconUpload {
  // Holds the raw image bytes. json::Base64 turns them into text while the body is written, three
  // bytes into four characters, so a caller that encoded them beforehand would send them encoded
  // twice.
  std::vector<std::uint8_t> png;
  static constexpr auto json_schema() {
    return json::record("IconUpload", json::field("png", &IconUpload::png, json::with<json::Base64>));
  }
};

struct IconRequest {
  std::vector<std::string> hashes;
  static constexpr auto json_schema() {
    return json::record("IconRequest", json::field("hashes", &IconRequest::hashes));
  }
};

// "No project" has three spellings in these requests: the member is missing here, it is null in
// SecretMove, and it is the action "clear" in ProjectAssignment. They are not interchangeable.
struct NewSecret {
  std::string name;
  Sealed payload;
  WrappedKey wrapped_key;                 // the "owner" form
  std::optional<std::int64_t> project_id;  // left out for a secret under no project
  static constexpr auto json_schema() {
    using T = NewSecret;
    return json::record("NewSecret", json::field("name", &T::name), json::field("payload", &T::payload),
                        json::field("wrapped_key", &T::wrapped_key),
                        json::field("project_id", &T::project_id, json::skip_if_none));
  }
};

// What happens to a secret's project: {"action":"keep"}, {"action":"clear"} or
// {"action":"set","project_id":N}. Also read from the page's secret form.
struct ProjectAssignment {
  struct Keep {
    using json_unit_tag = void;
    // The defaulted comparison of ProjectAssignment compares the variant, which needs == on every
    // alternative. Keep has no state, so two of them are equal.
    friend bool operator==(Keep, Keep) noexcept { return true; }
  };
  struct Clear {
    using json_unit_tag = void;
    friend bool operator==(Clear, Clear) noexcept { return true; }
  };
  // The order of the alternatives must match the names "keep", "clear", "set" in json_schema,
  // since those are given by position. Keep being first also makes it the default: a
  // ProjectAssignment nobody touched means "leave the project as it is".
  std::variant<Keep, Clear, std::int64_t> value;

  static ProjectAssignment keep() { return {Keep{}}; }
  static ProjectAssignment clear() { return {Clear{}}; }
  static ProjectAssignment set(std::int64_t project_id) { return {project_id}; }
  // Null for Keep and Clear. Otherwise it points into this object, so it must not be used after
  // the assignment is destroyed or given another value.
  const std::int64_t* project_id() const noexcept { return std::get_if<std::int64_t>(&value); }

  static constexpr auto json_schema() {
    // "project_id" is the content member beside the tag: set(7) becomes
    // {"action":"set","project_id":7}, while the two unit alternatives have no content and write
    // the action alone.
    return json::adjacently_tagged("ProjectAssignment", "action", "project_id", &ProjectAssignment::value, "keep",
                                   "clear", "set");
  }
  // The variant compares which alternative is held before its content: keep() differs from
  // clear(), and set(7) equals set(7) but not set(8).
  friend bool operator==(const ProjectAssignment&, const ProjectAssignment&) = default;
};

struct SecretUpdate {
  std::int64_t key_version = 0;
  std::string name;
  Sealed payload;
  // Always part of the body, even when nothing changes; the default is written as
  // "project":{"action":"keep"}.
  ProjectAssignment project;
  static constexpr auto json_schema() {
    using T = SecretUpdate;
    return json::record("SecretUpdate", json::field("key_version", &T::key_version), json::field("name", &T::name),
                        json::field("payload", &T::payload), json::field("project", &T::project));
  }
};

struct SecretMove {
  std::optional<std::int64_t> project_id;  // null: out of every project
  static constexpr auto json_schema() {
    // Here null is the instruction itself, {"project_id":null}, so the field must not get
    // json::skip_if_none: the body would shrink to {} and no longer say where the secret goes.
    return json::record("SecretMove", json::field("project_id", &SecretMove::project_id));
  }
};

struct MemberProjectChange {
  bool share_project = false;
  static constexpr auto json_schema() {
    return json::record("MemberProjectChange", json::field("share_project", &MemberProjectChange::share_project));
  }
};

struct InviteRequest {
  std::int64_t key_version = 0;
  std::string email;
  std::string fingerprint;
  SealedBox wrapped_key;  // a bare sealed box, not a WrappedKey
  std::string message;
  bool share_project = false;
  static constexpr auto json_schema() {
    using T = InviteRequest;
    // "wrapped_key" is written without the "wrap" tag, whereas the member of the same name in
    // WrappedKeyFor is an object with "wrap" and "key". An empty message is still sent, as "".
    return json::record("InviteRequest", json::field("key_version", &T::key_version), json::field("email", &T::email),
                        json::field("fingerprint", &T::fingerprint), json::field("wrapped_key", &T::wrapped_key),
                        json::field("message", &T::message), json::field("share_project", &T::share_project));
  }
};

struct WrappedKeyFor {
  std::int64_t user_id = 0;
  WrappedKey wrapped_key;
  static constexpr auto json_schema() {
    using T = WrappedKeyFor;
    return json::record("WrappedKeyFor", json::field("user_id", &T::user_id),
                        json::field("wrapped_key", &T::wrapped_key));
  }
};

struct AccessRevocation {
  std::int64_t key_version = 0;
  Sealed payload;
  // The vector is written in the order it was filled, so the caller has to append the owner's copy
  // last. With two remaining members there are three entries: two tagged "shared", then one tagged
  // "owner".
  std::vector<WrappedKeyFor> wrapped_keys;  // "shared" copies first, the "owner" copy last
  static constexpr auto json_schema() {
    using T = AccessRevocation;
    return json::record("AccessRevocation", json::field("key_version", &T::key_version),
                        json::field("payload", &T::payload), json::field("wrapped_keys", &T::wrapped_keys));
  }
};

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/
// (account_requests.cpp, vault_requests.cpp).
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::LoginRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::RegisterRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ServerAddressChange);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::RewrappedKey);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::PasswordChange);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::DeviceRegistration);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthStartRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthCallbackRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthLinkRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthUnlinkRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OAuthRegisterRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ProjectName);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::IconUpload);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::IconRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::NewSecret);
// Keep and Clear need no line of their own: they are handled inside this type through their
// json_unit_tag.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ProjectAssignment);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SecretUpdate);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SecretMove);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::MemberProjectChange);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::InviteRequest);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::WrappedKeyFor);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::AccessRevocation);

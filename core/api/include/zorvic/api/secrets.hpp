// The server's records about secrets and projects: SecretView with its
// SecretProject, SecretKeyView, ProjectView, ProjectIcon and ProjectIconSet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zorvic/api/sealed.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/rfc3339.hpp"

namespace zorvic::api {

// The project a listed secret is shown under: one of the account's own
// ("own", with its id) or someone else's ("shared", no id). Tagged on "as".
struct OwnProject {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = OwnProject;
    return json::variant_record("SecretProject::Own", json::field("id", &T::id), json::field("name", &T::name),
                                json::field("icon", &T::icon, json::defaulted));
  }
  friend bool operator==(const OwnProject&, const OwnProject&) = default;
};

struct SharedProject {
  std::string name;
  std::optional<std::string> icon;
  static constexpr auto json_schema() {
    using T = SharedProject;
    return json::variant_record("SecretProject::Shared", json::field("name", &T::name),
                                json::field("icon", &T::icon, json::defaulted));
  }
  friend bool operator==(const SharedProject&, const SharedProject&) = default;
};

struct SecretProject {
  using Own = OwnProject;
  using Shared = SharedProject;
  std::variant<Own, Shared> value;

  const Own* own() const noexcept { return std::get_if<Own>(&value); }
  const Shared* shared() const noexcept { return std::get_if<Shared>(&value); }

  static constexpr auto json_schema() {
    return json::internally_tagged("SecretProject", "as", &SecretProject::value, "own", "shared");
  }
  friend bool operator==(const SecretProject&, const SecretProject&) = default;
};

struct SecretView {
  std::int64_t id = 0;
  std::string name;
  std::string owner_email;
  bool is_owner = false;
  Sealed payload;
  WrappedKey wrapped_key;
  rfc3339::Instant updated_at;
  std::int64_t key_version = 0;
  std::optional<SecretProject> project;
  std::optional<SharingSummary> sharing;

  static constexpr auto json_schema() {
    using T = SecretView;
    return json::record("SecretView", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("owner_email", &T::owner_email), json::field("is_owner", &T::is_owner),
                        json::field("payload", &T::payload), json::field("wrapped_key", &T::wrapped_key),
                        json::field("updated_at", &T::updated_at), json::field("key_version", &T::key_version),
                        json::field("project", &T::project), json::field("sharing", &T::sharing, json::defaulted));
  }
  friend bool operator==(const SecretView&, const SecretView&) = default;
};
// A listing of thousands is read into a growing vector: one that cannot move
// its records copies every one of them each time it grows.
static_assert(std::is_nothrow_move_constructible_v<SecretView>);

struct SecretKeyView {
  std::int64_t id = 0;
  std::string name;
  std::int64_t key_version = 0;
  bool is_owner = false;
  WrappedKey wrapped_key;

  static constexpr auto json_schema() {
    using T = SecretKeyView;
    return json::record("SecretKeyView", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("key_version", &T::key_version), json::field("is_owner", &T::is_owner),
                        json::field("wrapped_key", &T::wrapped_key));
  }
  friend bool operator==(const SecretKeyView&, const SecretKeyView&) = default;
};

struct ProjectView {
  std::int64_t id = 0;
  std::string name;
  std::int64_t secret_count = 0;
  std::optional<std::string> icon;

  static constexpr auto json_schema() {
    using T = ProjectView;
    return json::record("ProjectView", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("secret_count", &T::secret_count), json::field("icon", &T::icon, json::defaulted));
  }
  friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

struct ProjectIcon {
  std::string hash;
  std::vector<std::uint8_t> png;

  static constexpr auto json_schema() {
    using T = ProjectIcon;
    return json::record("ProjectIcon", json::field("hash", &T::hash),
                        json::field("png", &T::png, json::with<json::Base64>));
  }
  friend bool operator==(const ProjectIcon&, const ProjectIcon&) = default;
};

struct ProjectIconSet {
  std::string icon;

  static constexpr auto json_schema() {
    return json::record("ProjectIconSet", json::field("icon", &ProjectIconSet::icon));
  }
  friend bool operator==(const ProjectIconSet&, const ProjectIconSet&) = default;
};

// The projects' names with A-Z lowered to a-z (every other byte unchanged),
// each once, to match names without regard to ASCII case. Consumes the list.
std::unordered_set<std::string> collect_string_set(std::vector<ProjectView> projects);

}  // namespace zorvic::api

// Read and written through the instantiations in src/record_codecs/secrets.cpp.
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::OwnProject);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SharedProject);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SecretProject);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SecretView);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::SecretKeyView);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ProjectView);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ProjectIcon);
ZORVIC_JSON_EXTERN_RECORD(zorvic::api::ProjectIconSet);

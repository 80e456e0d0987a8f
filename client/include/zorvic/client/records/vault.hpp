// The page's records of the vault: the editor's secret form, the listed
// secrets, a created project, a web address found in a secret.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/client/records/common.hpp"
#include "zorvic/rfc3339.hpp"

namespace zorvic::client {

// One extra field as the editor sends it.
struct FieldInput {
  std::optional<std::string> id;     // the stored field's id; none: a new field
  SecretString label;
  std::optional<SecretString> value;  // none: keep the stored value of field `id`
  bool secret = false;

  static constexpr auto json_schema() {
    using T = FieldInput;
    return json::record("FieldInput", json::field("id", &T::id, json::defaulted), json::field("label", &T::label),
                        json::field("value", &T::value), json::field("secret", &T::secret, json::defaulted));
  }
};

// A secret as the editor sends it ("create_secret", "update_secret").
struct SecretForm {
  std::string name;
  SecretString username;
  std::optional<SecretString> password;  // none: keep the stored one (an update)
  SecretString url;
  SecretString notes;
  std::vector<FieldInput> fields;
  api::ProjectAssignment project;  // absent: keep

  static constexpr auto json_schema() {
    using T = SecretForm;
    return json::record("SecretForm", json::field("name", &T::name), json::field("username", &T::username),
                        json::field("password", &T::password), json::field("url", &T::url, json::defaulted),
                        json::field("notes", &T::notes, json::defaulted),
                        json::field("fields", &T::fields, json::defaulted),
                        json::field("project", &T::project, json::defaulted));
  }
};

// One extra field of a listed secret; a hidden field's value is always "".
struct StoredField {
  SecretString id;
  SecretString label;
  bool has_value = false;
  SecretString value;
  bool secret = false;

  static constexpr auto json_schema() {
    using T = StoredField;
    return json::record("StoredField", json::field("id", &T::id), json::field("label", &T::label),
                        json::field("has_value", &T::has_value), json::field("value", &T::value),
                        json::field("secret", &T::secret));
  }
  friend bool operator==(const StoredField&, const StoredField&) = default;
};

// The project shown on a listed secret; `id` is none for another owner's.
struct SecretProjectView {
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> icon;

  static constexpr auto json_schema() {
    using T = SecretProjectView;
    return json::record("SecretProjectView", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("icon", &T::icon));
  }
  friend bool operator==(const SecretProjectView&, const SecretProjectView&) = default;
};

// One secret as "list_secrets" lists it. When it could not be opened, `error`
// holds why, its texts are empty and it has no fields.
struct SecretSummary {
  std::int64_t id = 0;
  std::string name;
  SecretString username;
  SecretString url;
  SecretString notes;
  std::vector<StoredField> fields;
  bool is_owner = false;
  std::string owner_email;
  rfc3339::Instant updated_at;
  std::optional<std::string> error;
  std::optional<SecretProjectView> project;
  std::optional<api::SharingSummary> sharing;

  static constexpr auto json_schema() {
    using T = SecretSummary;
    return json::record("SecretSummary", json::field("id", &T::id), json::field("name", &T::name),
                        json::field("username", &T::username), json::field("url", &T::url),
                        json::field("notes", &T::notes), json::field("fields", &T::fields),
                        json::field("is_owner", &T::is_owner), json::field("owner_email", &T::owner_email),
                        json::field("updated_at", &T::updated_at), json::field("error", &T::error),
                        json::field("project", &T::project), json::field("sharing", &T::sharing));
  }
  friend bool operator==(const SecretSummary&, const SecretSummary&) = default;
};

// The answer of "create_project_with_icon".
struct CreatedProject {
  std::int64_t id = 0;
  std::optional<std::string> icon_error;

  static constexpr auto json_schema() {
    return json::record("CreatedProject", json::field("id", &CreatedProject::id),
                        json::field("icon_error", &CreatedProject::icon_error));
  }
  friend bool operator==(const CreatedProject&, const CreatedProject&) = default;
};

// A web address found in a secret: what the page shows and links to.
struct WebLink {
  std::string shown;
  std::string address;

  static constexpr auto json_schema() {
    return json::record("WebLink", json::field("shown", &WebLink::shown), json::field("address", &WebLink::address));
  }
  friend bool operator==(const WebLink&, const WebLink&) = default;
};

}  // namespace zorvic::client

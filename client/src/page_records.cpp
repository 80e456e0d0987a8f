#include "zorvic/client/page_records.hpp"

#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

// The page and the native side must agree on the limits the page reads.
static_assert(UiConstants{}.max_custom_fields == secret::MAX_FIELDS);
static_assert(UiConstants{}.max_label_length == secret::MAX_LABEL_CHARS);
static_assert(UiConstants{}.max_field_length == secret::MAX_VALUE_CHARS);
static_assert(UiConstants{}.max_project_name_length == secret::MAX_PROJECT_NAME_CHARS);
static_assert(UiConstants{}.max_import_file_bytes == export_file::MAX_FILE_BYTES);

SecretString rejection_json(const CommandError& error) {
  // Members in the order of their names, as the page has always received them.
  SecretString out;
  json::Writer<SecretString> w(out);
  w.begin_object();
  w.key("code");
  w.string(error_code_text(error.code));
  w.key("message");
  w.string(error.message);
  w.key("quotes_server");
  w.boolean(error.quotes_server);
  if (error.retry_after_secs) {
    w.key("retry_after_secs");
    w.uinteger(*error.retry_after_secs);
  }
  w.end_object();
  return out;
}

UiConstants ui_constants(std::string default_server) {
  UiConstants c;
  c.default_server = std::move(default_server);
  return c;
}

std::string_view key_status_text(KeyStatus::Kind kind) noexcept {
  switch (kind) {
    case KeyStatus::Kind::New: return "new";
    case KeyStatus::Kind::Known: return "known";
    case KeyStatus::Kind::Changed: return "changed";
  }
  return "new";
}

}  // namespace zorvic::client

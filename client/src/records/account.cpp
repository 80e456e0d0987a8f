#include "zorvic/client/records/account.hpp"

#include "zorvic/client/clipboard.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {

// The page and the native side must agree on the limits the page reads.
static_assert(UiConstants{}.max_custom_fields == secret::MAX_FIELDS);
static_assert(UiConstants{}.max_label_length == secret::MAX_LABEL_CHARS);
static_assert(UiConstants{}.max_field_length == secret::MAX_VALUE_CHARS);
static_assert(UiConstants{}.max_project_name_length == secret::MAX_PROJECT_NAME_CHARS);
static_assert(UiConstants{}.max_import_file_bytes == export_file::MAX_FILE_BYTES);
static_assert(UiConstants{}.clipboard_clear_after_secs == kClipboardClearAfterSecs);

UiConstants ui_constants(std::string default_server) {
  UiConstants c;
  c.default_server = std::move(default_server);
  return c;
}

}  // namespace zorvic::client

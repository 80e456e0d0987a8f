// The limits the page reads from the constant record are the ones the native
// side enforces.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "zorvic/client/host/clipboard.hpp"
#include "zorvic/client/sharing/invitees.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic::client {
namespace {

// Each row puts a value read from the record beside the native constant it must equal, so a change
// to only one side fails here. A limit added to the record is not covered until it gets a row of
// its own.
TEST(UiConstants, ThePagesLimitsAreTheNativeOnes) {
  const UiConstants c = ui_constants("https://vault.example");
  const std::pair<std::string_view, std::pair<std::uint64_t, std::uint64_t>> cases[] = {
      {"max_custom_fields", {c.max_custom_fields, secret::kMaxFields}},
      {"max_label_length", {c.max_label_length, secret::kMaxLabelChars}},
      {"max_field_length", {c.max_field_length, secret::kMaxValueChars}},
      {"max_project_name_length", {c.max_project_name_length, secret::kMaxProjectNameChars}},
      {"max_import_file_bytes", {c.max_import_file_bytes, export_file::kMaxFileBytes}},
      {"clipboard_clear_after_secs", {c.clipboard_clear_after_secs, kClipboardClearAfterSecs}},
      {"max_invitees", {c.max_invitees, MAX_INVITEES}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each limit that differs. The
  // name is streamed because two bare numbers would not tell which row failed.
  for (const auto& [name, values] : cases) EXPECT_EQ(values.first, values.second) << name;
  EXPECT_EQ(c.default_server, "https://vault.example");
}

}  // namespace
}  // namespace zorvic::client

// Reading and writing one local file's record: pretty JSON through the atomic
// private replace; a missing file gives the record's missing value, contents
// that do not form the record are kind InvalidData.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "zorvic/client/files/atomic_file.hpp"
#include "zorvic/client/files/io_error.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client::detail {

template <class T>
Result<T, IoError> load_record(const std::filesystem::path& path, T missing) {
  auto bytes = atomic_file::read_file(path);
  if (!bytes) {
    if (bytes.error().kind == IoErrorKind::not_found) return missing;
    return Err(std::move(bytes).error());
  }
  auto record = json::decode<T>(*bytes);
  if (!record) return Err(IoError::invalid_data(record.error().to_string()));
  return std::move(*record);
}

template <class T>
Result<void, IoError> save_record(const std::filesystem::path& path, const T& record, WallTime now) {
  const std::string text = json::to_string(record, json::Style::pretty);
  return atomic_file::replace_file_privately(path, std::string_view(text), now);
}

}  // namespace zorvic::client::detail

// The error of a local file operation: what kind of failure it was (callers
// branch on the kind: a missing file means defaults, unparseable contents are
// set aside at start-up) and the text shown or logged.
#pragma once

#include <string>

namespace zorvic::client {

enum class IoErrorKind {
  not_found,          // the file or a folder on its path does not exist
  permission_denied,
  already_exists,
  invalid_input,     // the caller's argument cannot name a file
  invalid_data,      // the file was read but its contents are not the record
  write_zero,        // a write accepted no bytes
  other,             // any other failure of the system
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string message;
  int os_error = 0;  // errno, when the system reported one

  // The error of a failed system call, with the system's own text.
  static IoError from_errno(int err);
  static IoError invalid_input(std::string message) {
    return IoError{IoErrorKind::invalid_input, std::move(message), 0};
  }
  static IoError invalid_data(std::string message) { return IoError{IoErrorKind::invalid_data, std::move(message), 0}; }
  const std::string& text() const noexcept { return message; }
};

}  // namespace zorvic::client

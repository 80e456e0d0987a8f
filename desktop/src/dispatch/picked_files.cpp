#include "zorvic/desktop/picked_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "zorvic/client/files/io_error.hpp"
#include "zorvic/client/records/account.hpp"
#include "zorvic/crypto/export_file.hpp"
#include "zorvic/text.hpp"

namespace zorvic::desktop {
namespace {

constexpr const char* kImportTooLarge = "this file is too large to be a password export";
constexpr const char* kNotText = "this file is not text, so it is not a password export";
constexpr const char* kIconTooLarge = "That picture is too large. Choose one under 20 MB.";

client::CommandError storage_error(const std::string& shown, int err) {
  return client::CommandError::with_code(client::ErrorCode::storage,
                                         "could not use " + shown + ": " + client::IoError::from_errno(err).text());
}

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole file into `buf` (SecretBytes or a byte vector): never more
// than limit + 1 bytes, in one allocation of the reported size plus one byte
// when the size holds. `too_large` is the "invalid" message of a file over the
// limit. On failure `buf` is left empty.
template <class Buffer>
Result<void, client::CommandError> read_limited(const std::filesystem::path& path, std::size_t limit,
                                                const char* too_large, Buffer& buf) {
  const std::string shown = display_path(path);
  Fd f;
  do { f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); } while (f.fd < 0 && errno == EINTR);
  if (f.fd < 0) return Err(storage_error(shown, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Err(storage_error(shown, errno));
  const auto reported = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  if (reported > limit) return Err(client::CommandError::with_code(client::ErrorCode::invalid, too_large));

  // The reserve byte shows a file that is larger than it said (one that grew,
  // or one whose size the system reports as 0) without reading more of it.
  std::size_t cap = static_cast<std::size_t>(reported) + 1;
  buf.reserve(cap);  // exactly: a file of the reported size never grows the buffer
  buf.resize(cap);
  std::size_t got = 0;
  for (;;) {
    if (got == cap) {
      if (cap > limit) break;  // limit + 1 bytes read: too large
      cap = std::min(limit + 1, std::max<std::size_t>(cap * 2, 4096));
      buf.reserve(cap);  // a growing SecretBytes wipes the block it leaves
      buf.resize(cap);
    }
    const ssize_t n = ::read(f.fd, buf.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      buf.clear();
      return Err(storage_error(shown, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    buf.clear();
    return Err(client::CommandError::with_code(client::ErrorCode::invalid, too_large));
  }
  buf.resize(got);  // shrinking a SecretBytes wipes the reserve it cuts off
  return Ok();
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return text::from_utf8_lossy(path.native()); }

std::string picked_file_name(const std::filesystem::path& path) {
  // The last element that names something, ignoring "." and the empty element
  // of a trailing "/"; a path that ends in "..", a root or "." has none.
  std::filesystem::path last;
  bool any = false;
  for (const auto& part : path) {
    if (part.empty() || part == ".") {
      if (!any) last = part;  // a leading "." stays the last when nothing follows
      continue;
    }
    last = part;
    any = true;
  }
  if (!any || last == ".." || last.has_root_path()) return display_path(path);
  return display_path(last);
}

client::PickedImportFile picked_import_file(const std::filesystem::path& path, std::string_view text) {
  return client::PickedImportFile{picked_file_name(path), export_file::looks_like_export(text)
                                                              ? client::ImportSource::zorvic_export
                                                              : client::ImportSource::csv};
}

Result<SecretBytes, client::CommandError> read_import_file(const std::filesystem::path& path) {
  SecretBytes buf;
  if (auto r = read_limited(path, kMaxImportFileBytes, kImportTooLarge, buf); !r) return Err(std::move(r).error());
  if (!text::is_valid_utf8(buf.span())) {
    // Released by the wiping buffer, the reserve beyond the bytes included.
    return Err(client::CommandError::with_code(client::ErrorCode::invalid, kNotText));
  }
  return buf;
}

Result<std::vector<std::uint8_t>, client::CommandError> read_icon_file(const std::filesystem::path& path) {
  std::vector<std::uint8_t> buf;
  if (auto r = read_limited(path, kMaxIconFileBytes, kIconTooLarge, buf); !r) return Err(std::move(r).error());
  return buf;
}

}  // namespace zorvic::desktop

/*
 * Reads, replaces and sets aside the client's local files. A save writes a new temp file beside
 * the target, flushes it to disk and renames it over the target, so a reader sees the old contents
 * or the new ones and no mixture. Before that it sweeps temp files an interrupted save left
 * behind, recognised by the exact name pattern the save itself creates. A file that cannot be
 * parsed is renamed to a time-stamped name without replacing an existing file.
 */
#include "zorvic/client/files/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {

IoError IoError::from_errno(int err) {
  // Callers branch on the kind, for instance load_record takes not_found as a missing record; the
  // raw number stays in the error for the rest.
  IoErrorKind kind = IoErrorKind::other;
  switch (err) {
    case ENOENT: kind = IoErrorKind::not_found; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::permission_denied; break;
    case EEXIST: kind = IoErrorKind::already_exists; break;
    default: break;
  }
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError{kind, text ? std::string(text) : std::string("unknown error"), err};
}

}  // namespace zorvic::client

namespace zorvic::client::atomic_file {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTempSuffix = ".tmp";
// Digits of the random part, two for each random byte. The tail is 1 + 16 + 4 = 21 characters, so
// the temp file of a 13-character name has 34.
constexpr std::size_t kHexDigits = 16;
// ".", sixteen digits, ".tmp"
constexpr std::size_t kTempTail = 1 + kHexDigits + kTempSuffix.size();

// The final name of a path as the save uses it: trailing separators and "."
// segments do not count; none for an empty path, a root or a final "..".
bool split_final_name(const fs::path& path, fs::path& parent, std::string& name) {
  std::string s = path.native();
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    // Removing the "." can expose another slash, hence the loop: "data/./" becomes "data/.", then
    // "data/", then "data".
    if (s == "." || s.ends_with("/.")) {
      s.resize(s.size() - 1);
      if (s.empty()) return false;
      continue;
    }
    break;
  }
  if (s.empty() || s == "/") return false;
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "..") return false;
  name = last;
  // A slash at index 0 is the root itself and is kept, so "/x" has the parent "/". A bare "x" has
  // an empty parent, meaning the current directory.
  parent = slash == std::string::npos ? fs::path() : fs::path(s.substr(0, slash == 0 ? 1 : slash));
  return true;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_temp_of(std::string_view entry, std::string_view target) {
  // The exact length check makes the indexing below valid and keeps a longer name that merely
  // starts like the target out of the sweep.
  if (!entry.starts_with(target) || entry.size() != target.size() + kTempTail) return false;
  std::string_view tail = entry.substr(target.size());
  if (tail[0] != '.' || !tail.ends_with(kTempSuffix)) return false;
  for (std::size_t i = 1; i <= kHexDigits; ++i)
    if (!is_lower_hex(tail[i])) return false;
  return true;
}

Result<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes, so each round continues after what is already
    // written; a signal just repeats the round.
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(IoError::from_errno(errno));
    }
    if (w == 0) return Err(IoError{IoErrorKind::write_zero, "failed to write whole buffer", 0});
    done += static_cast<std::size_t>(w);
  }
  return Ok();
}

Result<void, IoError> sync_fully(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Err(IoError::from_errno(errno));
  }
  return Ok();
}

Result<void, IoError> write_temp(const fs::path& temp, std::span<const std::uint8_t> bytes, bool& created) {
  // O_EXCL refuses a name that already exists, including a symbolic link, and mode 0600 keeps
  // other users out from the first moment.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err(IoError::from_errno(errno));
  // Set as soon as the file exists, so that the caller removes it even when writing or syncing
  // fails.
  created = true;
  auto written = write_all(fd, bytes);
  // The sync has to come before the caller's rename; otherwise a crash could leave the final name
  // on contents that never reached the disk.
  if (written) written = sync_fully(fd);
  ::close(fd);  // a failure to close is ignored: the data is already on disk
  return written;
}

}  // namespace

void sweep_stale_temps(const fs::path& directory, std::string_view target_name, WallTime now) {
  const fs::path dir = directory.empty() ? fs::path(".") : directory;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name(e->d_name);
    if (!text::is_valid_utf8(name) || !is_temp_of(name, target_name)) continue;
    struct stat st;
    // Looks at a link itself and not at what it points to. An entry that has vanished meanwhile is
    // passed over.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > now) continue;
    // A young temp file may belong to a save still running. One of exactly kStaleTempSecs stays,
    // and so does one dated in the future.
    if (now - modified <= std::chrono::seconds(kStaleTempSecs)) continue;
    const fs::path full = dir / std::string(name);
    if (::unlink(full.c_str()) != 0) {
      IoError err = IoError::from_errno(errno);
      ZLOG_WARN("zorvic_client", "could not remove a temp file an earlier save left behind",
                {{"file", full.native()}, {"error", err.message}});
    }
  }
  ::closedir(d);
}

Result<void, IoError> replace_file_privately(const fs::path& path, std::span<const std::uint8_t> bytes, WallTime now) {
  fs::path parent;
  std::string name;
  if (!split_final_name(path, parent, name)) return Err(IoError::invalid_input("the path names no file"));
  // A target name that is not UTF-8 could match nothing, because the sweep passes over such
  // entries.
  if (text::is_valid_utf8(name)) sweep_stale_temps(parent.empty() ? fs::path(".") : parent, name, now);

  std::string temp_name = name + "." + text::hex_lower(crypto::random_array<kHexDigits / 2>());
  temp_name.append(kTempSuffix);
  // The temp file lives in the target's own directory because rename works only within one file
  // system.
  const fs::path temp = parent.empty() ? fs::path(temp_name) : parent / temp_name;
  const fs::path target = parent.empty() ? fs::path(name) : parent / name;

  bool created = false;
  auto written = write_temp(temp, bytes, created);
  // rename replaces the target in a single step; if it fails, the old file is untouched.
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = Err(IoError::from_errno(errno));
  if (!written) {
    // When the exclusive create failed, the name is not ours to remove.
    if (created) ::unlink(temp.c_str());
    return written;
  }
  return Ok();
}

Result<void, IoError> replace_file_privately(const fs::path& path, std::string_view bytes, WallTime now) {
  return replace_file_privately(path, text::bytes_of(bytes), now);
}

Result<std::string, IoError> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(IoError::from_errno(errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the reason is saved first.
      int err = errno;
      ::close(fd);
      return Err(IoError::from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void, IoError> remove_if_present(const fs::path& path) {
  // A file that is already gone counts as success.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(IoError::from_errno(errno));
  return Ok();
}

fs::path set_aside_path(const fs::path& path, WallTime now) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
  fs::path out = path;
  // The stamp is in UTC. For settings.json at clock value 0 the result is
  // settings.json.corrupt-19700101000000.
  out.replace_extension(std::string("json.corrupt-") + stamp);
  return out;
}

namespace {
// rename(2) that fails with EEXIST instead of replacing an existing file.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two mean that the flag is not supported. Any other errno must reach the caller
  // unchanged, since move_unreadable_aside reads it to tell a taken name from a real failure.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}
}  // namespace

Result<fs::path, IoError> move_unreadable_aside(const fs::path& path, std::string_view label,
                                                std::string_view parse_error, WallTime now) {
  const fs::path base = set_aside_path(path, now);
  fs::path target = base;
  // The first try uses the plain name, the next ones add "-2", "-3" and so on up to "-1000". Two
  // files set aside in the same second thus both survive.
  for (int n = 2;; ++n) {
    if (rename_noreplace(path, target) == 0) break;
    if (errno != EEXIST || n > 1000) return Err(IoError::from_errno(errno));
    std::string suffix(1, '-');
    suffix += std::to_string(n);
    target = base;
    target += suffix;
  }
  std::string message(label);
  message += " was unreadable";
  ZLOG_WARN("zorvic_client", message, {{"error", parse_error}, {"moved_to", target.native()}});
  return target;
}

}  // namespace zorvic::client::atomic_file

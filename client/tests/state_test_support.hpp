// Shared pieces of the client-state tests: a private temporary data directory
// and small file helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "zorvic/testing/temp_dir.hpp"

namespace zorvic::test {

// A private temporary data directory, with a listing of what it holds.
class TempDir : public testing::TempDir {
 public:
  // Every name in the directory (not recursive).
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path())) out.insert(e.path().filename().string());
    return out;
  }
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets a file's modification time (and access time) to `when`.
inline void set_mtime(const std::filesystem::path& p, std::chrono::system_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// A fixed wall-clock moment for the time rules of the tests: 2024-05-01 12:30:05 UTC.
inline std::chrono::system_clock::time_point fixed_wall_time() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1714566605));
}

}  // namespace zorvic::test

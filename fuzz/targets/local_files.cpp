// The local record files read at start, each through its own loader from a real
// file: the first byte picks the file (settings, known keys, pending crash
// reports, usage batches, the saved session, the device enrolment), the rest is
// its contents. A file that is there either loads or is refused as contents
// that are not the record; a record that loads is saved and loads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>

#include "fuzz_target.hpp"
#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/client/sharing/known_keys.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/client/session/settings.hpp"
#include "zorvic/client/reports/telemetry.hpp"

using namespace zorvic;
namespace fs = std::filesystem;

namespace {

// One folder for the whole run, removed at exit.
const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "zorvic-fuzz-local-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    return fs::path(pattern);
  }();
  return dir;
}

void write_input(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  FUZZ_CHECK(out.good());
}

// Loaded, or refused only for what the contents are.
template <class T>
bool loaded(const Result<T, client::IoError>& r) {
  if (!r) FUZZ_CHECK(r.error().kind == client::IoErrorKind::invalid_data);
  return r.ok();
}

// A saver that takes the time of writing, called with the current time.
template <class T>
auto save_with_clock(Result<void, client::IoError> (*save)(const fs::path&, const T&, WallTime)) {
  return [save](const fs::path& path, const T& record) { return save(path, record, std::chrono::system_clock::now()); };
}

// The saved session's loader for a file that holds one (not null).
Result<client::SavedSession, client::IoError> load_present_session(const fs::path& path) {
  auto r = client::load_saved_session(path);
  if (!r) return Err(std::move(r).error());
  if (!r->has_value()) return Err(client::IoError::invalid_data("null"));
  return std::move(**r);
}

// Loads the file; a record that loads is saved by its own saver and loads
// back equal.
template <class Load, class Save>
void load_and_save_back(const fs::path& file, Load load, Save save) {
  auto record = load(file);
  if (!loaded(record)) return;
  const fs::path again = folder() / "again.json";
  FUZZ_CHECK(save(again, *record).ok());
  auto back = load(again);
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(*back == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path file = folder() / "input.json";
  write_input(file, fuzz::text(data + 1, size - 1));
  switch (data[0] % 6) {
    case 0: load_and_save_back(file, client::load_lock_settings, save_with_clock(client::save_lock_settings)); break;
    case 1: load_and_save_back(file, client::load_known_keys, save_with_clock(client::save_known_keys)); break;
    case 2: load_and_save_back(file, client::load_pending_crashes, client::save_pending_crashes); break;
    case 3: load_and_save_back(file, client::load_telemetry_file, save_with_clock(client::save_telemetry_file)); break;
    case 4: load_and_save_back(file, load_present_session, save_with_clock(client::save_saved_session)); break;
    default: (void)loaded(client::load_enrollment(file)); break;
  }
  return 0;
}

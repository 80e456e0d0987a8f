/*
 * Plays the platform's URL opening and clipboard in memory, so tests can see what was opened or
 * copied and make each operation fail on demand. The platform calls and the test controls share
 * one set of fields, and each method takes the same mutex before touching them. An ownership flag
 * records whether the clipboard's content was written through this object.
 */
#include "zorvic/testing/fake_platform.hpp"

namespace zorvic::testing {

Result<void, std::string> FakePlatform::open_url(std::string_view url) const {
  std::lock_guard lock(mu_);
  // A failing call returns before anything is recorded, so opened_urls lists successful opens
  // only.
  if (fail_open_) return Err(*fail_open_);
  opened_.emplace_back(url);
  return Ok();
}

Result<void, std::string> FakePlatform::write_secret_to_clipboard(std::string_view value) const {
  std::lock_guard lock(mu_);
  if (fail_write_) return Err(*fail_write_);
  ++writes_;
  clipboard_.emplace(value);
  owned_ = true;
  return Ok();
}

Result<SecretString, std::string> FakePlatform::read_clipboard_text() const {
  std::lock_guard lock(mu_);
  // Counted before the failure check, so failed reads count too, unlike failed writes and clears.
  ++reads_;
  if (fail_read_) return Err(*fail_read_);
  if (!clipboard_) return Err(std::string(kNoText));
  return *clipboard_;
}

Result<void, std::string> FakePlatform::clear_clipboard() const {
  std::lock_guard lock(mu_);
  if (fail_clear_) return Err(*fail_clear_);
  ++clears_;
  // Text copied elsewhere survives a clear, though the call still succeeds and is counted.
  if (owned_) {
    clipboard_.reset();
    owned_ = false;
  }
  return Ok();
}

bool FakePlatform::owns_clipboard() const {
  std::lock_guard lock(mu_);
  return owned_;
}

void FakePlatform::copy_elsewhere(std::string_view text) {
  std::lock_guard lock(mu_);
  clipboard_.emplace(text);
  owned_ = false;
}

// Sets content and ownership independently, so tests can also build states such as an owned but
// empty clipboard.
void FakePlatform::set_clipboard(std::optional<std::string_view> text, bool owned) {
  std::lock_guard lock(mu_);
  if (text) {
    clipboard_.emplace(*text);
  } else {
    clipboard_.reset();
  }
  owned_ = owned;
}

// The failure stays in force for each later call until nullopt is passed; the other three setters
// work alike.
void FakePlatform::fail_open(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  fail_open_ = std::move(text);
}
void FakePlatform::fail_write(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  fail_write_ = std::move(text);
}
void FakePlatform::fail_read(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  fail_read_ = std::move(text);
}
void FakePlatform::fail_clear(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  fail_clear_ = std::move(text);
}

std::optional<std::string> FakePlatform::clipboard() const {
  std::lock_guard lock(mu_);
  if (!clipboard_) return std::nullopt;
  return std::string(clipboard_->view());
}
std::vector<std::string> FakePlatform::opened_urls() const {
  std::lock_guard lock(mu_);
  return opened_;
}
std::size_t FakePlatform::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}
std::size_t FakePlatform::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}
std::size_t FakePlatform::clears() const {
  std::lock_guard lock(mu_);
  return clears_;
}

}  // namespace zorvic::testing

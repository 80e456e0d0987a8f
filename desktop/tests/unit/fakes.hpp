// Services without a display, for the tests.
#pragma once

#include <string>
#include <vector>

#include "zorvic/desktop/app_handle.hpp"

namespace zorvic::desktop::test {

// Runs posted work at once (the test is the main thread).
inline MainThreadPoster immediate() {
  // The work has finished by the time the poster returns, so code that posts while holding a lock
  // the work needs would deadlock.
  return [](std::function<void()> fn) { fn(); };
}

struct FakeClipboard : ClipboardService {
  std::vector<std::string> calls;
  std::string text;
  bool owned = false;
  std::string failure;  // every operation fails with it when set

  Result<void, std::string> write_concealed(std::string_view value) override {
    // Recorded before the failure is considered, so a test also sees the attempts that failed.
    calls.push_back("write " + std::string(value));
    if (!failure.empty()) return Err(failure);
    text = value;
    owned = true;
    return Ok();
  }
  Result<SecretString, std::string> read_text() override {
    calls.push_back("read");
    if (!failure.empty()) return Err(failure);
    return SecretString(text);
  }
  Result<void, std::string> clear() override {
    calls.push_back("clear");
    if (!failure.empty()) return Err(failure);
    // Gives up ownership but leaves the text, so a later read_text still returns the old value.
    owned = false;
    return Ok();
  }
  bool owns_written_value() const override { return owned; }
};

struct FakeOpener : OpenerService {
  std::vector<std::string> opened;
  std::string failure;
  Result<void, std::string> open(std::string_view url) override {
    opened.emplace_back(url);
    if (!failure.empty()) return Err(failure);
    return Ok();
  }
};

// Keeps each dialog open until the test answers it.
struct FakeDialogs : DialogBackend {
  std::vector<FileDialogRequest> shown;
  // Runs parallel to the list of shown requests: the completion at an index answers the request at
  // the same index.
  std::vector<DialogCompletion> pending;
  void show(const FileDialogRequest& request, DialogCompletion done) override {
    shown.push_back(request);
    pending.push_back(std::move(done));
  }
};

// Each fake is held by its concrete type and shared with the app, so a test can inspect the same
// object the app uses. Members are initialised in the order declared, so dialog_backend must stay
// above dialogs, and app must stay last.
struct Services {
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<FakeDialogs> dialog_backend = std::make_shared<FakeDialogs>();
  std::shared_ptr<DialogService> dialogs = std::make_shared<DialogService>(dialog_backend, immediate());
  AppHandle app{std::make_shared<const ApplicationContext>(build_context({})), clipboard, opener, dialogs, immediate()};
};

}  // namespace zorvic::desktop::test

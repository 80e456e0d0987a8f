// A host platform for tests: an in-memory clipboard that knows whether this
// application still owns it, a list of opened URLs, and a failure that can be
// injected into each operation.
//
//   auto platform = std::make_shared<testing::FakePlatform>();
//   platform->copy_elsewhere("typed by the person");   // another program takes the clipboard
//   platform->fail_read("The clipboard contents were not available ...");
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/client/host/platform.hpp"

namespace zorvic::testing {

class FakePlatform final : public client::Platform {
 public:
  // The text every clipboard read fails with when there is no text.
  static constexpr std::string_view kNoText = kNoClipboardText;

  Result<void, std::string> open_url(std::string_view url) const override;
  Result<void, std::string> write_secret_to_clipboard(std::string_view value) const override;
  Result<SecretString, std::string> read_clipboard_text() const override;
  Result<void, std::string> clear_clipboard() const override;
  bool owns_clipboard() const override;

  // Another program puts `text` on the clipboard; this application no longer
  // owns it.
  void copy_elsewhere(std::string_view text);
  // Sets the clipboard as if this application had written it (no write counted).
  void set_clipboard(std::optional<std::string_view> text, bool owned);

  // Each failure applies to every later call of its operation until reset
  // with none.
  void fail_open(std::optional<std::string> text);
  void fail_write(std::optional<std::string> text);
  void fail_read(std::optional<std::string> text);
  void fail_clear(std::optional<std::string> text);

  std::optional<std::string> clipboard() const;
  std::vector<std::string> opened_urls() const;
  std::size_t writes() const;
  std::size_t reads() const;
  std::size_t clears() const;

 private:
  mutable std::mutex mu_;
  mutable std::optional<SecretString> clipboard_;
  mutable bool owned_ = false;
  mutable std::vector<std::string> opened_;
  mutable std::size_t writes_ = 0;
  mutable std::size_t reads_ = 0;
  mutable std::size_t clears_ = 0;
  std::optional<std::string> fail_open_, fail_write_, fail_read_, fail_clear_;
};

}  // namespace zorvic::testing

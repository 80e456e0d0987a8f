// A headless driver on a private data directory, and a signed-in session for
// the commands that need one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "zorvic/client/net/api_client.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/testing/command_driver.hpp"
#include "zorvic/testing/temp_dir.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::desktop::test {

inline constexpr const char* kDefaultServer = "https://vault.example";
inline constexpr const char* kEarlierServer = "https://old-vault.example";

using testing::TempDir;

// A driver on a fresh data directory ("data" in a temporary directory).
struct DriverFixture {
  TempDir dir;
  std::unique_ptr<testing::CommandDriver> driver;

  explicit DriverFixture(std::shared_ptr<const Clock> clock = nullptr) { restart(std::move(clock)); }

  // A new driver on the same data directory (files kept).
  void restart(std::shared_ptr<const Clock> clock = nullptr) {
    driver.reset();
    testing::DriverConfig config;
    config.data_dir = dir / "data";
    config.default_server = kDefaultServer;
    config.earlier_default_server = kEarlierServer;
    config.clock = std::move(clock);
    config.answer_timeout = std::chrono::seconds(20);
    auto started = testing::CommandDriver::start(config);
    if (!started) ADD_FAILURE() << started.error();
    else driver = std::move(*started);
  }

  testing::CommandDriver& operator*() { return *driver; }
  testing::CommandDriver* operator->() { return driver.get(); }

  // The answer line of one call.
  std::string line(std::string_view name, std::string_view args = "{}") { return driver->call(name, args).line(); }
};

// Signs someone in on this device with the vault unlocked (no server needed).
inline void sign_in_unlocked(client::AppState& state, const std::string& email = "me@b.example") {
  auto api = client::ApiClient::create(kDefaultServer);
  ASSERT_TRUE(api);
  client::AccountFacts facts;
  facts.email = email;
  facts.user_id = 7;
  auto installed = client::install_session(state, std::move(*api), std::move(facts), Identity::generate(), Key32());
  ASSERT_TRUE(installed) << installed.error().message;
}

// Signs the server's account in on this device with its real key pair and
// the vault unlocked.
inline void sign_in_on(client::AppState& state, const testing::VaultServer& server,
                       const testing::SeededAccount& account) {
  auto api = client::ApiClient::with_token(*client::ApiClient::create(server.base_url()), account.token);
  client::AccountFacts facts;
  facts.email = account.email;
  facts.user_id = account.id;
  auto installed =
      client::install_session(state, std::move(api), std::move(facts), *account.identity, SecretKey::generate().key());
  ASSERT_TRUE(installed) << installed.error().message;
}

inline bool vault_unlocked(client::AppState& state) {
  auto session = state.session.lock();
  return session->has_value() && (*session)->unlocked();
}

}  // namespace zorvic::desktop::test

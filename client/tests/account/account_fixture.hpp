// The account tests' world: the in-process vault test server as the built-in
// default server, a client state on a temporary data directory with a manual
// clock and a fake platform, and the steps a test repeats (registering an
// account through the client itself, reading what the server received).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app_state_fixture.hpp"
#include "runtime_support.hpp"
#include "saved_session_fixture.hpp"
#include "zorvic/client/session/saved_session.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/client/account/sign_in.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/testing/vault_server.hpp"

namespace zorvic::test {

using testing::run_async;

// Runs an awaitable without a value to its end.
inline void run_void(asio::awaitable<void> op) {
  auto r = testing::test_runtime().block_on(std::move(op));
  if (!r) throw std::runtime_error("task failed: " + r.error().message);
}

inline constexpr const char* kPassphrase = "correct horse battery";
inline constexpr const char* kEmail = "ann@example.com";

struct AccountWorld {
  testing::VaultServer server;
  StateFixture f{server.base_url()};

  AccountWorld() { f.start(); }

  client::AppState& state() { return *f.state; }

  // Registers `email` through the client; the session is then signed in and
  // unlocked.
  client::UserSummary register_account(const std::string& email = kEmail, const std::string& pass = kPassphrase) {
    auto r = run_async(client::register_account(state(), server.base_url(), email, SecretString(pass), std::nullopt));
    if (!r) throw std::runtime_error("registration failed: " + r.error().message);
    return *r;
  }

  Result<client::UserSummary, client::CommandError> login(const std::string& email = kEmail,
                                                          const std::string& pass = kPassphrase) {
    return run_async(client::login(state(), server.base_url(), email, SecretString(pass)));
  }

  // The signed-in session's user id and token.
  std::int64_t user_id() { return (*state().session.lock())->user_id; }
  std::string token() {
    auto t = (*state().session.lock())->api_client.token();
    return t ? std::string(*t) : std::string();
  }

  bool signed_in() { return f.signed_in(); }
  bool unlocked() { return f.unlocked(); }
  void lock() { ASSERT_TRUE(client::lock(state()).ok()); }

  std::size_t count(std::string_view method, std::string_view path) { return server.requests_to(method, path).size(); }
  std::string last_body(std::string_view method, std::string_view path) {
    auto r = server.requests_to(method, path);
    return r.empty() ? std::string() : r.back().body;
  }

  // Waits until an uploaded usage batch holds `needle` (uploads run on their own).
  bool uploaded(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      bool found = false;
      server.inspect([&](const testing::VaultState& s) {
        for (const std::string& batch : s.telemetry)
          if (batch.find(needle) != std::string::npos) found = true;
      });
      if (found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// (Restarted on) a data directory holding an enrollment and a saved session of a registered
// account, as another version of this program leaves them.
struct Restored {
  AccountWorld w;
  std::int64_t user_id = 0;
  std::string token;

  Restored() {
    w.register_account();
    user_id = w.user_id();
    token = w.token();
    Sealed sealed_key;
    w.server.inspect(
        [&](const testing::VaultState& s) { sealed_key = s.account_by_email(kEmail)->encrypted_private_key; });
    auto master = MasterKey::derive(kPassphrase, kEmail);
    const Key32 wrap = kdf::self_wrap_key(*master);
    client::Credentials creds{SecretString(token), true, std::string("ann@gmail.com")};
    client::SavedSession record = sealed_record(user_id, wrap, key_filled(9), creds);
    record.email = kEmail;
    record.server_url = w.server.base_url();
    record.encrypted_private_key = sealed_key;
    *w.state().session.lock() = std::nullopt;
    std::filesystem::create_directories(w.f.dir.path() / client::kSavedSessionFolder);
    EXPECT_TRUE(
        client::save_saved_session(w.f.dir.path() / client::kSavedSessionFolder / client::kSavedSessionFile, record)
            .ok());
    write_text(w.f.dir.path() / client::kEnrollmentFile,
               R"({"account":{"user_id":)" + std::to_string(user_id) + R"(,"email":"ann@example.com"}})");
    w.f.start();
    w.server.clear_requests();
  }
};

}  // namespace zorvic::test

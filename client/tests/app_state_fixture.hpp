// An AppState over a temporary data directory, a manual clock and a fake
// platform, with helpers to sign a session in.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "state_test_support.hpp"
#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/clock.hpp"
#include "zorvic/testing/fake_platform.hpp"

namespace zorvic::test {

inline constexpr const char* kDefaultServer = "https://vault.example.com";
inline constexpr const char* kEarlierServer = "https://old.example.com";

class StateFixture {
 public:
  explicit StateFixture(std::string default_server = kDefaultServer)
      : clock(std::make_shared<ManualClock>()),
        platform(std::make_shared<testing::FakePlatform>()),
        default_server_(std::move(default_server)) {}

  client::AppConfig config() const {
    return client::AppConfig{dir.path(), platform, clock, default_server_, kEarlierServer};
  }

  // AppState::create over the directory as it is now.
  std::shared_ptr<client::AppState> start() {
    auto r = client::AppState::create(config());
    if (!r) throw std::runtime_error("start-up failed: " + r.error().message);
    state = *r;
    return state;
  }

  // A fresh, unlocked session of `user_id`, as a sign-in installs it.
  static client::Session unlocked_session(std::int64_t user_id = 42, std::string email = "ann@example.com",
                                          std::string server = kDefaultServer) {
    auto api = client::ApiClient::create(server);
    if (!api) throw std::runtime_error("no api client");
    Identity identity = Identity::generate();
    Key32 wrap;
    wrap[0] = 7;
    return client::Session{
        .device_id = std::nullopt,
        .saved_session = std::nullopt,
        .api_client = std::move(*api),
        .email = std::move(email),
        .encrypted_private_key = Sealed{},
        .google_email = std::nullopt,
        .device_sealed = std::nullopt,
        .device_credential = std::nullopt,
        .fingerprint = identity.public_key().fingerprint(),
        .vault = client::UnlockedVault{nullptr, {}, identity, wrap},
        .caught = {},
        .icon_cache = {},
        .user_id = user_id,
        .password_login = true,
        .credentials_key = std::nullopt,
        .device_credential_key = std::nullopt,
    };
  }

  // Puts an unlocked session in place and marks the person active now.
  void sign_in(std::int64_t user_id = 42) {
    *state->session.lock() = unlocked_session(user_id);
    client::stamp_activity(*state);
  }

  bool unlocked() {
    auto s = state->session.lock();
    return s->has_value() && (*s)->vault.has_value();
  }
  bool signed_in() { return state->session.lock()->has_value(); }

  void set_settings(std::optional<std::uint64_t> timeout, bool blur) {
    *state->settings.lock() = client::LockSettings{timeout, blur};
  }

  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<testing::FakePlatform> platform;
  std::shared_ptr<client::AppState> state;

 private:
  std::string default_server_;
};

// Marks a mutex poisoned, as a failure inside it would.
template <class M>
void poison(M& mutex) {
  mutex.set_poisoned(true);
}

// The activity stamp as the state holds it now.
inline ClockStamp last_activity(client::AppState& state) { return *state.last_activity.lock(); }

}  // namespace zorvic::test

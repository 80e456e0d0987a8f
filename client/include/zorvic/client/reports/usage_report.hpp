// What a usage report carries: small usage events (a kind and at most one
// value from a fixed set, never a text, an identifier or a number), crash
// reports (a kind and code locations, never a message), and the batch that one
// upload sends.
//
//   UsageEvent::signed_in(SignInMethod::password)   -> {"event":"signed_in","method":"password"}
//   UsageEvent::import_finished(count_bucket(12))   -> {"event":"import_finished","count":"some"}
//   json::to_string(Batch{id, events, crashes})     -> {"install_id":...,"events":[...],"crashes":[...]}
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/checks/values.hpp"
#include "zorvic/json/json.hpp"

namespace zorvic::client {

enum class SignInMethod : std::uint8_t { password, google, device };
enum class UnlockMethod : std::uint8_t { passphrase, biometric };
enum class CountBucket : std::uint8_t { none, few, some, many };

// The screens the page reports with "record_screen", in their fixed order.
enum class Screen : std::uint8_t {
  sign_in,
  lock,
  vault,
  secret_detail,
  editor,
  sharing,
  invitations,
  projects,
  account,
  importing,
  exporting,
};

// Where a crash happened, in their fixed order: a panic of the native side
// (written only by the crash hook), the Android application's code, the page's
// scripts, a fatal signal in the iOS application.
enum class CrashKind : std::uint8_t { native_panic, android_crash, javascript, ios_signal };

// The names as they are sent, stored and uploaded, indexed by the enum's value.
inline constexpr std::array<std::string_view, 3> kSignInMethodNames = {"password", "google", "device"};
inline constexpr std::array<std::string_view, 2> kUnlockMethodNames = {"passphrase", "biometric"};
inline constexpr std::array<std::string_view, 4> kCountBucketNames = {"none", "few", "some", "many"};
inline constexpr std::array<std::string_view, 11> kScreenNames = {"sign_in", "lock",    "vault",       "secret_detail",
                                                                  "editor",  "sharing", "invitations", "projects",
                                                                  "account", "import",  "export"};
inline constexpr std::array<std::string_view, 4> kCrashKindNames = {"native_panic", "android_crash", "javascript",
                                                                    "ios_signal"};

// The JSON readers and writers of the two name sets (a name, or an object of
// one member named so with the value null).
constexpr std::array<std::string_view, 11> json_names(Screen) { return kScreenNames; }
constexpr std::array<std::string_view, 4> json_names(CrashKind) { return kCrashKindNames; }

// "none" for 0, "few" for 1 to 10, "some" for 11 to 100, "many" above.
CountBucket count_bucket(std::uint64_t count) noexcept;

class UsageEvent {
 public:
  // The kinds in their fixed order; the comment names the value each carries.
  enum class Kind : std::uint8_t {
    signed_in,          // method
    account_created,    // method
    unlocked,           // unlock method
    secret_created,
    secret_edited,
    secret_deleted,
    password_revealed,
    password_copied,
    project_created,
    project_picture_set,
    invite_sent,
    invite_accepted,
    import_finished,    // count bucket
    export_finished,    // count bucket
    biometric_enabled,
    screen_viewed,       // screen
  };

  static UsageEvent signed_in(SignInMethod m) { return {Kind::signed_in, static_cast<std::uint8_t>(m)}; }
  static UsageEvent account_created(SignInMethod m) { return {Kind::account_created, static_cast<std::uint8_t>(m)}; }
  static UsageEvent unlocked(UnlockMethod m) { return {Kind::unlocked, static_cast<std::uint8_t>(m)}; }
  static UsageEvent import_finished(CountBucket b) { return {Kind::import_finished, static_cast<std::uint8_t>(b)}; }
  static UsageEvent export_finished(CountBucket b) { return {Kind::export_finished, static_cast<std::uint8_t>(b)}; }
  static UsageEvent screen_viewed(Screen s) { return {Kind::screen_viewed, static_cast<std::uint8_t>(s)}; }
  // The kinds without a value: SecretCreated ... InviteAccepted, BiometricEnabled.
  static UsageEvent plain(Kind k);

  Kind kind() const noexcept { return kind_; }
  // The "event" name, e.g. "secret_created".
  std::string_view name() const noexcept;
  // The key of the value ("method", "count", "screen") and the value's name;
  // none for the kinds without one.
  std::optional<std::pair<std::string_view, std::string_view>> value() const noexcept;

  friend bool operator==(const UsageEvent&, const UsageEvent&) = default;

 private:
  UsageEvent(Kind k, std::uint8_t v) : kind_(k), value_(v) {}
  Kind kind_;
  std::uint8_t value_;
};

// Code locations as JSON strings; the whole list fails on the first text
// that is not a code location.
struct FramesCodec {
  template <class Src>
  static bool read(Src& src, std::vector<telemetry::Frame>& out) {
    std::vector<std::string> texts;
    if (!json::Codec<std::vector<std::string>>::read(src, texts)) return false;
    out.clear();
    for (auto& t : texts) {
      auto frame = telemetry::Frame::try_from(std::move(t));
      if (!frame) return src.fail(json::Error::custom(frame.error()));
      out.push_back(std::move(*frame));
    }
    return true;
  }
  template <class W>
  static void write(W& w, const std::vector<telemetry::Frame>& frames) {
    w.begin_array();
    for (const auto& f : frames) w.string(f.text());
    w.end_array();
  }
};

}  // namespace zorvic::client

// A usage event is written as {"event": <name>} followed by its value's key
// and name when it has one. Events are only ever written.
template <>
struct zorvic::json::Codec<zorvic::client::UsageEvent> {
  template <class W>
  static void write(W& w, const zorvic::client::UsageEvent& e) {
    w.begin_object();
    w.key("event");
    w.string(e.name());
    if (auto v = e.value()) {
      w.key(v->first);
      w.string(v->second);
    }
    w.end_object();
  }
};

namespace zorvic::client {

struct CrashReport {
  CrashKind kind = CrashKind::javascript;
  std::vector<telemetry::Frame> frames;
  friend bool operator==(const CrashReport&, const CrashReport&) = default;

  // Exactly "kind" and "frames": any other member is refused.
  static constexpr auto json_schema() {
    return json::record("CrashReport", json::field("kind", &CrashReport::kind),
                        json::field("frames", &CrashReport::frames, json::with<FramesCodec>))
        .deny_unknown_fields();
  }
};

// One upload: the install id at the time of taking, every queued event (oldest
// first) and at most five pending crash reports.
struct Batch {
  std::string install_id;
  std::vector<UsageEvent> events;
  std::vector<CrashReport> crashes;

  // The request body: compact JSON with the keys "install_id", "events",
  // "crashes" in that order.
  static constexpr auto json_schema() {
    return json::record("Batch", json::field("install_id", &Batch::install_id), json::field("events", &Batch::events),
                        json::field("crashes", &Batch::crashes));
  }
};

}  // namespace zorvic::client

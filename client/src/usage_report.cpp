#include "zorvic/client/usage_report.hpp"

#include "zorvic/json/json.hpp"

namespace zorvic::client {
namespace {

constexpr std::array<std::string_view, 16> kEventNames = {
    "signed_in",       "account_created", "unlocked",        "secret_created",
    "secret_edited",   "secret_deleted",  "password_revealed", "password_copied",
    "project_created", "project_picture_set", "invite_sent", "invite_accepted",
    "import_finished", "export_finished", "biometric_enabled", "screen_viewed"};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

std::string_view name_of(SignInMethod m) noexcept { return kSignInMethodNames[static_cast<std::size_t>(m)]; }
std::string_view name_of(UnlockMethod m) noexcept { return kUnlockMethodNames[static_cast<std::size_t>(m)]; }
std::string_view name_of(CountBucket b) noexcept { return kCountBucketNames[static_cast<std::size_t>(b)]; }
std::string_view name_of(Screen s) noexcept { return kScreenNames[static_cast<std::size_t>(s)]; }
std::string_view name_of(CrashKind k) noexcept { return kCrashKindNames[static_cast<std::size_t>(k)]; }

std::optional<Screen> screen_named(std::string_view name) noexcept {
  auto i = index_of(kScreenNames, name);
  return i ? std::optional<Screen>(static_cast<Screen>(*i)) : std::nullopt;
}

std::optional<CrashKind> crash_kind_named(std::string_view name) noexcept {
  auto i = index_of(kCrashKindNames, name);
  return i ? std::optional<CrashKind>(static_cast<CrashKind>(*i)) : std::nullopt;
}

CountBucket count_bucket(std::uint64_t count) noexcept {
  if (count == 0) return CountBucket::None;
  if (count <= 10) return CountBucket::Few;
  if (count <= 100) return CountBucket::Some;
  return CountBucket::Many;
}

UsageEvent UsageEvent::plain(Kind k) { return UsageEvent(k, 0); }

std::string_view UsageEvent::name() const noexcept { return kEventNames[static_cast<std::size_t>(kind_)]; }

std::optional<std::pair<std::string_view, std::string_view>> UsageEvent::value() const noexcept {
  using P = std::pair<std::string_view, std::string_view>;
  switch (kind_) {
    case Kind::SignedIn:
    case Kind::AccountCreated:
      return P{"method", kSignInMethodNames[value_]};
    case Kind::Unlocked:
      return P{"method", kUnlockMethodNames[value_]};
    case Kind::ImportFinished:
    case Kind::ExportFinished:
      return P{"count", kCountBucketNames[value_]};
    case Kind::ScreenViewed:
      return P{"screen", kScreenNames[value_]};
    default:
      return std::nullopt;
  }
}

std::string Batch::to_json() const { return json::to_string(*this); }

}  // namespace zorvic::client

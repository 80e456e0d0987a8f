/*
 * Gives usage events the fixed words they are reported with. An event is a kind plus a small
 * index: name() looks the kind up in one table, and value() picks the table that the index belongs
 * to. Counts are reduced to coarse buckets.
 */
#include "zorvic/client/usage_report.hpp"

#include "zorvic/json/json.hpp"

namespace zorvic::client {
namespace {

// Indexed by the numeric value of Kind, so the order must follow that enum, and a new kind needs
// its entry at the same position.
constexpr std::array<std::string_view, 16> kEventNames = {
    "signed_in",       "account_created", "unlocked",        "secret_created",
    "secret_edited",   "secret_deleted",  "password_revealed", "password_copied",
    "project_created", "project_picture_set", "invite_sent", "invite_accepted",
    "import_finished", "export_finished", "biometric_enabled", "screen_viewed"};

}  // namespace

// Upper bounds are inclusive: 10 is Few, 11 and 100 are Some, 101 is Many.
CountBucket count_bucket(std::uint64_t count) noexcept {
  if (count == 0) return CountBucket::None;
  if (count <= 10) return CountBucket::Few;
  if (count <= 100) return CountBucket::Some;
  return CountBucket::Many;
}

// The 0 is a filler that value() does not read for kinds without a value.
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

}  // namespace zorvic::client

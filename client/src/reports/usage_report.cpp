/*
 * Turns usage events into the names and coarse values that a report carries. An event holds a kind
 * and a small index, and value() picks the table for that index by kind.
 */
#include "zorvic/client/reports/usage_report.hpp"

#include "zorvic/json/json.hpp"

namespace zorvic::client {
namespace {

// Indexed by the number of the kind, so the order here must follow the order of Kind.
constexpr std::array<std::string_view, 16> kEventNames = {
    "signed_in",       "account_created",     "unlocked",          "secret_created",
    "secret_edited",   "secret_deleted",      "password_revealed", "password_copied",
    "project_created", "project_picture_set", "invite_sent",       "invite_accepted",
    "import_finished", "export_finished",     "biometric_enabled", "screen_viewed"};

}  // namespace

// Upper bounds are inclusive: 10 is few, 11 and 100 are some, 101 is many.
CountBucket count_bucket(std::uint64_t count) noexcept {
  if (count == 0) return CountBucket::none;
  if (count <= 10) return CountBucket::few;
  if (count <= 100) return CountBucket::some;
  return CountBucket::many;
}

// Meant for kinds without a value; with a kind that has one, value() would report entry 0 of its
// table.
UsageEvent UsageEvent::plain(Kind k) { return UsageEvent(k, 0); }

std::string_view UsageEvent::name() const noexcept { return kEventNames[static_cast<std::size_t>(kind_)]; }

std::optional<std::pair<std::string_view, std::string_view>> UsageEvent::value() const noexcept {
  using P = std::pair<std::string_view, std::string_view>;
  switch (kind_) {
    case Kind::signed_in:
    case Kind::account_created: return P{"method", kSignInMethodNames[value_]};
    case Kind::unlocked: return P{"method", kUnlockMethodNames[value_]};
    case Kind::import_finished:
    case Kind::export_finished: return P{"count", kCountBucketNames[value_]};
    case Kind::screen_viewed: return P{"screen", kScreenNames[value_]};
    default: return std::nullopt;
  }
}

}  // namespace zorvic::client

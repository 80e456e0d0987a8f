// The key trust rules: fingerprint comparison, served and confirmed keys, the
// retype rule, pins (re-cased addresses, unreadable pins, failed saves) and the
// session's record of caught substitutions.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_state_fixture.hpp"
#include "zorvic/client/sharing/trust.hpp"

namespace zorvic::client {
namespace {

PublicKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return PublicKey(bytes);
}

std::string shouted(std::string fp) {  // upper case, spaces for dashes
  for (char& c : fp) c = c == '-' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return fp;
}

TEST(TrustRules, FingerprintComparison) {
  const std::string fp = key_of(1).fingerprint();
  std::string one_off = fp;
  one_off[0] = one_off[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string a, b;
    bool match;
  } cases[] = {{fp, fp, true}, {fp, shouted(fp), true}, {fp, " " + fp + "\n", true},  {fp, one_off, false},
               {"", "", true}, {fp, "", false},         {fp, fp.substr(0, 28), false}};
  for (const Case& c : cases) EXPECT_EQ(fingerprints_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(TrustRules, ServedAndConfirmedKeys) {
  const PublicKey k = key_of(4);
  EXPECT_TRUE(check_served_key(k, shouted(k.fingerprint())));
  auto wrong = check_served_key(k, key_of(5).fingerprint());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, ErrorCode::key_changed);
  EXPECT_EQ(wrong.error().message, kServedFingerprintDiffers);

  EXPECT_TRUE(check_confirmed_key(k, k.to_base64() + "\n"));
  std::string unpadded = k.to_base64();
  unpadded.pop_back();
  auto r = check_confirmed_key(k, unpadded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::key_changed);
  EXPECT_EQ(r.error().message, kServedKeyDiffers);
}

TEST(TrustRules, RetypeRule) {
  const PublicKey k = key_of(6);
  const KeyStatus changed{KeyStatus::Kind::changed, key_of(7).fingerprint()};
  EXPECT_TRUE(retyped_matches({KeyStatus::Kind::new_, ""}, k, std::nullopt));
  EXPECT_TRUE(retyped_matches({KeyStatus::Kind::known, ""}, k, std::nullopt));
  EXPECT_FALSE(retyped_matches(changed, k, std::nullopt));
  EXPECT_FALSE(retyped_matches(changed, k, std::string()));
  EXPECT_FALSE(retyped_matches(changed, k, key_of(7).fingerprint()));  // the old key's
  EXPECT_TRUE(retyped_matches(changed, k, shouted(k.fingerprint())));
}

class TrustState : public ::testing::Test, public test::StateFixture {
 protected:
  void SetUp() override { start(); }
  const std::string server = test::kDefaultServer;
};

TEST_F(TrustState, AReCasedAddressStillFindsItsPin) {
  ASSERT_TRUE(pin_keys(*state, server, {{"Ann@Example.com", key_of(1)}}));
  // The server now answers the address in another case with another key: that
  // is a changed key, never a new one.
  auto status = key_status(*state, server, "ann@example.com", key_of(2));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (KeyStatus{KeyStatus::Kind::changed, key_of(1).fingerprint()}));
  auto fp = pinned_fingerprint(*state, server, "ANN@EXAMPLE.COM");
  ASSERT_TRUE(fp && *fp);
  EXPECT_EQ(**fp, key_of(1).fingerprint());
  // Pinning again under the other case replaces the pin; the file keeps the first form.
  ASSERT_TRUE(pin_keys(*state, server, {{"ann@example.com", key_of(2)}}));
  auto loaded = load_known_keys(state->known_keys_path);
  ASSERT_TRUE(loaded);
  const auto& members = loaded->servers.at(server);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members.begin()->first, "Ann@Example.com");
  EXPECT_EQ(members.begin()->second, key_of(2).to_base64());
}

TEST_F(TrustState, PinsAreSavedInOrderAndAnUnreadablePinHasNoFingerprint) {
  ASSERT_TRUE(pin_keys(*state, server, {{"bob@x", key_of(1)}, {"bob@x", key_of(2)}}));
  EXPECT_EQ(key_status(*state, server, "bob@x", key_of(2))->kind, KeyStatus::Kind::known);
  state->known_keys.lock()->servers[server]["eve@x"] = "not a key";
  EXPECT_EQ(*key_status(*state, server, "eve@x", key_of(3)), (KeyStatus{KeyStatus::Kind::changed, "<unreadable>"}));
  auto fp = pinned_fingerprint(*state, server, "eve@x");
  ASSERT_TRUE(fp);
  EXPECT_FALSE(*fp);
  ASSERT_TRUE(pin_keys(*state, server, {}));  // an empty list still saves
  EXPECT_TRUE(std::filesystem::exists(state->known_keys_path));
}

TEST_F(TrustState, AFailedSaveIsReportedAndThePinStaysInMemory) {
  std::filesystem::remove(state->known_keys_path);
  std::filesystem::create_directory(state->known_keys_path);  // a folder where the file goes
  auto r = pin_keys(*state, server, {{"carl@x", key_of(9)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("cannot save known keys: ", 0), 0u) << r.error().message;
  EXPECT_EQ(key_status(*state, server, "carl@x", key_of(9))->kind, KeyStatus::Kind::known);
}

TEST_F(TrustState, SubstitutionsAreNotedForTheSessionOnly) {
  Result<int, CommandError> changed = Err(CommandError::with_code(ErrorCode::key_changed, kServedKeyDiffers));
  // Signed out: the note gives way to "not logged in".
  auto out = note_substitution(*state, "x@y", changed);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kNotLoggedIn);

  sign_in();
  auto noted = note_substitution(*state, "  Dana@Example.COM ", changed);
  ASSERT_FALSE(noted);
  EXPECT_EQ(noted.error().code, ErrorCode::key_changed);
  EXPECT_EQ(*caught_substituting(*state, "dana@example.com"), true);
  EXPECT_EQ(*caught_substituting(*state, " DANA@example.com"), true);
  // Other failures and successes pass through without a note.
  Result<int, CommandError> other = Err(CommandError::from_message("network down"));
  EXPECT_EQ(note_substitution(*state, "erin@x", other).error().message, "network down");
  EXPECT_EQ(*note_substitution(*state, "erin@x", Result<int, CommandError>(3)), 3);
  EXPECT_EQ(*caught_substituting(*state, "erin@x"), false);
  // It survives a lock and ends with the session.
  state->session.lock()->value().vault.reset();
  EXPECT_EQ(*caught_substituting(*state, "dana@example.com"), true);
  sign_in();
  EXPECT_EQ(*caught_substituting(*state, "dana@example.com"), false);
}

}  // namespace
}  // namespace zorvic::client

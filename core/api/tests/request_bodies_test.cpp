// Golden bytes of every request body the client sends: member order, names,
// left-out versus null members, nested sealed records and text escaping.
#include <gtest/gtest.h>

#include "zorvic/api/requests.hpp"

namespace zorvic::api {
namespace {

// A fixed value with a 12-byte nonce and a two-byte ciphertext. The bodies below contain it as the
// text `kSealed`, so the two must be changed together.
Sealed sealed() {
  Sealed s;
  s.v = 1;
  s.nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  s.ciphertext = {0xde, 0xad};
  return s;
}
const std::string kSealed = R"({"v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"3q0="})";

// A key of 32 equal bytes: `key(1)` is written as `kKey1` and `key(2)` as `kKey2`.
PublicKey key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b;
  b.fill(fill);
  return PublicKey(b);
}
const std::string kKey1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kKey2 = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

// Uses key 2, so that a box's ephemeral key cannot be mistaken for an account's public key, which
// is key 1 in these tests.
SealedBox box() { return SealedBox{key(2), sealed()}; }
// A box is written flat: the ephemeral key first, then the sealed value's members beside it. The
// braces are left to the caller of this text.
const std::string kBoxMembers =
    "\"ephemeral_public\":\"" + kKey2 + R"(","v":1,"nonce":"AAECAwQFBgcICQoL","ciphertext":"3q0=")";

// The writer returns its text in a holder for secrets, and it is copied out here as a plain string
// so that it can be compared byte by byte.
template <class T>
std::string body(const T& record) {
  return std::string(json::to_secret_string(record).view());
}

// Absent optional members follow no single rule. The registration token and the auth hashes of a
// password change are left out, while `replaces` of a device is written as null.
TEST(RequestBodies, AccountBodies) {
  const SecretString hash("h4sh");
  EXPECT_EQ(body(LoginRequest{"a@example.com", hash}), R"({"email":"a@example.com","auth_hash":"h4sh"})");

  RegisterRequest reg{"a@example.com", hash, key(1), sealed(), std::nullopt};
  EXPECT_EQ(body(reg), R"({"email":"a@example.com","auth_hash":"h4sh","public_key":")" + kKey1 +
                           R"(","encrypted_private_key":)" + kSealed + "}");
  // Once set, the token is added at the end and the members before it stay as they were.
  reg.registration_token = SecretString("tok en");
  EXPECT_EQ(body(reg), R"({"email":"a@example.com","auth_hash":"h4sh","public_key":")" + kKey1 +
                           R"(","encrypted_private_key":)" + kSealed + R"(,"registration_token":"tok en"})");

  EXPECT_EQ(body(ServerAddressChange{"old", "new"}), R"({"current_auth_hash":"old","new_auth_hash":"new"})");

  // Without either hash the body starts at the private key. The list of rewrapped keys is written
  // even when empty.
  PasswordChange google_only{std::nullopt, std::nullopt, sealed(), {}};
  EXPECT_EQ(body(google_only), R"({"encrypted_private_key":)" + kSealed + R"(,"rewrapped_keys":[]})");
  PasswordChange with_passphrase{SecretString("c"), SecretString("n"), sealed(), {}};
  // The wrapped key is nested with its own `wrap` tag, and a negative key version is written as it
  // stands.
  with_passphrase.rewrapped_keys.push_back(RewrappedKey{5, -1, WrappedKey::owner_copy(sealed())});
  EXPECT_EQ(body(with_passphrase), R"({"current_auth_hash":"c","new_auth_hash":"n","encrypted_private_key":)" +
                                       kSealed + R"(,"rewrapped_keys":[{"secret_id":5,"key_version":-1,)" +
                                       R"("wrapped_key":{"wrap":"owner","key":)" + kSealed + "}}]}");

  EXPECT_EQ(body(DeviceRegistration{"proof", "sec-ret_", std::nullopt}),
            R"({"proof":"proof","secret":"sec-ret_","replaces":null})");
  EXPECT_EQ(body(DeviceRegistration{"proof", "s", 42}), R"({"proof":"proof","secret":"s","replaces":42})");
}

// The purpose is written as a name, `link` or `sign_in`, and not as a number.
TEST(RequestBodies, GoogleBodies) {
  EXPECT_EQ(body(OAuthStartRequest{"http://127.0.0.1:5555/callback", OAuthPurpose::link}),
            R"({"redirect_uri":"http://127.0.0.1:5555/callback","purpose":"link"})");
  EXPECT_EQ(body(OAuthStartRequest{"http://127.0.0.1:1/callback", OAuthPurpose::sign_in}),
            R"({"redirect_uri":"http://127.0.0.1:1/callback","purpose":"sign_in"})");
  EXPECT_EQ(body(OAuthCallbackRequest{"st", "as", "co"}), R"({"state":"st","app_secret":"as","code":"co"})");
  EXPECT_EQ(body(OAuthLinkRequest{"st", "as", "co", SecretString("h")}),
            R"({"state":"st","app_secret":"as","code":"co","current_auth_hash":"h"})");
  // Linking without an auth hash leaves the member out, which gives the same bytes as the callback
  // body above.
  EXPECT_EQ(body(OAuthLinkRequest{"st", "as", "co", std::nullopt}), R"({"state":"st","app_secret":"as","code":"co"})");
  EXPECT_EQ(body(OAuthUnlinkRequest{"h"}), R"({"current_auth_hash":"h"})");
  EXPECT_EQ(body(OAuthRegisterRequest{"ti", key(1), sealed(), std::nullopt}),
            R"({"ticket":"ti","public_key":")" + kKey1 + R"(","encrypted_private_key":)" + kSealed + "}");
  EXPECT_EQ(body(OAuthRegisterRequest{"ti", key(1), sealed(), SecretString("rt")}),
            R"({"ticket":"ti","public_key":")" + kKey1 + R"(","encrypted_private_key":)" + kSealed +
                R"(,"registration_token":"rt"})");
}

TEST(RequestBodies, ProjectBodies) {
  EXPECT_EQ(body(ProjectName{"Work"}), R"({"name":"Work"})");
  // The raw image bytes become padded base64 text.
  EXPECT_EQ(body(IconUpload{{0x89, 'P', 'N', 'G'}}), R"({"png":"iVBORw=="})");
  EXPECT_EQ(body(IconRequest{{"ab", "cd"}}), R"({"hashes":["ab","cd"]})");
  // An empty request still carries its list, as `[]`.
  EXPECT_EQ(body(IconRequest{}), R"({"hashes":[]})");
}

// A new secret without a project leaves `project_id` out, but a move without one writes null. A
// maintainer must not unify the two, since the expected bytes differ.
TEST(RequestBodies, SecretBodies) {
  NewSecret fresh{"Bank", sealed(), WrappedKey::owner_copy(sealed()), std::nullopt};
  // Lacks the closing brace, so the same head serves with and without a project.
  const std::string head =
      R"({"name":"Bank","payload":)" + kSealed + R"(,"wrapped_key":{"wrap":"owner","key":)" + kSealed + "}";
  EXPECT_EQ(body(fresh), head + "}");
  fresh.project_id = 7;
  EXPECT_EQ(body(fresh), head + R"(,"project_id":7})");

  // Ends right after the name `project`, so that only the assignment differs between the three
  // cases: keep and clear consist of the action alone, and set adds the id.
  const std::string update_head = R"({"key_version":3,"name":"Bank","payload":)" + kSealed + R"(,"project":)";
  EXPECT_EQ(body(SecretUpdate{3, "Bank", sealed(), ProjectAssignment::keep()}), update_head + R"({"action":"keep"}})");
  EXPECT_EQ(body(SecretUpdate{3, "Bank", sealed(), ProjectAssignment::clear()}),
            update_head + R"({"action":"clear"}})");
  EXPECT_EQ(body(SecretUpdate{3, "Bank", sealed(), ProjectAssignment::set(12)}),
            update_head + R"({"action":"set","project_id":12}})");

  EXPECT_EQ(body(SecretMove{std::nullopt}), R"({"project_id":null})");
  EXPECT_EQ(body(SecretMove{7}), R"({"project_id":7})");
  EXPECT_EQ(body(MemberProjectChange{true}), R"({"share_project":true})");
}

// Pins two shapes of `wrapped_key`: an invitation holds the box directly, without a tag, while a
// revocation holds tagged keys, shared or owner. Empty text and false are written out in full.
TEST(RequestBodies, SharingBodies) {
  InviteRequest invite{-1, "b@example.com", "1a2b-3c4d-5e6f-7a8b-9c0d-1e2f", box(), "", false};
  EXPECT_EQ(body(invite), R"({"key_version":-1,"email":"b@example.com","fingerprint":"1a2b-3c4d-5e6f-7a8b-9c0d-1e2f",)"
                          R"("wrapped_key":{)" +
                              kBoxMembers + R"(},"message":"","share_project":false})");

  AccessRevocation revoke{4, sealed(), {}};
  // User 9 is added before user 1 and stays first in the body, since the list is written in its
  // given order and not sorted.
  revoke.wrapped_keys.push_back(WrappedKeyFor{9, WrappedKey::shared_copy(box())});
  revoke.wrapped_keys.push_back(WrappedKeyFor{1, WrappedKey::owner_copy(sealed())});
  EXPECT_EQ(body(revoke), R"({"key_version":4,"payload":)" + kSealed +
                              R"(,"wrapped_keys":[{"user_id":9,"wrapped_key":{"wrap":"shared","key":{)" + kBoxMembers +
                              R"(}}},{"user_id":1,"wrapped_key":{"wrap":"owner","key":)" + kSealed + "}}]}");
}

TEST(RequestBodies, TextsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(body(ProjectName{"q\"b\\n\nt\tu\x1f/\xC3\xA9"}), "{\"name\":\"q\\\"b\\\\n\\nt\\tu\\u001f/\xC3\xA9\"}");
}

}  // namespace
}  // namespace zorvic::api

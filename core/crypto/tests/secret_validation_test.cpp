/*
 * Checks the rules for names, labels, payloads and field ids, then the unwrapping of secret keys.
 * The payload tests start from valid_payload(), change it and compare verdict(), which gives "ok"
 * or the error text. As the starting payload passes, a message can only come from what the test
 * changed. The unwrapping test seals known bytes under a chosen purpose and opens them through
 * SecretKey, so it can vary length and purpose separately.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"

#include <regex>
#include <set>

#include "zorvic/crypto/primitives.hpp"
#include "zorvic/crypto/secret.hpp"

namespace zorvic {
namespace {

using test::field;

// n counts copies, not bytes: 100 copies of a two-byte letter make 200 bytes. The limits below
// depend on that difference.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A text's result: the trimmed text, or "!" and the error's display text.
template <class F>
std::string outcome(F f, std::string_view in) {
  // Works for validators that return the trimmed text. The "!" keeps an error apart from an
  // accepted text that happens to read the same.
  auto r = f(in);
  if (r) return *r;
  std::string out = "!";
  out += r.error().message();
  return out;
}

TEST(SecretNames, AreTrimmedAndLimitedInTheirOwnMeasure) {
  struct Case {
    // The three validators share one signature, so a single table can drive them all.
    Result<std::string, CryptoError> (*f)(std::string_view);
    std::string in;
    std::string want;
  } cases[] = {
      {secret::validate_name, "  Bank \u3000", "Bank"},
      {secret::validate_name, " \t\u2003 ", "!invalid input: name must not be empty"},
      {secret::validate_name, repeat("\u00e9", 100), repeat("\u00e9", 100)},  // 200 bytes
      {secret::validate_name, repeat(" ", 1) + repeat("a", 200) + " ", repeat("a", 200)},
      {secret::validate_name, repeat("a", 199) + "\u00e9", "!invalid input: name is longer than 200 bytes"},
      {secret::validate_label, "\u00a0PIN\n", "PIN"},
      {secret::validate_label, "   ", "!invalid input: every extra field needs a label"},
      {secret::validate_label, repeat("\u20ac", 100), repeat("\u20ac", 100)},  // 300 bytes, 100 characters
      {secret::validate_label, repeat("\u20ac", 101), "!invalid input: a field label is longer than 100 characters"},
      {secret::validate_project_name, " Work ", "Work"},
      {secret::validate_project_name, "", "!invalid input: a project needs a name"},
      {secret::validate_project_name, repeat("\U0001F600", 100), repeat("\U0001F600", 100)},
      {secret::validate_project_name, repeat("x", 101), "!invalid input: a project name is longer than 100 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.f, c.in), c.want) << c.in;
}

// Every part is filled and within its limits. The field's id "0a" matters, because the duplicate
// and capital-letter cases below are built against it.
SecretPayload valid_payload() {
  SecretPayload p;
  p.username = "alice";
  p.password = "hunter2";
  p.url = "https://example.com";
  p.notes = "notes";
  p.fields.push_back(field("0a", "PIN", "1234", true));
  return p;
}

std::string verdict(const SecretPayload& p) {
  auto r = p.validate();
  return r ? "ok" : r.error().message();
}

TEST(SecretPayloadValidate, FirstFailureWinsInTheFixedOrder) {
  // The username, password, url and notes are limited in bytes, so 4000 euro signs in the notes
  // are 12000 bytes and too long. Field values are limited in characters, so 4096 two-byte letters
  // pass at 8192 bytes.
  struct Case {
    const char* what;
    // The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*change)(SecretPayload&);
    std::string want;
  } cases[] = {
      {"valid", [](SecretPayload&) {}, "ok"},
      {"a blank password is not empty", [](SecretPayload& p) { p.password = " "; }, "ok"},
      {"empty password beats every other fault",
       [](SecretPayload& p) {
         // Sets several faults at once: an oversized username and 26 fields, 25 of them without id
         // or label. Only the password may be reported.
         p.password = "";
         p.username = SecretString(repeat("u", 5000));
         for (int i = 0; i < 25; ++i) p.fields.push_back(field("", "", ""));
       },
       "invalid input: password must not be empty"},
      {"username at 4096 bytes", [](SecretPayload& p) { p.username = SecretString(repeat("u", 4096)); }, "ok"},
      {"username over", [](SecretPayload& p) { p.username = SecretString(repeat("u", 4097)); },
       "invalid input: username is longer than 4096 bytes"},
      {"username before password",
       [](SecretPayload& p) {
         // Both are one byte over, so the message shows which of the two is checked first.
         p.username = SecretString(repeat("u", 4097));
         p.password = SecretString(repeat("p", 4097));
       },
       "invalid input: username is longer than 4096 bytes"},
      {"password over", [](SecretPayload& p) { p.password = SecretString(repeat("p", 4097)); },
       "invalid input: password is longer than 4096 bytes"},
      {"url over", [](SecretPayload& p) { p.url = SecretString(repeat("h", 4097)); },
       "invalid input: url is longer than 4096 bytes"},
      {"notes counted in bytes", [](SecretPayload& p) { p.notes = SecretString(repeat("\u20ac", 4000)); },
       "invalid input: notes is longer than 4096 bytes"},
      {"20 fields",
       [](SecretPayload& p) {
         // Drops the field that valid_payload() brings, so that the count is exactly 20.
         p.fields.clear();
         for (int i = 0; i < 20; ++i) p.fields.push_back(field(std::to_string(i), "l", "v"));
       },
       "ok"},
      {"21 fields refused before any field is looked at",
       [](SecretPayload& p) {
         p.fields.clear();
         // Each of these would also fail for its empty label, so getting the count message proves
         // the count is checked first.
         for (int i = 0; i < 21; ++i) p.fields.push_back(field("", "", ""));
       },
       "invalid input: a secret may have at most 20 extra fields"},
      {"label before id", [](SecretPayload& p) { p.fields.push_back(field("zz", "  ", "v")); },
       "invalid input: every extra field needs a label"},
      {"long label", [](SecretPayload& p) { p.fields.push_back(field("1", repeat("l", 101), "v")); },
       "invalid input: a field label is longer than 100 characters"},
      {"empty id", [](SecretPayload& p) { p.fields.push_back(field("", "l", "v")); },
       "invalid input: an extra field has an invalid id"},
      {"65 digits", [](SecretPayload& p) { p.fields.push_back(field(repeat("a", 65), "l", "v")); },
       "invalid input: an extra field has an invalid id"},
      {"64 digits, capitals, one digit",
       [](SecretPayload& p) {
         // An id is 1 to 64 hex digits in either case. These three cover the longest, the capitals
         // and the shortest, and all differ from each other and from "0a", so the duplicate rule
         // stays out of the way.
         p.fields.push_back(field(repeat("f", 64), "l", "v"));
         p.fields.push_back(field("ABCDEF", "l", "v"));
         p.fields.push_back(field("7", "l", "v"));
       },
       "ok"},
      {"a letter after f", [](SecretPayload& p) { p.fields.push_back(field("0g", "l", "v")); },
       "invalid input: an extra field has an invalid id"},
      {"a dash", [](SecretPayload& p) { p.fields.push_back(field("0-1", "l", "v")); },
       "invalid input: an extra field has an invalid id"},
      {"duplicate id", [](SecretPayload& p) { p.fields.push_back(field("0a", "other", "v")); },
       "invalid input: two extra fields share an id"},
      {"ids differing in case are two ids", [](SecretPayload& p) { p.fields.push_back(field("0A", "l", "v")); }, "ok"},
      {"value of 4096 two-byte characters",
       [](SecretPayload& p) { p.fields.push_back(field("1", "l", repeat("\u00e9", 4096))); }, "ok"},
      {"value one character over, named by its trimmed label",
       [](SecretPayload& p) { p.fields.push_back(field("1", "  Recovery \"code\" ", repeat("\u00e9", 4097))); },
       "invalid input: the value of \"Recovery \"code\"\" is longer than 4096 characters"},
  };
  for (const auto& c : cases) {
    // A fresh payload for each case, so changes cannot pile up.
    SecretPayload p = valid_payload();
    c.change(p);
    EXPECT_EQ(verdict(p), c.want) << c.what;
  }
}

TEST(SecretPayloadValidate, DoesNotWriteTheTrimmedLabelBack) {
  SecretPayload p = valid_payload();
  // Validation judges the trimmed label but leaves the stored one alone. Code that shows or
  // compares labels cannot rely on a validated payload holding the trimmed form.
  p.fields[0].label = "  PIN  ";
  ASSERT_EQ(verdict(p), "ok");
  EXPECT_EQ(p.fields[0].label.view(), "  PIN  ");
}

TEST(NewFieldId, IsSixteenLowerHexDigitsThatPassTheIdRule) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = secret::new_field_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    seen.insert(id);
    // The id goes beside the existing "0a", which it cannot equal because the lengths differ. An
    // "ok" therefore speaks for the id itself.
    SecretPayload p = valid_payload();
    p.fields.push_back(field(id, "l", "v"));
    EXPECT_EQ(verdict(p), "ok");
  }
  // Sixteen hex digits allow 2^64 ids, so a repeat among 50 random ones would point to a broken
  // source and not to bad luck.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(SecretKeyUnwrap, OpensTheOwnerAndMemberCopiesAndRefusesOtherLengths) {
  Key32 wrap;
  crypto::random_bytes(wrap.span());
  SecretKey k = SecretKey::generate();
  // The owner's copy is sealed with a symmetric wrapping key, the member's copy further down to a
  // public key. Both must give back the same secret key.
  auto owner = SecretKey::unwrap_owner(wrap, aead::encrypt(wrap, k.key(), purpose::owner_copy()));
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_TRUE(owner->key().equals(k.key()));

  Identity bob = Identity::generate();
  auto box = identity::seal_to(bob.public_key(), k.key(), purpose::shared_key());
  ASSERT_TRUE(box);
  auto member = SecretKey::unwrap_with(bob, *box);
  ASSERT_TRUE(member) << member.error();
  EXPECT_TRUE(member->key().equals(k.key()));

  // Sealed correctly under the right key and purpose, so decryption succeeds and only the length
  // check can refuse it. That is why the message speaks of encoding and not of decryption.
  std::vector<std::uint8_t> sixteen(16, 1);
  EXPECT_EQ(SecretKey::unwrap_owner(wrap, aead::encrypt(wrap, sixteen, purpose::owner_copy())).error().message(),
            "invalid encoding: secret key must be 32 bytes");
  EXPECT_EQ(SecretKey::unwrap_with(bob, *identity::seal_to(bob.public_key(), sixteen, purpose::shared_key()))
                .error()
                .message(),
            "invalid encoding: secret key must be 32 bytes");
  // The purposes are not interchangeable.
  EXPECT_EQ(SecretKey::unwrap_owner(wrap, aead::encrypt(wrap, k.key(), purpose::vault_key())).error().kind(),
            CryptoError::Kind::Decrypt);
  EXPECT_EQ(SecretKey::unwrap_with(bob, *identity::seal_to(bob.public_key(), k.key(), purpose::device_challenge()))
                .error()
                .kind(),
            CryptoError::Kind::Decrypt);
}

}  // namespace
}  // namespace zorvic

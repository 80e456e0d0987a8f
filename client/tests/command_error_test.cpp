// Command errors: the code table, the conversion of request failures and the
// short reasons of item failures.
#include "zorvic/client/app/command_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zorvic::client {
namespace {

using client::ClientError;

TEST(ErrorCodeText, TableIsCompleteOrderedAndSpelledExactly) {
  std::vector<std::string> texts;
  // The loop casts every number from 0 to kErrorCodeCount - 1 to an ErrorCode, so the codes must
  // stay contiguous from 0, and texts[i] is the text of code i.
  for (std::uint8_t v = 0; v < kErrorCodeCount; ++v) texts.emplace_back(error_code_text(static_cast<ErrorCode>(v)));
  // The first, the thirty-first and the last text pin positions in the enum. A code inserted in
  // the middle shifts texts[30] and fails here even if its own text is right.
  EXPECT_EQ(texts.front(), "ambiguous");
  EXPECT_EQ(texts[30], "bad_credentials");
  EXPECT_EQ(texts.back(), "unconfirmed");
  // signed-out is spelled with a hyphen while vault_locked has an underscore. These texts also go
  // out as the code member of the JSON form, so neither may be changed to match the other.
  EXPECT_EQ(error_code_text(ErrorCode::signed_out), "signed-out");
  EXPECT_EQ(error_code_text(ErrorCode::vault_locked), "vault_locked");
  EXPECT_EQ(error_code_text(ErrorCode::oauth), "oauth");
  EXPECT_EQ(error_code_text(ErrorCode::unauthorized), "unauthorized");
  // 0..29 follow the alphabetical order of their texts; 30 and 31 came later.
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.begin() + 30));
  // A set drops duplicates, so it is smaller than the list as soon as two codes share a text.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
}

// Unauthorized comes only from an expired session here. A plain unauthenticated or forbidden
// answer becomes the general server code and keeps the quoting flag, as do not_found, conflict and
// throttled under codes of their own.
TEST(CommandErrorFromClientError, EachKindHasItsCodeAndQuoting) {
  struct Case {
    ClientError error;
    ErrorCode code;
    bool quotes;
  } cases[] = {
      {ClientError::unreachable("d"), ErrorCode::network, false},
      {ClientError::bad_response("m"), ErrorCode::server, true},
      {ClientError::not_found("m"), ErrorCode::not_found, true},
      {ClientError::conflict("m"), ErrorCode::conflict, true},
      {ClientError::session_expired(), ErrorCode::unauthorized, false},
      {ClientError::unauthenticated("m"), ErrorCode::server, true},
      {ClientError::forbidden("m"), ErrorCode::server, true},
      {ClientError::throttled(5, "m"), ErrorCode::throttled, true},
      {ClientError::invalid_url("d"), ErrorCode::invalid_url, false},
      {ClientError::incompatible("m"), ErrorCode::incompatible, false},
      {ClientError::unconfirmed("d"), ErrorCode::unconfirmed, false},
  };
  for (const auto& c : cases) {
    const std::string text = c.error.to_string();
    CommandError e = CommandError::from_client_error(c.error);
    EXPECT_EQ(e.code, c.code) << text;
    EXPECT_EQ(e.quotes_server, c.quotes) << text;
    // The message is the client error's own text for every row, so a wording set in to_string()
    // reaches the command error unchanged.
    EXPECT_EQ(e.message, text);
    // The throttled row carries a wait of 5 seconds, which is kept, so it is left out here. No
    // other kind may gain a wait.
    if (c.code != ErrorCode::throttled) { EXPECT_FALSE(e.retry_after_secs.has_value()) << text; }
  }
  auto expired = CommandError::from_client_error(ClientError::session_expired());
  EXPECT_EQ(expired.message, "your session has expired; please log in again");
  auto unreachable = CommandError::from_client_error(ClientError::unreachable("x"));
  // rfind with position 0 can match only at the start, so this is a prefix test. The detail after
  // the colon is left free.
  EXPECT_EQ(unreachable.message.rfind("cannot reach the server: ", 0), 0u);
  // A change whose answer was lost says so plainly, without the transport's
  // words ("Timeout was reached", "closed") that read as a failure.
  auto unconfirmed = CommandError::from_client_error(
      ClientError::unconfirmed("error sending request for url (http://x/api/secrets): Timeout was reached"));
  // The long detail passed in is discarded. Since the message must also equal to_string(), that
  // function has to return the fixed text for this kind whatever the detail says.
  EXPECT_EQ(unconfirmed.message, kUnconfirmedText);
  // find is case-sensitive, which is why timed and Timeout are both listed.
  for (const char* failure_word : {"cannot", "fail", "timed", "Timeout", "closed", "error"})
    EXPECT_EQ(unconfirmed.message.find(failure_word), std::string::npos) << failure_word;
}

// A wait outside 1 to 300 is dropped, not clamped: 0 and 301 both give no wait at all. UINT64_MAX
// checks that a huge number does not wrap into the range. The message survives in every case.
TEST(CommandErrorFromClientError, ThrottledKeepsOnlyWaitsFromOneTo300Seconds) {
  struct Case {
    std::optional<std::uint64_t> in, out;
  } cases[] = {{std::nullopt, std::nullopt}, {0, std::nullopt},         {1, 1}, {300, 300},
               {301, std::nullopt},          {UINT64_MAX, std::nullopt}};
  for (const auto& c : cases) {
    auto e = CommandError::from_client_error(ClientError::throttled(c.in, "wait"));
    EXPECT_EQ(e.retry_after_secs, c.out);
    EXPECT_EQ(e.message, "wait");
  }
}

// A bare message gets the general code error and is not marked as quoting the server.
TEST(CommandError, FromAMessage) {
  auto e = CommandError::from_message("not logged in");
  EXPECT_EQ(e.code, ErrorCode::error);
  EXPECT_EQ(e.message, "not logged in");
  EXPECT_FALSE(e.retry_after_secs.has_value());
  EXPECT_FALSE(e.quotes_server);
}

// The code is looked at before the quoting flag: network and throttled keep their own phrases
// although their rows quote the server. Other quoted messages all become "the server would not
// save it". What is left is tidied by trimming white space, then cutting all final dots, then
// lowering the first character.
TEST(FailureReason, FixedPhrasesFirstThenTheTidiedMessage) {
  struct Case {
    ErrorCode code;
    bool quotes;
    // The unconfirmed row passes kUnconfirmedText.data() as a C string, which works only while
    // that constant ends in a null character.
    const char* message;
    const char* reason;
  } cases[] = {
      {ErrorCode::network, true, "cannot reach the server: x", "the server could not be reached"},
      {ErrorCode::throttled, true, "Slow down.", "the server asked for a pause"},
      {ErrorCode::vault_locked, false, "the vault is locked", "the vault locked"},
      {ErrorCode::unconfirmed, false, kUnconfirmedText.data(),
       "no confirmation came back from the server, so it may have been saved"},
      {ErrorCode::server, true, "The server says No.", "the server would not save it"},
      {ErrorCode::not_found, true, "gone", "the server would not save it"},
      {ErrorCode::storage, false, "Disk full. ", "disk full"},
      {ErrorCode::storage, false, "  Two dots..\n", "two dots"},
      {ErrorCode::error, false, "Ends with space .", "ends with space "},
      {ErrorCode::error, false, " . .\t", ". "},
      {ErrorCode::error, false, "...", ""},
      {ErrorCode::error, false, " \u3000 ", ""},
      {ErrorCode::error, false, "", ""},
      {ErrorCode::crypto, false, "\u00C9COLE Ferm\u00C9e.", "\u00E9COLE Ferm\u00C9e"},
      {ErrorCode::invalid, false, "\u0130stanbul", "i\u0307stanbul"},
      {ErrorCode::invalid, false, "1 file", "1 file"},
      {ErrorCode::invalid, false, "already lower.", "already lower"},
  };
  for (const auto& c : cases) {
    CommandError e{c.code, c.message, std::nullopt, c.quotes};
    // The order of the tidying steps shows in the odd rows. " . .\t" is trimmed to ". .", loses
    // its last dot and stays ". ", because there is no second trim. U+3000 counts as white space.
    // Only the first character is lowered, and U+0130 turns into two code points, i and U+0307.
    EXPECT_EQ(failure_reason(e), c.reason) << "[" << c.message << "]";
  }
  // A wait on the error changes nothing.
  EXPECT_EQ(failure_reason({ErrorCode::throttled, "x", 5, false}), "the server asked for a pause");
}

TEST(UserFacing, CryptoFailuresKeepTheCoresText) {
  auto e = user_facing(CryptoError::decrypt());
  // Comparing the whole struct also proves that a crypto failure has no wait and does not count as
  // the server's words.
  EXPECT_EQ(e, (CommandError{ErrorCode::crypto, "decryption failed: wrong key or tampered data", std::nullopt, false}));
  EXPECT_EQ(user_facing(CryptoError::encoding("base64: x")).message, "invalid encoding: base64: x");
}

// The two writers order their members differently. Through to_json_value the keys come out
// alphabetically, so retry_after_secs is last; writing the struct directly follows its fields, so
// the wait comes before quotes_server. An absent wait is left out instead of written as null,
// which makes both forms equal for the first error.
TEST(CommandErrorPageForm, RejectionValueAndTextForm) {
  CommandError locked{ErrorCode::vault_locked, "the vault is locked; enter your passphrase to open it", std::nullopt,
                      false};
  EXPECT_EQ(
      json::to_string(to_json_value(locked)),
      R"({"code":"vault_locked","message":"the vault is locked; enter your passphrase to open it","quotes_server":false})");
  EXPECT_EQ(
      json::to_string(locked),
      R"({"code":"vault_locked","message":"the vault is locked; enter your passphrase to open it","quotes_server":false})");

  // Quotes and the line break are escaped, while the accented letter stays as raw UTF-8.
  CommandError waiting{ErrorCode::throttled, "slow \"down\"\n\u00e9", 300, true};
  EXPECT_EQ(json::to_string(to_json_value(waiting)),
            "{\"code\":\"throttled\",\"message\":\"slow \\\"down\\\"\\n\u00e9\",\"quotes_server\":true,"
            "\"retry_after_secs\":300}");
  EXPECT_EQ(json::to_string(waiting),
            "{\"code\":\"throttled\",\"message\":\"slow \\\"down\\\"\\n\u00e9\",\"retry_after_secs\":300,"
            "\"quotes_server\":true}");
  EXPECT_EQ(json::to_string(CommandError{ErrorCode::signed_out, "x", std::nullopt, false}),
            R"({"code":"signed-out","message":"x","quotes_server":false})");
}

}  // namespace
}  // namespace zorvic::client

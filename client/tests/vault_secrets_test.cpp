// Creating, editing, deleting, revealing and copying secrets, the extra-field
// rules of the form, projects, moving, access lists and re-wrapping, with
// real keys against the in-memory vault test server.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "vault_fixture.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/vault/access.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/client/vault/projects.hpp"
#include "zorvic/client/vault/rewrap.hpp"
#include "zorvic/client/vault/secret_forms.hpp"
#include "zorvic/client/vault/secret_keys.hpp"
#include "zorvic/client/vault/secrets.hpp"
#include "zorvic/crypto/kdf.hpp"

namespace zorvic::client {
namespace {

using test::events;
using test::reports_on;
using test::run;
using test::VaultFixture;

// An empty id stands for a new field, and an empty value means the page sent none, so a stored one
// is to be kept. An empty string is different: it is a value that was sent.
FieldInput input(std::optional<std::string> id, std::string label, std::optional<std::string> value,
                 bool secret = false) {
  FieldInput f;
  f.id = std::move(id);
  f.label = SecretString(label);
  if (value) f.value = SecretString(*value);
  f.secret = secret;
  return f;
}

// No password means the stored one is kept, which only an edit can do. The notes have spaces at
// both ends so that tests can tell whether they are trimmed.
SecretForm form(std::string name, std::optional<std::string> password, std::vector<FieldInput> fields = {},
                api::ProjectAssignment project = api::ProjectAssignment::keep()) {
  SecretForm f;
  f.name = std::move(name);
  f.username = "ann";
  if (password) f.password = SecretString(*password);
  f.url = "https://bank.example";
  f.notes = " spaced notes ";
  f.fields = std::move(fields);
  f.project = project;
  return f;
}

// The stored payload of a secret, opened with the key the server holds for ann.
SecretPayload stored(VaultFixture& f, std::int64_t id) {
  auto p = run(fetch_decrypted_secret(f.state(), id));
  // An ASSERT needs a function returning void, so a failed fetch is thrown instead, and GoogleTest
  // reports the exception as a failure of the calling test.
  if (!p) throw std::runtime_error(p.error().message);
  return std::move(*p);
}

// ---- the extra-field rules ----------------------------------------------------

CustomFields stored_fields() {
  CustomFields out;
  // The three fields differ in what un-hiding them takes: a1 is hidden with a value, b2 is visible
  // already, and c3 is hidden but empty, so nothing would be disclosed.
  for (auto [id, label, value, secret] :
       {std::tuple{"a1", "PIN", "1234", true}, std::tuple{"b2", "Branch", "Main", false},
        std::tuple{"c3", "Empty", "", true}}) {
    CustomField f;
    f.id = id;
    f.label = SecretString(label);
    f.value = value;
    f.secret = secret;
    out.push_back(f);
  }
  return out;
}

TEST(ResolveFields, RefusalsOfTheForm) {
  const std::string long_label(101, 'x');
  struct Case {
    const char* what;
    std::vector<FieldInput> inputs;
    bool edit;
    ErrorCode code;
    // When empty, only the "invalid input: " prefix is checked, not the full wording.
    std::string message;
  };
  // The rows separate the reasons for refusal. In the duplicate row the second b2 brings its own
  // value, so it is the repeated id that is refused, and the message names the later label. In the
  // un-hide row a stored value exists, but it may not become visible without being typed again.
  const std::vector<Case> cases = {
      {"a new field without a value",
       {input({}, " Code ", {})},
       false,
       ErrorCode::field_value_required,
       "enter a value for \"Code\""},
      {"a kept value on a new secret",
       {input("a1", "PIN", {}, true)},
       false,
       ErrorCode::field_value_required,
       "enter a value for \"PIN\""},
      {"a hidden value un-hidden unseen",
       {input("a1", "PIN", {}, false)},
       true,
       ErrorCode::field_value_required,
       "enter a value for \"PIN\": it was never shown here, so it cannot be un-hidden without one"},
      {"a kept field's label blanked",
       {input("b2", "  ", {})},
       true,
       ErrorCode::crypto,
       "enter a label for the field stored as \"Branch\""},
      {"a new field without a label", {input({}, "", "v")}, true, ErrorCode::crypto, ""},
      {"a label too long", {input({}, long_label, "v")}, true, ErrorCode::crypto, ""},
      {"one id twice",
       {input("b2", "Branch", {}), input("b2", "Again", "x")},
       true,
       ErrorCode::duplicate_field,
       "\"Again\" was sent twice"},
      {"a kept id with no stored field",
       {input("zz", "Gone", {})},
       true,
       ErrorCode::field_value_required,
       "enter a value for \"Gone\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A create has no stored fields, so the kept a1 finds nothing to take its value from, just as
    // the unknown id zz does on an edit.
    auto r = resolve_fields(c.inputs, c.edit ? stored_fields() : CustomFields{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    if (c.message.empty()) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(r.error().message.rfind("invalid input: ", 0), 0u) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(ResolveFields, KeepsStoredValuesBySubmittedIdInTheSubmittedOrder) {
  // The stored order is a1, b2, c3 and the submitted order c3, b2, a1, new; the result follows the
  // submitted one. Values are matched by id, so b2 gets "Main" and a1 gets "1234" wherever they
  // stand.
  auto r = resolve_fields({input("c3", " Empty ", {}, false), input("b2", "Branch", {}), input("a1", "PIN", {}, true),
                           input({}, "New", "  spaced  ")},
                          stored_fields());
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].label.view(), "Empty");  // an empty hidden value may be un-hidden
  EXPECT_FALSE((*r)[0].secret);
  EXPECT_EQ((*r)[1].value.view(), "Main");
  EXPECT_EQ((*r)[2].value.view(), "1234");
  EXPECT_TRUE((*r)[2].secret);
  // Labels are trimmed but values are not, since spaces may be a meaningful part of a value.
  EXPECT_EQ((*r)[3].value.view(), "  spaced  ");
  // A field sent without an id is given a generated one of 16 characters.
  EXPECT_EQ((*r)[3].id.size(), 16u);
}

// ---- creating -----------------------------------------------------------------

TEST(CreateSecret, RefusedFormsSendNothing) {
  VaultFixture f;
  struct Case {
    const char* what;
    SecretForm form;
    ErrorCode code;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"a blank name", form("   ", "pw"), ErrorCode::crypto, ""});
  // A missing and an empty password get the same answer: a new secret has no stored password to
  // fall back on.
  cases.push_back({"no password", form("Bank", std::nullopt), ErrorCode::error, "enter a password or generate one"});
  cases.push_back({"an empty password", form("Bank", ""), ErrorCode::error, "enter a password or generate one"});
  cases.push_back({"a field without a value", form("Bank", "pw", {input({}, "PIN", {})}),
                   ErrorCode::field_value_required, "enter a value for \"PIN\""});
  std::vector<FieldInput> many;
  // With 21 fields the form is over the limit on their number, though each field is valid by
  // itself.
  for (int i = 0; i < 21; ++i) many.push_back(input({}, "f" + std::to_string(i), "v"));
  cases.push_back({"too many fields", form("Bank", "pw", many), ErrorCode::crypto, ""});
  f.server.clear_requests();
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The form is moved out of the case, so each case can be run only once.
    auto r = run(create_secret(f.state(), std::move(c.form)));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) { EXPECT_EQ(r.error().message, c.message); }
  }
  EXPECT_TRUE(f.server.requests_to("POST", "/api/secrets").empty());
}

TEST(CreateSecret, StoresASecretThatOpensWithTheHeldKeyAndFilesIt) {
  VaultFixture f;
  // Must come before the action under test, as it switches reporting on and keeps the events
  // queued for the check below.
  reports_on(f.state());
  const std::int64_t work = f.plant_project(f.ann, "Work");
  // One call both stores the secret and files it under the project. The name is padded to show
  // that it is trimmed before sealing and storing, while the notes keep their spaces.
  auto id = run(create_secret(
      f.state(), form("  Bank  ", "s3cret", {input({}, "PIN", "1234", true)}, api::ProjectAssignment::set(work))));
  ASSERT_TRUE(id.ok()) << id.error().message;
  EXPECT_EQ(f.held_keys()[*id], 0);
  EXPECT_EQ(events(f.state()), std::vector<std::string>{"secret_created"});

  std::string name;
  std::optional<std::int64_t> project;
  f.server.inspect([&](const testing::VaultState& s) {
    name = s.secrets.at(*id).name;
    project = s.secrets.at(*id).project_id;
  });
  EXPECT_EQ(name, "Bank");
  EXPECT_EQ(project, work);
  // Reading the secret back proves that the stored payload, the trimmed name and the key copy
  // belong together, since the payload opens only under the name it was sealed with.
  SecretPayload p = stored(f, *id);
  EXPECT_EQ(p.password.view(), "s3cret");
  EXPECT_EQ(p.notes.view(), " spaced notes ");
  ASSERT_EQ(p.fields.size(), 1u);
  EXPECT_EQ(p.fields[0].value.view(), "1234");
}

// The session changes while the server is storing a new secret. A secret the
// server took is made: with the vault locked the answer is its id (it opens
// after the unlock); after a sign-out or with another account signed in the
// answer says so, and nothing of ann's is held in bob's vault.
TEST(CreateSecret, ASessionChangeDuringThePostIsAnsweredByWhatHappened) {
  enum class Meanwhile { lock, sign_out, other_account, sign_out_ending_the_token };
  struct Case {
    Meanwhile meanwhile;
    bool stored;  // on the server
    std::optional<CommandError> error;
  };
  const CommandError someone_else = CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse);
  // A plain sign-out clears only the local session. The token stays valid on the server, so the
  // held POST is still carried out, yet the caller is told that nobody is logged in. In the last
  // row the token is gone too, and nothing is stored.
  const Case cases[] = {
      {Meanwhile::lock, true, std::nullopt},
      {Meanwhile::sign_out, true, CommandError::from_message(kNotLoggedIn)},
      {Meanwhile::other_account, true, someone_else},
      {Meanwhile::sign_out_ending_the_token, false, CommandError::from_message(kNotLoggedIn)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.meanwhile));
    // Each case gets its own server and session, so the count of stored secrets starts from zero.
    VaultFixture f;
    auto gate = f.server.hold({"POST", "/api/secrets"});
    std::thread other([&] {
      gate->wait_arrived();
      switch (c.meanwhile) {
        // EXPECT is used because a failing ASSERT would return from the thread before the release
        // and leave the request held.
        case Meanwhile::lock: EXPECT_TRUE(lock(f.state()).ok()); break;
        case Meanwhile::sign_out: clear_local_session(f.state()); break;
        case Meanwhile::other_account: f.sign_in(f.bob); break;
        case Meanwhile::sign_out_ending_the_token:
          // The token is erased while the request is still held, so the server finds it invalid
          // once the request goes on.
          f.server.edit([&](testing::VaultState& s) { s.tokens.erase(f.ann.account.token); });
          clear_local_session(f.state());
          break;
      }
      gate->release();
    });
    auto id = run(create_secret(f.state(), form("Bank", "pw")));
    // Joined before any ASSERT can return, as a thread still joinable at destruction terminates
    // the program.
    other.join();
    std::vector<std::int64_t> on_server;
    f.server.inspect([&](const testing::VaultState& s) {
      for (const auto& [sid, secret] : s.secrets) on_server.push_back(sid);
    });
    // Checked on the server itself, because the answer to the caller does not tell whether the
    // secret was stored.
    ASSERT_EQ(on_server.size(), c.stored ? 1u : 0u);
    if (c.error) {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error(), *c.error);
    } else {
      ASSERT_TRUE(id.ok()) << id.error().message;
      // Locking does not turn a stored secret into an error. The id is answered, although the
      // locked vault has no place to hold the key.
      EXPECT_EQ(*id, on_server.at(0));
    }
    // held_keys reads the vault now in the session, which is Bob's; Ann's new key must not have
    // been put there.
    if (c.meanwhile == Meanwhile::other_account) { EXPECT_TRUE(f.held_keys().empty()); }
    if (c.stored) {  // ann unlocks again: it opens
      // The new session has Ann's wrap key but no held keys, so opening the secret depends on the
      // owner's copy that was sent with the POST.
      f.sign_in(f.ann);
      auto opened = run(fetch_decrypted_secret(f.state(), on_server.at(0)));
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(opened->password.view(), "pw");
    }
  }
}

// ---- editing and deleting -----------------------------------------------------

TEST(UpdateSecret, KeepsThePasswordAndHiddenValuesThePageNeverSaw) {
  VaultFixture f;
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload("old password"));
  // The listing loads the current key, which the update needs for sealing.
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  // PIN (a1, hidden) kept unseen, Branch (b2) left out, a new field added.
  auto r = run(update_secret(f.state(), id,
                             form("Bank 2", std::nullopt, {input({}, "Floor", "3"), input("a1", "PIN", {}, true)})));
  ASSERT_TRUE(r.ok()) << r.error().message;
  SecretPayload p = stored(f, id);
  EXPECT_EQ(p.password.view(), "old password");
  ASSERT_EQ(p.fields.size(), 2u);
  EXPECT_EQ(p.fields[0].label.view(), "Floor");
  EXPECT_EQ(p.fields[1].id.view(), "a1");
  EXPECT_EQ(p.fields[1].value.view(), "1234");
}

TEST(UpdateSecret, ANewPasswordWithoutKeptValuesFetchesNothingAndNeedsTheHeldKey) {
  VaultFixture f;
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload());
  f.server.clear_requests();
  // The form brings its own password and keeps no fields, so nothing has to be read from the
  // stored payload. Without an earlier listing no key is held, and the update is refused instead
  // of fetching one.
  auto r = run(update_secret(f.state(), id, form("Bank", "new")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "secret not loaded; refresh and try again");
  EXPECT_TRUE(f.server.requests_to("GET", "/api/secrets/" + std::to_string(id)).empty());
}

TEST(UpdateSecret, AConflictRefreshesTheKeyOnceAndASecondConflictIsAnswered) {
  VaultFixture f;
  reports_on(f.state());
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload());
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  // The key was rotated on the server: same owner, new key, version 2.
  f.rotate_behind_the_client(id, "Bank");
  f.server.clear_requests();
  // The first PUT is refused for its old version, the current key is fetched and held, and the
  // second PUT is sealed under it. That makes two PUTs but only one edit event.
  auto r = run(update_secret(f.state(), id, form("Bank", "new password")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(f.server.requests_to("PUT", "/api/secrets/" + std::to_string(id)).size(), 2u);
  EXPECT_EQ(f.held_keys()[id], 2);
  EXPECT_EQ(stored(f, id).password.view(), "new password");
  EXPECT_EQ(events(f.state()), std::vector<std::string>{"secret_edited"});

  // The fault is not limited to one use, so the retry meets the same conflict and the update has
  // to give up.
  f.server.inject({"PUT", "/api/secrets/*"}, testing::Fault::error(409, "the key moved on again"));
  f.server.clear_requests();
  auto again = run(update_secret(f.state(), id, form("Bank", "newer")));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, ErrorCode::conflict);
  EXPECT_EQ(again.error().message, "the key moved on again");
  // The flag marks the text as the server's own words rather than a message of the client.
  EXPECT_TRUE(again.error().quotes_server);
  // Still two PUTs: the retry happens once and does not loop while conflicts go on.
  EXPECT_EQ(f.server.requests_to("PUT", "/api/secrets/" + std::to_string(id)).size(), 2u);
}

TEST(DeleteSecret, ForgetsTheKeyOnlyWhenTheServerDeleted) {
  VaultFixture f;
  reports_on(f.state());
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload());
  ASSERT_TRUE(run(list_secrets(f.state())).ok());
  // Limited to one use, so the first delete is refused and the second reaches the real store.
  f.server.inject({"DELETE", "/api/secrets/*"}, testing::Fault::error(404, "no such secret").once());
  auto refused = run(delete_secret(f.state(), id));
  EXPECT_EQ(refused.error().code, ErrorCode::not_found);
  // After a refusal the secret may still exist, so its key has to stay usable.
  EXPECT_TRUE(f.held_keys().contains(id));
  ASSERT_TRUE(run(delete_secret(f.state(), id)).ok());
  EXPECT_FALSE(f.held_keys().contains(id));
  // Two attempts leave one event, because the refused one is not reported.
  EXPECT_EQ(events(f.state()), std::vector<std::string>{"secret_deleted"});
}

// An edit, a move or a delete whose request is out when the session changes.
// A sign-out ends the token, so the server refuses: the answer is the
// sign-out or the other account, not an expired session. A delete the server
// made while the vault locked is done: there is no held key left to forget.
TEST(SecretChanges, ARequestCaughtInASessionChangeIsAnsweredByTheChange) {
  enum class Change { lock, sign_out, other_account };
  struct Op {
    const char* name;
    // The route whose request is held back while the session changes.
    testing::Route held;
    std::function<Result<void, CommandError>(VaultFixture&, std::int64_t)> run;
  };
  // The edit sends a new password and keeps no fields, so it needs no fetch first and its PUT is
  // the request that is caught. The move takes the secret out of any project.
  const std::vector<Op> ops = {
      {"edit",
       {"PUT", "/api/secrets/*"},
       [](VaultFixture& f, std::int64_t id) { return run(update_secret(f.state(), id, form("Bank", "new"))); }},
      {"move",
       {"PUT", "/api/secrets/*/project"},
       [](VaultFixture& f, std::int64_t id) { return run(move_secret(f.state(), id, std::nullopt)); }},
      {"delete",
       {"DELETE", "/api/secrets/*"},
       [](VaultFixture& f, std::int64_t id) { return run(delete_secret(f.state(), id)); }},
  };
  const CommandError someone_else = CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse);
  for (const Op& op : ops) {
    for (Change change : {Change::lock, Change::sign_out, Change::other_account}) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(static_cast<int>(change)));
      // A new fixture for each of the nine combinations, since each one changes the session and
      // may change or delete the secret.
      VaultFixture f;
      const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload());
      // Loads the key that the edit needs; without it the edit would stop before sending the PUT
      // that the gate waits for.
      ASSERT_TRUE(run(list_secrets(f.state())).ok());
      auto gate = f.server.hold(op.held);
      std::thread other([&] {
        gate->wait_arrived();
        if (change == Change::lock) {
          EXPECT_TRUE(lock(f.state()).ok());
        } else {
          // The token ends before the gate opens, so the server refuses the request. Taken by
          // itself that refusal would look like an expired session; the expected errors show that
          // the session change takes precedence.
          f.server.edit([&](testing::VaultState& s) { s.tokens.erase(f.ann.account.token); });
          clear_local_session(f.state());
          if (change == Change::other_account) f.sign_in(f.bob);
        }
        gate->release();
      });
      const Result<void, CommandError> r = op.run(f, id);
      other.join();
      // Locking leaves the token valid, so the server carries the request out and the caller must
      // hear of success, although the held keys are gone.
      if (change == Change::lock) {
        EXPECT_TRUE(r.ok()) << r.error().message;  // the server did it
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), change == Change::sign_out ? CommandError::from_message(kNotLoggedIn) : someone_else);
      }
    }
  }
}

// ---- revealing and copying ----------------------------------------------------

TEST(RevealAndCopy, ValuesComeFromTheSecretFetchedNow) {
  VaultFixture f;
  reports_on(f.state());
  const std::int64_t id = f.plant(f.bob, "Shared", test::sample_payload("bobs password"), {&f.ann});
  // Nothing was listed before, so no key is held. Revealing fetches the secret and opens Ann's box
  // by itself.
  auto pw = run(reveal_password(f.state(), id));
  ASSERT_TRUE(pw.ok()) << pw.error().message;
  EXPECT_EQ(pw->view(), "bobs password");

  auto copied = run(copy_password(f.state(), id));
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_EQ(*copied, 30u);
  EXPECT_EQ(f.fx.platform->clipboard(), std::optional<std::string>("bobs password"));

  auto visible = run(reveal_field(f.state(), id, "b2"));
  ASSERT_TRUE(visible.ok());
  EXPECT_EQ(visible->view(), "Main street");
  ASSERT_TRUE(run(copy_field(f.state(), id, "a1")).ok());
  EXPECT_EQ(f.fx.platform->clipboard(), std::optional<std::string>("1234"));
  // Revealing one field and copying another queued nothing; only the two password actions are
  // reported.
  EXPECT_EQ(events(f.state()), (std::vector<std::string>{"password_revealed", "password_copied"}));

  // Another device re-created the field under a new id with the same label.
  auto missing = run(copy_field(f.state(), id, "A1"));
  EXPECT_EQ(missing.error().code, ErrorCode::field_missing);
  EXPECT_EQ(missing.error().message, "that field has changed; refresh and try again");

  f.fx.platform->fail_write("no display");
  auto failed = run(copy_password(f.state(), id));
  EXPECT_EQ(failed.error().message, "clipboard write failed: no display");
  // The failed copy adds no event, so the count stays at two.
  EXPECT_EQ(events(f.state()).size(), 2u);

  // No secret has this id, so the server's refusal comes through as not found.
  auto gone = run(reveal_password(f.state(), id + 100));
  EXPECT_EQ(gone.error().code, ErrorCode::not_found);
}

// ---- projects and moving ------------------------------------------------------

TEST(Projects, NamesAreTrimmedCheckedFirstAndClashesAreTheServers) {
  VaultFixture f;
  reports_on(f.state());
  auto id = run(create_project(f.state(), "  Work  "));
  ASSERT_TRUE(id.ok()) << id.error().message;
  auto list = run(list_projects(f.state()));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Work");
  EXPECT_FALSE((*list)[0].icon);

  // "WORK" differs from the stored name only in case. The clash is found by the server, as the
  // quoted message shows, and the refused project queues no event.
  auto clash = run(create_project(f.state(), "WORK"));
  EXPECT_EQ(clash.error().code, ErrorCode::conflict);
  EXPECT_TRUE(clash.error().quotes_server);
  EXPECT_EQ(events(f.state()), std::vector<std::string>{"project_created"});

  // 100 characters outside ASCII pass; 101 are refused before any request,
  // also while signed out.
  std::string hundred;
  // This character takes two bytes in UTF-8, so the name is 200 bytes long. A limit counted in
  // bytes would refuse it.
  for (int i = 0; i < 100; ++i) hundred += "é";
  EXPECT_TRUE(run(rename_project(f.state(), *id, hundred)).ok());
  // Signing out first shows the order of checks: if the session were looked at before the name,
  // the next two calls would answer "not logged in".
  clear_local_session(f.state());
  f.server.clear_requests();
  auto too_long = run(create_project(f.state(), hundred + "é"));
  EXPECT_EQ(too_long.error().message, "invalid input: a project name is longer than 100 characters");
  // Project 999 does not exist either, yet the blank name is what gets reported, as it is checked
  // first.
  auto blank = run(rename_project(f.state(), 999, " "));
  EXPECT_EQ(blank.error().message, "invalid input: a project needs a name");
  EXPECT_TRUE(f.server.requests().empty());
  // A delete has no name to check, so the missing session is the first thing it meets.
  auto signed_out = run(delete_project(f.state(), *id));
  EXPECT_EQ(signed_out.error().message, "not logged in");

  f.sign_in(f.ann);
  auto unknown = run(delete_project(f.state(), 999));
  EXPECT_EQ(unknown.error().code, ErrorCode::not_found);
}

TEST(MoveSecret, NoProjectIsSentAsNullAndTheFilingChanges) {
  VaultFixture f;
  const std::int64_t work = f.plant_project(f.ann, "Work");
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload(), {}, work);
  f.server.clear_requests();
  ASSERT_TRUE(run(move_secret(f.state(), id, std::nullopt)).ok());
  auto sent = f.server.requests_to("PUT", "/api/secrets/" + std::to_string(id) + "/project");
  ASSERT_EQ(sent.size(), 1u);
  // The null has to be written out in the body; leaving the member out would not say that the
  // secret is to have no project.
  EXPECT_EQ(sent[0].body, "{\"project_id\":null}");
  // Starts as the old project, so the check below passes only if the store really holds none.
  std::optional<std::int64_t> project = work;
  f.server.inspect([&](const testing::VaultState& s) { project = s.secrets.at(id).project_id; });
  EXPECT_FALSE(project);
}

// ---- access -------------------------------------------------------------------

TEST(Access, MembersWithTheirKeyStatusAndMemberProjectGrants) {
  VaultFixture f;
  test::Holder carl{f.server.add_user("carl@example.com")};
  test::Holder dan{f.server.add_user("dan@example.com")};
  const std::int64_t id = f.plant(f.ann, "Bank", test::sample_payload(), {&f.bob, &carl, &dan});
  {
    // The inner block releases this lock before get_access is called, which reads the same pins.
    auto pins = f.state().known_keys.lock();
    pins->pin(f.server.base_url(), "bob@example.com", f.bob.account.identity->public_key());
    // Carl is pinned with an unrelated key, so the one the server gives for him no longer matches
    // and his status is changed.
    pins->pin(f.server.base_url(), "carl@example.com", Identity::generate().public_key());
    pins->pin(f.server.base_url(), "DAN@example.com", dan.account.identity->public_key());
  }
  auto access = run(get_access(f.state(), id));
  ASSERT_TRUE(access.ok()) << access.error().message;
  ASSERT_EQ(access->members.size(), 3u);
  EXPECT_EQ(access->members[0].key_status.kind, KeyStatus::Kind::known);
  // The fingerprint belongs to the key the server returned for the member.
  EXPECT_EQ(access->members[0].fingerprint, f.bob.account.identity->public_key().fingerprint());
  EXPECT_EQ(access->members[1].key_status.kind, KeyStatus::Kind::changed);
  EXPECT_EQ(access->members[2].key_status.kind, KeyStatus::Kind::known);  // the pin differs only in case
  EXPECT_TRUE(access->invites.empty());

  f.server.clear_requests();
  ASSERT_TRUE(run(set_member_project(f.state(), id, f.bob.account.id, true)).ok());
  ASSERT_TRUE(run(set_member_project(f.state(), id, carl.account.id, false)).ok());
  // Each flag starts opposite to what is expected, so neither check can pass without a value read
  // from the store.
  bool bob_sees = false, carl_sees = true;
  f.server.inspect([&](const testing::VaultState& s) {
    bob_sees = s.secrets.at(id).members.at(f.bob.account.id).sees_project;
    carl_sees = s.secrets.at(id).members.at(carl.account.id).sees_project;
  });
  EXPECT_TRUE(bob_sees);
  EXPECT_FALSE(carl_sees);
  // The second request is Carl's, sent after the clearing above. The false is written out rather
  // than left off.
  EXPECT_EQ(f.server.requests()[1].body, "{\"share_project\":false}");

  f.state().known_keys.set_poisoned(true);
  f.server.clear_requests();
  auto poisoned = run(get_access(f.state(), id));
  EXPECT_EQ(poisoned.error().message, "key store lock poisoned");
  // The one request shows that the access list is fetched before the pins are consulted, so the
  // poisoned lock is met only afterwards.
  EXPECT_EQ(f.server.requests().size(), 1u);
}

// ---- re-wrapping --------------------------------------------------------------

TEST(RewrapOwned, OwnedCopiesMoveToTheNewKeySharedOnesAreLeftOut) {
  auto old_master = MasterKey::derive("old passphrase!", "ann@example.com");
  auto new_master = MasterKey::derive("new passphrase!", "ann@example.com");
  ASSERT_TRUE(old_master.ok() && new_master.ok());
  const Key32 old_wrap = kdf::self_wrap_key(*old_master);
  SecretKey a = SecretKey::generate(), b = SecretKey::generate();
  // Secret 2 also has an owner's copy that the old key opens, so is_owner alone is what keeps it
  // out of the result. Secret 1 is at version 3 to show that the version is carried over.
  std::vector<api::SecretKeyView> keys = {
      {1, "A", 3, true, api::WrappedKey::owner_copy(aead::encrypt(old_wrap, a.key(), purpose::owner_copy()))},
      {2, "Shared", 1, false, api::WrappedKey::owner_copy(aead::encrypt(old_wrap, b.key(), purpose::owner_copy()))},
      {3, "B", 1, true, api::WrappedKey::owner_copy(aead::encrypt(old_wrap, b.key(), purpose::owner_copy()))},
  };
  auto r = rewrap_owned(keys, *old_master, *new_master);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].secret_id, 1);
  EXPECT_EQ((*r)[0].key_version, 3);
  EXPECT_EQ((*r)[1].secret_id, 3);
  auto opened = SecretKey::unwrap_owner(kdf::self_wrap_key(*new_master), *(*r)[0].wrapped_key.owner());
  ASSERT_TRUE(opened.ok());
  // Only the wrapping changes. The secret's key is the same as before, so its payload does not
  // have to be sealed again.
  EXPECT_TRUE(opened->key().equals(a.key()));

  // Ann is named as the owner, but the copy is a sealed box, which an owner's copy never is. The
  // whole call fails rather than skipping the entry, so no partial list is returned.
  keys.push_back({4, "Odd", 1, true,
                  api::WrappedKey::shared_copy(
                      *identity::seal_to(Identity::generate().public_key(), a.key(), purpose::shared_key()))});
  auto odd = rewrap_owned(keys, *old_master, *new_master);
  EXPECT_EQ(odd.error().code, ErrorCode::untrusted_key);
  EXPECT_EQ(odd.error().message, "the server returned a key copy for \"Odd\" that you could not have made");
  // Removed so that the next failure can come only from the wrong master key.
  keys.pop_back();
  // The new master key is passed as the old one too, so the first owned copy already fails to
  // open.
  auto wrong = rewrap_owned(keys, *new_master, *new_master);
  EXPECT_EQ(wrong.error().code, ErrorCode::crypto);
}

}  // namespace
}  // namespace zorvic::client

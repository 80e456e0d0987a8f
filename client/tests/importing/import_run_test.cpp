// Preparing and running an import against the in-memory vault test server:
// duplicates against the vault, the projects of the entries, a run that stops
// at a failing entry, one run at a time, a lock during a run, and the export
// of a vault read back into another account.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vault_fixture.hpp"
#include "zorvic/client/importing/import_state.hpp"
#include "zorvic/client/importing/csv.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/importing/prepared_import.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/session/session_steps.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "runtime_support.hpp"

namespace zorvic::client::importing {
namespace {

using test::run;
using test::VaultFixture;
using zorvic::testing::Fault;
using zorvic::testing::Route;

// Prepares the CSV text for the signed-in account; answers the preview.
ImportPreview prepare(VaultFixture& f, std::string_view csv) {
  const std::uint32_t ticket = begin_import_read(f.state());
  auto parsed = read_import_text(SecretBytes::from(csv), std::nullopt);
  EXPECT_TRUE(parsed.ok());
  auto preview = run(prepare_import(f.state(), ticket, std::move(*parsed)));
  EXPECT_TRUE(preview.ok()) << (preview ? "" : preview.error().message);
  return preview ? std::move(*preview) : ImportPreview{};
}

std::string logins(int n, std::string_view folder = "") {
  std::string t = "name,username,url,password,folder\n";
  for (int i = 1; i <= n; ++i)
    t += "Entry " + std::to_string(i) + ",user" + std::to_string(i) + ",https://e" + std::to_string(i) + ".example,pw" +
         std::to_string(i) + "," + std::string(folder) + "\n";
  return t;
}

// The names of the secrets ann owns on the server, in creation order.
std::vector<std::string> owned_names(VaultFixture& f) {
  std::vector<std::string> out;
  f.server.inspect([&](const zorvic::testing::VaultState& s) {
    for (const auto& [id, secret] : s.secrets)
      if (secret.owner_id == f.ann.account.id) out.push_back(secret.name);
  });
  return out;
}

// What "import_progress" answers: the counts while a run holds the flag.
std::optional<ImportProgress> import_progress_of(AppState& state) {
  if (!state.import_running->load()) return std::nullopt;
  return *state.import_progress->lock();
}

bool has_prepared(VaultFixture& f, std::uint32_t ticket) {
  auto s = f.state().session.lock();
  const auto& p = (*s)->vault->prepared_import;
  return p && p->ticket == ticket;
}

TEST(PrepareImport, MarksEntriesAgainstTheServersVaultAndCountsTheRoom) {
  VaultFixture f;
  f.plant(f.ann, "Mail", test::sample_payload());        // username ann, url https://bank.example
  f.plant(f.bob, "Shared", test::sample_payload(), {&f.ann});
  f.plant_project(f.ann, "Work");
  f.server.edit([](zorvic::testing::VaultState& s) { s.capabilities.quotas = api::AccountQuotas{10, 3, 0}; });
  ImportPreview p = prepare(f,
                            "name,username,url,password,folder\n"
                            "mail,ann,https://bank.example,x,work\n"
                            "Shared,ann,https://bank.example,x,Home\n"
                            "New,ann,https://bank.example,x,home\n");
  EXPECT_EQ(p.in_vault, 2u);
  EXPECT_EQ(p.to_import, 1u);
  EXPECT_EQ(p.to_import_with_existing, 3u);
  EXPECT_EQ(p.room, std::optional<std::uint64_t>(9));          // one owned of ten; the shared one does not count
  EXPECT_EQ(p.project_room, std::optional<std::uint64_t>(2));  // one of three
  EXPECT_EQ(p.new_projects, (std::vector<std::string>{"Home"}));
  EXPECT_TRUE(has_prepared(f, p.token));
}

TEST(PrepareImport, TheLaterPreparationKeepsItsEntries) {
  VaultFixture f;
  const std::uint32_t first = begin_import_read(f.state());
  const std::uint32_t second = begin_import_read(f.state());
  auto later = run(prepare_import(f.state(), second, *read_import_text(SecretBytes::from(logins(1)), std::nullopt)));
  ASSERT_TRUE(later.ok());
  auto earlier = run(prepare_import(f.state(), first, *read_import_text(SecretBytes::from(logins(2)), std::nullopt)));
  ASSERT_TRUE(earlier.ok());  // still answers its preview
  EXPECT_TRUE(has_prepared(f, second));
  auto refused = run(run_import(f.state(), first, false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CommandError::with_code(ErrorCode::invalid, kImportTokenReplaced));
  EXPECT_TRUE(has_prepared(f, second));
}

TEST(RunImport, SavesEveryNewEntryAndConsumesTheToken) {
  VaultFixture f;
  f.plant(f.ann, "Entry 2", [] {
    SecretPayload p;
    p.username = "user2";
    p.url = "https://e2.example";
    p.password = "old";
    return p;
  }());
  ImportPreview p = prepare(f, logins(4) + "Entry 1,user1,https://e1.example,again,\n");
  ASSERT_EQ(p.to_import, 3u);
  auto outcome = run(run_import(f.state(), p.token, false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->imported, 3u);
  EXPECT_EQ(outcome->skipped_existing, 2u);  // one in the vault, one repeated
  EXPECT_EQ(outcome->not_imported, 0u);
  EXPECT_FALSE(outcome->stopped);
  EXPECT_EQ(owned_names(f), (std::vector<std::string>{"Entry 2", "Entry 1", "Entry 3", "Entry 4"}));
  EXPECT_FALSE(import_progress_of(f.state()));

  auto again = run(run_import(f.state(), p.token, false));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), CommandError::with_code(ErrorCode::invalid, kNothingToImport));
}

TEST(RunImport, WithExistingEntriesSavesTheVaultMatchesAgain) {
  VaultFixture f;
  f.plant(f.ann, "Mail", test::sample_payload());
  ImportPreview p =
      prepare(f, "name,username,url,password\nMail,ann,https://bank.example,x\nMail,ann,https://bank.example,y\n");
  auto outcome = run(run_import(f.state(), p.token, true));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->imported, 1u);
  EXPECT_EQ(outcome->skipped_existing, 1u);
  EXPECT_EQ(owned_names(f).size(), 2u);
}

TEST(RunImport, StopsAtTheFirstEntryTheServerRefusesAndCountsWhatIsLeft) {
  VaultFixture f;
  ImportPreview p = prepare(f, logins(10));
  f.server.inject(Route{"POST", "/api/secrets"}, Fault::error(403, "quota reached").after(2));
  auto outcome = run(run_import(f.state(), p.token, false));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->not_imported, 8u);
  ASSERT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->stopped->entry, "Entry 3");
  EXPECT_EQ(outcome->stopped->error.code, ErrorCode::server);
  EXPECT_TRUE(outcome->stopped->error.quotes_server);
  EXPECT_EQ(outcome->stopped->why, "the server would not save it");
  EXPECT_EQ(owned_names(f), (std::vector<std::string>{"Entry 1", "Entry 2"}));
}

TEST(RunImport, ResolvesProjectsWithoutRegardToAsciiCaseAndCreatesEachOnce) {
  VaultFixture f;
  f.plant_project(f.ann, "HOME");
  ImportPreview p = prepare(f,
                            "name,password,folder\n"
                            "a,p,Work\nb,p,work\nc,p,WORK\nd,p,home\ne,p,Home\n");
  auto outcome = run(run_import(f.state(), p.token, false));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->imported, 5u);
  EXPECT_EQ(f.server.requests_to("POST", "/api/projects").size(), 1u);
  EXPECT_EQ(f.server.requests_to("GET", "/api/projects").size(), 2u);  // the preview's and the run's
  std::map<std::string, std::set<std::string>> by_project;
  f.server.inspect([&](const zorvic::testing::VaultState& s) {
    for (const auto& [id, secret] : s.secrets)
      by_project[secret.project_id ? s.projects.at(*secret.project_id).name : ""].insert(secret.name);
  });
  EXPECT_EQ(by_project,
            (std::map<std::string, std::set<std::string>>{{"Work", {"a", "b", "c"}}, {"HOME", {"d", "e"}}}));
}

TEST(RunImport, AProjectMadeMeanwhileIsFoundAfterTheConflict) {
  VaultFixture f;
  const std::int64_t team = f.plant_project(f.ann, "team");
  ImportPreview p = prepare(f, "name,password,folder\na,p,Team\nb,p,TEAM\n");
  // The run's listing misses it (as if it were made just after).
  f.server.inject(Route{"GET", "/api/projects"}, Fault::answer(200, "[]").once());
  auto outcome = run(run_import(f.state(), p.token, false));
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->imported, 2u) << (outcome->stopped ? outcome->stopped->why : "");
  EXPECT_EQ(f.server.requests_to("POST", "/api/projects").size(), 1u);
  f.server.inspect([&](const zorvic::testing::VaultState& s) {
    for (const auto& [id, secret] : s.secrets) EXPECT_EQ(secret.project_id, team) << secret.name;
  });
}

TEST(RunImport, OneRunAtATimeAndARefusedRunLeavesThePreparedImport) {
  VaultFixture f;
  ImportPreview first = prepare(f, logins(3));
  auto gate = f.server.hold(Route{"POST", "/api/secrets"});
  std::promise<Result<ImportOutcome, CommandError>> done;
  zorvic::testing::test_runtime().spawn(run_import(f.state(), first.token, false), [&](auto r) {
    done.set_value(r ? std::move(*r) : Result<ImportOutcome, CommandError>(Err(CommandError{})));
  });
  ASSERT_TRUE(gate->wait_arrived(1));
  EXPECT_EQ(import_progress_of(f.state()), (ImportProgress{0, 3}));

  ImportPreview second = prepare(f, "name,password\nOther,p\n");
  auto refused = run(run_import(f.state(), second.token, false));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CommandError::with_code(ErrorCode::invalid, kImportAlreadyRunning));
  EXPECT_TRUE(has_prepared(f, second.token));           // the refused run took nothing
  EXPECT_EQ(import_progress_of(f.state()), (ImportProgress{0, 3}));  // nor touched the running one
  EXPECT_TRUE(cancel_import(f.state(), first.token).ok());  // a cancel does not stop a run

  gate->release();
  auto outcome = done.get_future().get();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->imported, 3u);
  EXPECT_FALSE(import_progress_of(f.state()));

  auto later = run(run_import(f.state(), second.token, false));  // the token works once the cause is gone
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->imported, 1u);
}

// What the session does while the server is saving the first entry.
enum class Meanwhile { lock, other_account, sign_out, sign_out_then_other_account };

// The ids and passwords of ann's secrets on the server, opened by the client
// after ann has unlocked again (a fresh vault with no keys held).
std::vector<std::string> passwords_after_unlock(VaultFixture& f) {
  f.sign_in(f.ann);
  std::vector<std::string> out;
  std::vector<std::int64_t> ids;
  f.server.inspect([&](const zorvic::testing::VaultState& s) {
    for (const auto& [id, secret] : s.secrets)
      if (secret.owner_id == f.ann.account.id) ids.push_back(id);
  });
  for (std::int64_t id : ids) {
    auto payload = run(fetch_decrypted_secret(f.state(), id));
    out.emplace_back(payload ? std::string(payload->password.view()) : "does not open: " + payload.error().message);
  }
  return out;
}

TEST(RunImport, ASessionChangeDuringASaveCountsWhatTheServerHoldsAndStopsAtTheNextEntry) {
  struct Case {
    Meanwhile meanwhile;
    std::vector<std::string> saved;  // what the server holds afterwards
    std::string stopped_at;
    CommandError error;
  };
  const CommandError someone_else = CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse);
  const std::vector<Case> cases = {
      // The server took Entry 1 before the session changed: it is imported.
      {Meanwhile::lock, {"Entry 1"}, "Entry 2", vault_locked_error()},
      {Meanwhile::other_account, {"Entry 1"}, "Entry 2", someone_else},
      // The sign-out ended the token, so the server refused Entry 1: that is
      // the sign-out, not an expired session.
      {Meanwhile::sign_out, {}, "Entry 1", CommandError::from_message(kNotLoggedIn)},
      {Meanwhile::sign_out_then_other_account, {}, "Entry 1", someone_else},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.meanwhile));
    VaultFixture f;
    ImportPreview p = prepare(f, logins(3));
    auto gate = f.server.hold(Route{"POST", "/api/secrets"});
    std::promise<Result<ImportOutcome, CommandError>> done;
    zorvic::testing::test_runtime().spawn(run_import(f.state(), p.token, false), [&](auto r) {
      done.set_value(r ? std::move(*r) : Result<ImportOutcome, CommandError>(Err(CommandError{})));
    });
    ASSERT_TRUE(gate->wait_arrived(1));
    switch (c.meanwhile) {
      case Meanwhile::lock: ASSERT_TRUE(lock(f.state()).ok()); break;
      case Meanwhile::other_account: f.sign_in(f.bob); break;
      case Meanwhile::sign_out:
      case Meanwhile::sign_out_then_other_account:
        f.server.edit([&](zorvic::testing::VaultState& s) { s.tokens.erase(f.ann.account.token); });
        clear_local_session(f.state());
        if (c.meanwhile == Meanwhile::sign_out_then_other_account) f.sign_in(f.bob);
        break;
    }
    gate->release();
    auto outcome = done.get_future().get();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(owned_names(f), c.saved);
    EXPECT_EQ(outcome->imported, c.saved.size());
    EXPECT_EQ(outcome->not_imported, 3u - c.saved.size());
    ASSERT_TRUE(outcome->stopped);
    EXPECT_EQ(outcome->stopped->entry, c.stopped_at);
    EXPECT_EQ(outcome->stopped->error, c.error);
    EXPECT_EQ(outcome->stopped->why, failure_reason(c.error));
    EXPECT_EQ(f.server.requests_to("POST", "/api/secrets").size(), 1u);  // nothing tried after the change
    EXPECT_FALSE(import_progress_of(f.state()));
    EXPECT_FALSE(f.state().import_running->load());
    if (c.meanwhile == Meanwhile::other_account) {
      EXPECT_TRUE(f.held_keys().empty());  // nothing of ann's in bob's vault
    }
    std::vector<std::string> passwords;
    for (std::size_t i = 1; i <= c.saved.size(); ++i) passwords.push_back("pw" + std::to_string(i));
    EXPECT_EQ(passwords_after_unlock(f), passwords);
  }
}

// The run: saves slowed down, a lock in the middle. However many
// entries got through, the count is what the server holds, the stop names the
// first entry it does not hold, and every saved secret opens after unlock.
TEST(RunImport, ALockInTheMiddleOfSlowSavesCountsEverySavedEntry) {
  VaultFixture f;
  ImportPreview p = prepare(f, logins(40));
  f.server.inject(Route{"POST", "/api/secrets"}, zorvic::testing::Fault::delayed(std::chrono::milliseconds(60)));
  std::promise<Result<ImportOutcome, CommandError>> done;
  zorvic::testing::test_runtime().spawn(run_import(f.state(), p.token, false), [&](auto r) {
    done.set_value(r ? std::move(*r) : Result<ImportOutcome, CommandError>(Err(CommandError{})));
  });
  // A lock somewhere inside a save: when the fifth request has arrived.
  while (f.server.requests_to("POST", "/api/secrets").size() < 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(lock(f.state()).ok());
  auto outcome = done.get_future().get();
  ASSERT_TRUE(outcome.ok());
  const std::vector<std::string> saved = owned_names(f);
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(outcome->imported, saved.size());
  EXPECT_EQ(outcome->not_imported, 40u - saved.size());
  ASSERT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->stopped->entry, "Entry " + std::to_string(saved.size() + 1));
  EXPECT_EQ(outcome->stopped->why, "the vault locked");
  std::vector<std::string> passwords;
  for (std::size_t i = 1; i <= saved.size(); ++i) passwords.push_back("pw" + std::to_string(i));
  EXPECT_EQ(passwords_after_unlock(f), passwords);
}

}  // namespace
}  // namespace zorvic::client::importing

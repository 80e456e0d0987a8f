// Every operation that waits (for the key derivation or for the server) and
// then acts for the account it began with, stopped inside that wait while
// another account signs in. What each may do then: refuse with "you signed in
// as someone else while that was in flight" and leave the new session alone,
// send nothing with its token, seal nothing to it, pin nothing and store
// nothing in it. The sign-ins themselves (log-in, Google unlock) install their
// own session over whatever is current when they finish, and take nothing of it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "project_icon/picture_fixtures.hpp"
#include "sharing/sharing_fixture.hpp"
#include "zorvic/client/account/account_steps.hpp"
#include "zorvic/client/account/google.hpp"
#include "zorvic/client/account/passphrase.hpp"
#include "zorvic/client/account/pending_google.hpp"
#include "zorvic/client/account/sign_in.hpp"
#include "zorvic/client/exporting/export_vault.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/vault/project_pictures.hpp"
#include "zorvic/client/vault/secrets.hpp"
#include "zorvic/crypto/kdf.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::b64_of;
using test::fp_of;
using test::Holder;
using test::run;
using testing::blocking_holds;
using testing::Gate;
using testing::Route;

constexpr const char* kAnnPassphrase = "ann's own passphrase";
constexpr const char* kDerivation = "derive_master_key_off_thread";

using Outcome = Result<void, CommandError>;

template <class T>
Outcome outcome_of(Result<T, CommandError> r) {
  if (!r) return Err(std::move(r).error());
  return Ok();
}

// The sharing world with ann's account made whole: her passphrase logs in,
// opens her sealed private key and gives the self-wrap key her secrets are
// sealed under, so that every operation can run for her for real.
struct World : test::SharingFixture {
  World() {
    auto master = MasterKey::derive(kAnnPassphrase, ann.account.email);
    if (!master) throw std::runtime_error("no master key");
    ann.self_wrap = kdf::self_wrap_key(*master);
    const std::string hash(master->auth_hash(server.base_url()).view());
    const Sealed sealed = ann.account.identity->encrypt_private_key(kdf::private_key_encryption_key(*master));
    server.edit([&](testing::VaultState& s) {
      auto& account = s.accounts.at(ann.account.id);
      account.auth_hash = hash;
      account.encrypted_private_key = sealed;
    });
    sign_in(ann);
  }

  bool requests_with_token_of(const Holder& h) {
    for (const auto& r : server.requests())
      if (r.authorization() == "Bearer " + h.account.token) return true;
    return false;
  }
};

// Where an operation is stopped: the blocking job awaited in a function whose
// name holds `function` (after `skip` of them), or a request to the server.
struct Hold {
  std::optional<Route> route;
  std::string function;
  std::size_t skip = 0;

  std::shared_ptr<Gate> arm(World& w) const {
    if (route) return w.server.hold(*route);
    return blocking_holds().hold(function, skip);
  }
};
Hold derivation(std::size_t skip = 0) { return Hold{std::nullopt, kDerivation, skip}; }
Hold request(std::string method, std::string path) { return Hold{Route{std::move(method), std::move(path)}, "", 0}; }

enum class Expect {
  refused,   // "you signed in as someone else while that was in flight"
  replaces,  // a sign-in: its own session replaces the other one
  done,      // nothing of the answer is kept: the operation stands, the other account is untouched
};

struct Row {
  const char* name;
  std::function<void(World&)> before;  // with ann signed in, before the hold is armed
  Hold hold;
  std::function<Outcome(World&)> operation;
  Expect expect;
  std::function<void(World&)> also = [](World&) {};  // what else must not have happened
};

std::int64_t ann_secret(World& w) {
  const std::int64_t id = w.owned_secret("Bank", {&w.bob});
  return id;
}

ImportPreview prepare_rows(World& w) {
  const std::uint32_t ticket = importing::begin_import_read(w.state());
  auto parsed = importing::read_import_text(
      SecretBytes::from(std::string_view(
          "name,username,url,password\nMail,ann,https://m.example,pw1\nNews,ann,https://n.example,pw2\n")),
      std::nullopt);
  if (!parsed) throw std::runtime_error(parsed.error().message);
  auto preview = run(importing::prepare_import(w.state(), ticket, std::move(*parsed)));
  if (!preview) throw std::runtime_error(preview.error().message);
  return std::move(*preview);
}

SecretForm bank_form(std::optional<std::string> password, std::vector<FieldInput> fields = {}) {
  SecretForm f;
  f.name = "Bank";
  f.username = "ann";
  if (password) f.password = SecretString(*password);
  f.fields = std::move(fields);
  return f;
}

TEST(SignedInMeanwhile, EveryOperationThatWaitsLeavesTheOtherAccountAlone) {
  std::int64_t secret_id = 0;
  std::int64_t project_id = 0;
  std::uint32_t import_token = 0;
  std::int64_t invite_id = 0;
  const auto id_path = [&] { return "/api/secrets/" + std::to_string(secret_id); };

  const Row rows[] = {
      {"unlock, inside the derivation",
       [](World& w) {
         ASSERT_TRUE(run(login(w.state(), w.server.base_url(), w.ann.account.email, SecretString(kAnnPassphrase))));
         ASSERT_TRUE(lock(w.state()).ok());
       },
       derivation(), [](World& w) { return outcome_of(run(unlock(w.state(), SecretString(kAnnPassphrase)))); },
       Expect::refused},
      {"log-in, inside the derivation", [](World&) {}, derivation(),
       [](World& w) {
         return outcome_of(
             run(login(w.state(), w.server.base_url(), w.ann.account.email, SecretString(kAnnPassphrase))));
       },
       Expect::replaces},
      {"Google unlock, inside the derivation",
       [](World& w) {
         auto api = ApiClient::with_token(*ApiClient::create(w.server.base_url()), w.ann.account.token);
         auto me = run(api.me());
         ASSERT_TRUE(me);
         *w.state().pending_google.lock() = std::make_shared<PendingGoogleSignIn>(
             PendingGoogleSignIn{PendingSignedIn{api, api::SessionResponse{SecretString(w.ann.account.token), *me}}});
       },
       derivation(), [](World& w) { return outcome_of(run(google_unlock(w.state(), SecretString(kAnnPassphrase)))); },
       Expect::replaces},
      // The check of the current passphrase, before each operation that needs
      // it: another account is no verdict on the passphrase.
      {"passphrase change, inside the check of the current one", [](World&) {}, derivation(),
       [](World& w) {
         return run(
             change_passphrase_flow(w.state(), SecretString(kAnnPassphrase), SecretString("a brand new passphrase")));
       },
       Expect::refused, [](World& w) { EXPECT_TRUE(w.server.requests_to("POST", "/api/password").empty()); }},
      {"server-address change, inside the check of the current one", [](World&) {}, derivation(),
       [](World& w) {
         return run(change_server_address(w.state(), SecretString(kAnnPassphrase), w.state().default_server));
       },
       Expect::refused,
       [](World& w) { EXPECT_TRUE(w.server.requests_to("POST", "/api/account/server-address").empty()); }},
      {"Google link, inside the check of the current one", [](World&) {}, derivation(),
       [](World& w) { return outcome_of(run(google_link(w.state(), SecretString(kAnnPassphrase)))); }, Expect::refused,
       [](World& w) { EXPECT_TRUE(w.server.requests_to("POST", "/api/oauth/start").empty()); }},
      {"Google unlink, inside the check of the current one", [](World&) {}, derivation(),
       [](World& w) { return outcome_of(run(google_unlink(w.state(), SecretString(kAnnPassphrase)))); },
       Expect::refused, [](World& w) { EXPECT_TRUE(w.server.requests_to("POST", "/api/oauth/unlink").empty()); }},
      {"export, inside the check of the current one", [](World&) {}, derivation(),
       [](World& w) {
         return outcome_of(run(exporting::export_vault(w.state(), SecretString(kAnnPassphrase),
                                                       SecretString("an export passphrase"), true)));
       },
       Expect::refused, [](World& w) { EXPECT_TRUE(w.server.requests_to("GET", "/api/secrets").empty()); }},
      {"passphrase change, inside the derivation of the new one", [](World&) {}, derivation(1),
       [](World& w) {
         return run(
             change_passphrase_flow(w.state(), SecretString(kAnnPassphrase), SecretString("a brand new passphrase")));
       },
       Expect::refused, [](World& w) { EXPECT_TRUE(w.server.requests_to("POST", "/api/password").empty()); }},
      {"create", [](World&) {}, request("POST", "/api/secrets"),
       [](World& w) { return outcome_of(run(create_secret(w.state(), bank_form("pw")))); }, Expect::refused},
      // Stopped here, the fetch's own account check refuses. The second check
      // after the fetch guards a stretch with no wait in it, which no hold can
      // stop inside: only two workers racing reach it, and then the sealing
      // finds no key in the fresh vault of the account that just signed in.
      {"update, fetching the values it keeps", [&](World& w) { secret_id = ann_secret(w); },
       request("GET", "/api/secrets/*"),
       [&](World& w) {
         FieldInput kept;
         kept.id = "a1";
         kept.label = SecretString("PIN");
         kept.secret = true;
         return run(update_secret(w.state(), secret_id, bank_form(std::nullopt, {std::move(kept)})));
       },
       Expect::refused, [&](World& w) { EXPECT_TRUE(w.server.requests_to("PUT", id_path()).empty()); }},
      {"move",
       [&](World& w) {
         secret_id = ann_secret(w);
         project_id = w.plant_project(w.ann, "Work");
       },
       request("PUT", "/api/secrets/*/project"),
       [&](World& w) { return run(move_secret(w.state(), secret_id, project_id)); }, Expect::done},
      {"delete", [&](World& w) { secret_id = ann_secret(w); }, request("DELETE", "/api/secrets/*"),
       [&](World& w) { return run(delete_secret(w.state(), secret_id)); }, Expect::refused},
      {"invite, the invitation answered", [&](World& w) { secret_id = w.owned_secret("Bank"); },
       request("POST", "/api/secrets/*/invites"),
       [&](World& w) {
         return run(
             invite(w.state(), {secret_id, "bob@example.com", "", b64_of(w.bob), false, std::nullopt, fp_of(w.bob)}));
       },
       Expect::refused, [](World& w) { EXPECT_FALSE(w.pinned(w.bob)); }},
      {"accept, the list answered",
       [&](World& w) {
         const std::int64_t bobs = w.plant(w.bob, "Shared", test::sample_payload());
         w.server.edit([&](testing::VaultState& s) {
           testing::Invite inv;
           inv.id = invite_id = s.new_id();
           inv.secret_id = bobs;
           inv.inviter_id = w.bob.account.id;
           inv.invitee_id = w.ann.account.id;
           inv.key_version = 1;
           inv.wrapped_key =
               *identity::seal_to(test::key_of(w.ann), SecretKey::generate().key(), purpose::shared_key());
           s.invites[inv.id] = inv;
         });
       },
       request("GET", "/api/invites"), [&](World& w) { return run(accept_invite(w.state(), invite_id, fp_of(w.bob))); },
       Expect::refused,
       [&](World& w) {
         EXPECT_FALSE(w.pinned(w.bob));
         EXPECT_TRUE(w.server.requests_to("POST", "/api/invites/" + std::to_string(invite_id) + "/accept").empty());
       }},
      {"revoke, the access list answered",
       [&](World& w) {
         secret_id = w.owned_secret("Bank", {&w.bob, &w.carol});
         ASSERT_TRUE(pin_keys(w.state(), w.pins_server(), {{"carol@example.com", test::key_of(w.carol)}}));
       },
       request("GET", "/api/secrets/*/access"),
       [&](World& w) { return outcome_of(run(revoke_access(w.state(), secret_id, w.bob.account.id, {}))); },
       Expect::refused, [&](World& w) { EXPECT_TRUE(w.secret(secret_id).members.contains(w.bob.account.id)); }},
      {"revoke, a member still to confirm",
       [&](World& w) {
         secret_id = w.owned_secret("Bank", {&w.bob, &w.carol});
       },
       request("GET", "/api/secrets/*/access"),
       [&](World& w) { return outcome_of(run(revoke_access(w.state(), secret_id, w.bob.account.id, {}))); },
       Expect::refused, [&](World& w) { EXPECT_TRUE(w.secret(secret_id).members.contains(w.bob.account.id)); }},
      {"set a picture, the upload answered", [&](World& w) { project_id = w.plant_project(w.ann, "Work"); },
       request("PUT", "/api/projects/*/icon"),
       [&](World& w) {
         using project_icon::fixtures::Px;
         auto picture = project_icon::fixtures::png(8, 8, [](std::uint32_t, std::uint32_t) {
           return Px{9, 99, 199, 255};
         });
         return outcome_of(run(set_project_icon(w.state(), project_id, std::move(picture))));
       },
       Expect::refused},
      // The entry the server took is imported; the run stops at the next one.
      {"import run, saving an entry", [&](World& w) { import_token = prepare_rows(w).token; },
       request("POST", "/api/secrets"),
       [&](World& w) -> Outcome {
         auto r = run(importing::run_import(w.state(), import_token, false));
         if (!r) return Err(std::move(r).error());
         if (!r->stopped) return Ok();
         return Err(r->stopped->error);
       },
       Expect::refused},
      {"export, the list answered", [](World&) {}, request("GET", "/api/secrets"),
       [](World& w) {
         return outcome_of(run(exporting::export_vault(w.state(), SecretString(kAnnPassphrase),
                                                       SecretString("an export passphrase"), true)));
       },
       Expect::refused},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    World w;
    row.before(w);
    if (::testing::Test::HasFatalFailure()) return;
    w.server.clear_requests();
    auto gate = row.hold.arm(w);
    std::optional<KnownKeys> pins_at_switch;
    std::thread other([&] {
      if (gate->wait_arrived()) {
        w.sign_in(w.dave);
        pins_at_switch = *w.state().known_keys.lock();
      }
      gate->release();
    });
    Outcome r = row.operation(w);
    other.join();
    blocking_holds().clear();
    w.server.clear_faults();
    ASSERT_TRUE(pins_at_switch) << "the operation never reached the hold";

    switch (row.expect) {
      case Expect::refused:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), CommandError::with_code(ErrorCode::locked, kSignedInAsSomeoneElse));
        break;
      case Expect::replaces:
      case Expect::done: EXPECT_TRUE(r) << r.error().message; break;
    }
    EXPECT_FALSE(w.requests_with_token_of(w.dave));
    EXPECT_FALSE(w.anything_sealed_to(w.dave));
    EXPECT_EQ(*w.state().known_keys.lock(), *pins_at_switch);
    {
      auto session = w.state().session.lock();
      ASSERT_TRUE(session->has_value());
      const Session& s = **session;
      if (row.expect == Expect::replaces) {
      // The sign-in's own session, whole: nothing of dave's is left in it.
        EXPECT_EQ(s.user_id, w.ann.account.id);
        EXPECT_EQ(s.fingerprint, fp_of(w.ann));
        ASSERT_TRUE(s.vault);
        EXPECT_EQ(s.vault->identity.public_key().fingerprint(), fp_of(w.ann));
        EXPECT_TRUE(s.vault->self_wrap_key.equals(w.ann.self_wrap));
        EXPECT_NE(s.api_client.token(), std::optional<std::string_view>(w.dave.account.token));
      } else {
      // Dave's session as his sign-in left it.
        EXPECT_EQ(s.user_id, w.dave.account.id);
        EXPECT_EQ(s.fingerprint, fp_of(w.dave));
        ASSERT_TRUE(s.vault);
        EXPECT_EQ(s.vault->identity.public_key().fingerprint(), fp_of(w.dave));
        EXPECT_TRUE(s.vault->self_wrap_key.equals(w.dave.self_wrap));
        EXPECT_TRUE(s.vault->loaded_keys.empty());
        EXPECT_FALSE(s.vault->prepared_import);
        EXPECT_TRUE(s.icon_cache.empty());
        EXPECT_EQ(s.api_client.token(), std::optional<std::string_view>(w.dave.account.token));
      }
    }
    row.also(w);
  }
}

}  // namespace
}  // namespace zorvic::client

// The store kept in a database (`make run`'s development vault): every part
// comes back after a restart, each change is in the database before its
// answer, an edit costs the same at 50,000 secrets as at 100, every answered
// change survives kill -9, a damaged file is set aside with a warning and
// never emptied in place, one server at a time keeps a database, and a JSON
// store of an earlier server is read in once.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "zorvic/testing/state_file.hpp"
#include "zorvic/testing/temp_dir.hpp"
#include "zorvic/testing/vault_database.hpp"

namespace zorvic::testing::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Binary mode, so that two files compare byte for byte. A file that does not open reads as empty
// text, so a caller for whom a missing file matters asks `fs::exists` first, as the damage test
// does for the log.
std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary: it is closed, and the text written out, before the function returns.
// Whatever the file held is replaced, and an empty text leaves a file of no bytes.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// The files in the folder whose names start with `prefix`.
std::vector<fs::path> named(const TempDir& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    // A database's companions match too: "vault.sqlite3.corrupt-" also finds the names ending in
    // -wal and -shm, which a caller who counts databases must leave out.
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  }
  // A directory is listed in no set order; sorted, the same files give the same result each time.
  std::sort(out.begin(), out.end());
  return out;
}

// Options for a server that keeps its store in `file`. The options hold the pointer to `warnings`,
// not a copy, so the vector must outlive the server made with them.
ServerOptions keeping(const fs::path& file, std::vector<std::string>* warnings = nullptr,
                      std::optional<fs::path> import_json = std::nullopt) {
  ServerOptions o;
  o.database = file;
  o.import_json = std::move(import_json);
  // Without a vector, `warn` stays as ServerOptions sets it.
  if (warnings) o.warn = [warnings](std::string_view w) { warnings->emplace_back(w); };
  return o;
}

// The parts in which two stores differ, for a failure's message.
std::string differences(const VaultState& a, const VaultState& b) {
  std::string out;
  // Adds a part's name when the two stores differ in it, with a comma before all but the first:
  // stores that differ in tokens and icons give "tokens, icons".
  auto part = [&](const char* name, bool same) {
    if (!same) out += std::string(out.empty() ? "" : ", ") + name;
  };
  part("accounts", a.accounts == b.accounts);
  part("tokens", a.tokens == b.tokens);
  part("secrets", a.secrets == b.secrets);
  part("projects", a.projects == b.projects);
  part("icons", a.icons == b.icons);
  part("invites", a.invites == b.invites);
  part("devices", a.devices == b.devices);
  part("challenges", a.challenges == b.challenges);
  part("oauth_attempts", a.oauth_attempts == b.oauth_attempts);
  part("google_codes", a.google_codes == b.google_codes);
  part("signup_tickets", a.signup_tickets == b.signup_tickets);
  part("telemetry", a.telemetry == b.telemetry);
  // The single values go under one name, since each is too small to be a part of its own. A part
  // added to VaultState needs a line in this function, or a failure in it alone is reported as
  // "nothing".
  part("settings", a.capabilities == b.capabilities && a.health == b.health &&
                       a.registration_token == b.registration_token && a.misbehaviour == b.misbehaviour &&
                       a.next_id == b.next_id);
  return out.empty() ? "nothing" : out;
}

// 4 KiB in the middle of the file overwritten: a page of a store's secrets.
void overwrite_a_page(const fs::path& file) {
  // Opened for reading as well as writing, because opening for writing alone would empty the file
  // first.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  // The size stays as it was for a file of 8 KiB or more: in one of 65,536 bytes, bytes 32,768 to
  // 36,863 are replaced. Only the content is damaged, which a look at the file's length would not
  // show.
  out.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
  out << std::string(4096, 'U');
}

// Runs a statement on the database file directly, as another program would.
void sql(const fs::path& file, const std::string& statement) {
  sqlite3* db = nullptr;
  // Opening creates a file that is not there yet, which the cases that begin with no database rely
  // on. The assertion returns from the function it stands in, which is why this one returns
  // nothing.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // The message is SQLite's own allocation and goes back through its own free, which takes a null
  // pointer when there was no error.
  sqlite3_free(error);
  // Closing the last connection to a database in write-ahead mode brings the log into the main
  // file and removes it, so the statement's effect is in `file` itself afterwards.
  sqlite3_close(db);
}

// `count` secrets of the account planted at once (one transaction).
void plant_secrets(VaultServer& server, std::int64_t owner, int count) {
  // Sealed once and copied into each secret: sealing 50,000 times would take up the test's time
  // and add nothing to what it checks.
  const Sealed payload = sealed("a payload of the length of a login with a note");
  const Sealed copy = sealed("owner copy");
  server.edit([&](VaultState& s) {
    for (int i = 0; i < count; ++i) {
      Secret sec;
      // The id is both the record's own and its key in the map. The two must agree: a record found
      // under another key counts as damage when the database is opened.
      sec.id = s.new_id();
      sec.owner_id = owner;
      sec.name = "login " + std::to_string(i);
      sec.payload = payload;
      sec.owner_copy = copy;
      // `std::move` is only a cast, so the key is still read from `sec` before the assignment
      // takes its content.
      s.secrets[sec.id] = std::move(sec);
    }
  });
}

// A store with something in every part: accounts (one Google-only), tokens,
// projects with a picture, a secret shared with a member who sees its project,
// a pending invitation, a device, and the set-up parts a test plants.
void fill(VaultServer& server) {
  // The requests come first and the direct edit last, so that no request runs under the quotas,
  // the registration token or the misbehaviour planted at the end. A failed assertion leaves only
  // this function, so a test that needs the store full checks its sizes afterwards.
  Peer peer(server);
  Registered ann = register_account(peer, "ann@example.com");
  Registered bob = register_account(peer, "bob@example.com");
  Registered cy = register_account(peer, "cy@example.com");
  const auto project = peer.send("POST", "/api/projects", api::ProjectName{"Work"}, ann.token).as<api::Created>().id;
  ASSERT_EQ(
      peer.send("PUT", "/api/projects/" + std::to_string(project) + "/icon", api::IconUpload{tiny_png()}, ann.token)
          .status,
      200);
  const auto secret = peer.send("POST", "/api/secrets", new_secret("bank", project), ann.token).as<api::Created>().id;
  // Ann invites the given account to the one secret and gets the invitation's id. The key version
  // is 1 because the secret is new and its key has not been changed.
  auto invite = [&](const Registered& to, bool share_project) {
    api::InviteRequest r;
    r.key_version = 1;
    r.email = to.email;
    // The fingerprint and the wrapped key come from the same public key, the recipient's, so that
    // the invitation is consistent in itself.
    r.fingerprint = to.identity->public_key().fingerprint();
    r.wrapped_key = box_for(to.identity->public_key());
    r.message = "for you";
    r.share_project = share_project;
    Answer a = peer.send("POST", "/api/secrets/" + std::to_string(secret) + "/invites", r, ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::Created>().id;
  };
  // Accepted, this invitation becomes a membership. With Cy's left open, the store ends with one
  // member and one invitation, the counts the restart test asks for.
  const auto to_bob = invite(bob, true);
  ASSERT_EQ(peer.call("POST", "/api/invites/" + std::to_string(to_bob) + "/accept", std::nullopt, bob.token).status,
            204);
  invite(cy, false);  // left pending
  ASSERT_EQ(peer.call("POST", "/api/telemetry", R"({"install_id":"i","events":[],"crashes":[]})").status, 204);

  // These parts are written straight into the store. The values need only be distinct enough to
  // show a loss; no request has to accept them.
  server.edit([&](VaultState& st) {
    Account google;
    google.id = st.new_id();
    // The account gets no passphrase hash, only an address at Google, so that a field left unset
    // has to come back unset.
    google.email = "gail@gmail.com";
    google.public_key = Identity::generate().public_key();
    google.encrypted_private_key = sealed("private key");
    google.google_email = "gail@gmail.com";
    st.accounts[google.id] = google;
    const auto device = st.new_id();
    st.devices[device] = Device{device, ann.id, "device secret"};
    // Challenges are kept by session token, not by account or device.
    st.challenges[ann.token] = crypto::random_array<32>();
    st.oauth_attempts["state-1"] =
        OAuthAttempt{"state-1", "app secret", true, ann.id, "http://127.0.0.1:4000/callback", "verifier"};
    st.google_codes["code-1"] = "gail@gmail.com";
    st.signup_tickets["ticket-1"] = "new@gmail.com";
    st.registration_token = "let me in";
    st.capabilities.registration_token_required = true;
    st.capabilities.quotas = api::AccountQuotas{10, 5, 3};
    st.health.protocol = 12;
    // Each misbehaviour gets a value other than its default, since one left at its default would
    // look the same whether it was kept or lost.
    st.misbehaviour.substituted_keys["bob@example.com"] = Identity::generate().public_key();
    st.misbehaviour.served_addresses["bob@example.com"] = "Bob@Example.com";
    st.misbehaviour.omit_inviter_keys = true;
    st.misbehaviour.key_copies_in_wrong_form = true;
    st.misbehaviour.lookup_answers["a@example.com"] = "cy@example.com";
    st.misbehaviour.hidden_members.push_back("cy@example.com");
  });
}

// Fills a store, takes a copy of it, stops the server and compares what a second server reads from
// the same file. The files' permissions are checked under both servers, and one request shows that
// the store read back can be used and not merely compared.
TEST(DatabaseTest, EveryPartOfTheStoreComesBackAfterARestart) {
  TempDir dir;
  const fs::path file = dir / "vault.sqlite3";
  // Declared outside the block, because it has to outlive the first server.
  VaultState before;
  auto expect_private = [&] {
    // The log and its shared index hold the same data as the database, so they need the same
    // permissions. SQLite keeps them beside the file while a connection is open, so this check
    // must run while a server lives.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user reads the vault's hashes and tokens: " << suffix;
    }
  };
  {
    VaultServer first(keeping(file));
    fill(first);
    // A copy of the whole store, made inside `inspect`; the reference is used only there.
    first.inspect([&](const VaultState& s) { before = s; });
    expect_private();
  }
  // Shows that `fill` ran to its end. Without these counts a store that stayed nearly empty would
  // compare equal after the restart and prove little.
  ASSERT_EQ(before.secrets.size(), 1u);
  ASSERT_EQ(before.secrets.begin()->second.members.size(), 1u);
  ASSERT_EQ(before.invites.size(), 1u);
  ASSERT_EQ(before.icons.size(), 1u);
  ASSERT_EQ(before.telemetry.size(), 1u);

  // A copy put back open to others is made the user's again.
  fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  // The first server is gone by now, its block closed, as it must be: a database is kept by one
  // server at a time.
  VaultServer second(keeping(file));
  second.inspect([&](const VaultState& s) { EXPECT_TRUE(s == before) << "differs in " << differences(s, before); });
  expect_private();
  // And it serves it: Bob still sees the shared secret with his token.
  Peer peer(second);
  // The token is taken from the copy rather than from a new login, so the request succeeds only if
  // the second server honours a session that the first one began.
  const std::string bob_token = [&] {
    for (const auto& [token, id] : before.tokens) {
      if (before.accounts.at(id).email == "bob@example.com") return token;
    }
    return std::string();
  }();
  // Bob owns nothing, so the one secret he sees is the one Ann shared, and his membership has come
  // back with it.
  EXPECT_EQ(peer.call("GET", "/api/secrets", std::nullopt, bob_token).as<std::vector<api::SecretView>>().size(), 1u);
}

// Every kind of change, one request at a time; after each the database holds
// exactly the store in memory: every record the change added, changed or
// removed is written before its answer, whichever part it is in.
TEST(DatabaseTest, EachChangeIsInTheDatabaseBeforeItsAnswer) {
  TempDir dir;
  const fs::path file = dir / "vault.sqlite3";
  VaultServer server(keeping(file));
  Peer peer(server);
  // Shared by the steps below, which run in order and build on each other: a step reads the ids,
  // tokens and hashes that earlier ones left here.
  Registered ann, bob, cy, dee;
  std::int64_t project = 0, secret = 0, other = 0, invitation = 0, device = 0;
  // The version of the first secret's key. It goes from 1 to 2 when Cy's access is revoked, and
  // the later invitations and the passphrase change must name the new one.
  std::int64_t key_version = 1;
  api::OAuthStartResponse attempt;
  std::string ticket;

  auto expect = [&](int status, Answer a) { EXPECT_EQ(a.status, status) << a.body; };
  auto secret_path = [&](std::int64_t id, std::string rest = "") {
    return "/api/secrets/" + std::to_string(id) + rest;
  };
  // Invites to the current `secret` under its current key version and leaves the id in
  // `invitation`, where the next accept, decline or cancel finds it.
  auto invite = [&](const Registered& to) {
    api::InviteRequest r;
    r.key_version = key_version;
    r.email = to.email;
    r.fingerprint = to.identity->public_key().fingerprint();
    r.wrapped_key = box_for(to.identity->public_key());
    r.share_project = true;
    Answer a = peer.send("POST", secret_path(secret, "/invites"), r, ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    invitation = a.as<api::Created>().id;
  };
  auto accept = [&](const Registered& who) {
    expect(204, peer.call("POST", "/api/invites/" + std::to_string(invitation) + "/accept", std::nullopt, who.token));
  };
  auto create = [&](std::optional<std::int64_t> in_project) {
    return peer.send("POST", "/api/secrets", new_secret("bank", in_project), ann.token).as<api::Created>().id;
  };
  // Begins a Google sign-in or link and leaves the state and app secret in `attempt`, for the step
  // that completes it. The token is absent for a sign-in, where nobody is logged in yet.
  auto start = [&](api::OAuthPurpose purpose, std::optional<std::string> token) {
    Answer a = peer.send("POST", "/api/oauth/start", api::OAuthStartRequest{"http://127.0.0.1:49152/callback", purpose},
                         std::move(token));
    EXPECT_EQ(a.status, 200) << a.body;
    attempt = a.as<api::OAuthStartResponse>();
  };

  // The order is part of the test: Bob can leave only after he accepted, and the project is
  // deleted only after secrets were put in it. A new step goes where the state it needs exists,
  // and must leave that of the later ones intact.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"register",
       [&] {
         ann = register_account(peer, "ann@example.com");
         bob = register_account(peer, "bob@example.com");
         cy = register_account(peer, "cy@example.com");
         dee = register_account(peer, "dee@example.com");
       }},
      {"log in",
       [&] {
         api::LoginRequest login;
         login.email = ann.email;
         login.auth_hash = SecretString(ann.hash);
         // This adds a second session for Ann; the later steps go on with the token from her
         // registration.
         expect(200, peer.send("POST", "/api/login", login));
       }},
      {"create a project",
       [&] {
         project = peer.send("POST", "/api/projects", api::ProjectName{"Work"}, ann.token).as<api::Created>().id;
       }},
      {"rename it",
       [&] {
         expect(204, peer.send("PUT", "/api/projects/" + std::to_string(project), api::ProjectName{"Job"}, ann.token));
       }},
      {"give it a picture",
       [&] {
         expect(200, peer.send("PUT", "/api/projects/" + std::to_string(project) + "/icon", api::IconUpload{tiny_png()},
                               ann.token));
       }},
      {"create a secret in it", [&] { secret = create(project); }},
      {"change the secret",
       [&] {
         api::SecretUpdate u;
         u.key_version = key_version;
         u.name = "bank, renamed";
         u.payload = sealed("changed");
         // Keeps the project, so that this step changes only the secret's own content; moving it
         // has steps of its own.
         u.project = api::ProjectAssignment::keep();
         expect(204, peer.send("PUT", secret_path(secret), u, ann.token));
       }},
      {"move it out of the project",
       [&] {
         // No project in the move means out of any project, which is different from the `keep` of
         // the update above.
         expect(204, peer.send("PUT", secret_path(secret, "/project"), api::SecretMove{std::nullopt}, ann.token));
       }},
      {"move it back",
       [&] { expect(204, peer.send("PUT", secret_path(secret, "/project"), api::SecretMove{project}, ann.token)); }},
      {"invite bob", [&] { invite(bob); }},
      {"bob accepts", [&] { accept(bob); }},
      {"invite cy", [&] { invite(cy); }},
      {"cy declines",
       [&] {
         expect(204,
                peer.call("POST", "/api/invites/" + std::to_string(invitation) + "/decline", std::nullopt, cy.token));
       }},
      {"invite cy again, who accepts",
       [&] {
         // A second invitation after a declined one: the first must leave nothing behind, in
         // memory or in the database, that stands in its way.
         invite(cy);
         accept(cy);
       }},
      {"invite dee, then cancel",
       [&] {
         invite(dee);
         expect(204, peer.call("DELETE", secret_path(secret, "/invites/" + std::to_string(invitation)), std::nullopt,
                               ann.token));
       }},
      {"bob no longer sees the project",
       [&] {
         // The invitation gave Bob sight of the project, as `invite` asks for it each time. This
         // takes it back while he stays a member.
         expect(204, peer.send("POST", secret_path(secret, "/access/" + std::to_string(bob.id) + "/project"),
                               api::MemberProjectChange{false}, ann.token));
       }},
      {"bob leaves", [&] { expect(204, peer.call("DELETE", secret_path(secret), std::nullopt, bob.token)); }},
      {"invite dee again, then revoke cy (the invitation cancelled)",
       [&] {
         // Dee's invitation carries the key of version 1. The revocation changes the key, so the
         // pending invitation goes with it, and one request alters members, keys and invitations
         // together.
         invite(dee);
         api::AccessRevocation r;
         r.key_version = key_version;
         r.payload = sealed("rotated");
         // Ann alone gets the new key: Bob has left, Cy is being removed and Dee never accepted.
         r.wrapped_keys.push_back(api::WrappedKeyFor{ann.id, api::WrappedKey::owner_copy(sealed("new owner copy"))});
         expect(200,
                peer.send("POST", secret_path(secret, "/access/" + std::to_string(cy.id) + "/revoke"), r, ann.token));
         // Counted up only after the request, which had to name the version it replaced.
         ++key_version;
       }},
      {"a second secret, in the project", [&] { other = create(project); }},
      {"change the passphrase",
       [&] {
         api::PasswordChange c;
         // The old hash goes into the request before the next line overwrites it; in the other
         // order the server would be sent the new one twice.
         c.current_auth_hash = SecretString(ann.hash);
         ann.hash = random_hash();
         c.new_auth_hash = SecretString(ann.hash);
         c.encrypted_private_key = sealed("private");
         // Both of Ann's secrets are listed, each at its own version: the first at 2 since the
         // revocation, the second still at 1.
         c.rewrapped_keys.push_back(api::RewrappedKey{secret, key_version, api::WrappedKey::owner_copy(sealed("a"))});
         c.rewrapped_keys.push_back(api::RewrappedKey{other, 1, api::WrappedKey::owner_copy(sealed("b"))});
         Answer a = peer.send("POST", "/api/password", c, ann.token);
         ASSERT_EQ(a.status, 200) << a.body;
         // The answer brings a new session, and the later steps act for Ann with its token.
         ann.token = std::string(a.as<api::SessionResponse>().token.view());
       }},
      {"bind to another server address",
       [&] {
         // The new hash is not kept, because no later step proves Ann's passphrase; her token goes
         // on serving.
         api::ServerAddressChange c{SecretString(ann.hash), SecretString(random_hash())};
         expect(204, peer.send("POST", "/api/account/server-address", c, ann.token));
       }},
      {"ask for a device challenge",
       [&] { expect(200, peer.call("POST", "/api/devices/challenge", std::nullopt, bob.token)); }},
      {"register a device",
       [&] {
         // The challenge is sealed to Bob's public key. Only his private key opens it, and the
         // opened bytes, encoded, are the proof that the registration carries.
         Answer a = peer.call("POST", "/api/devices/challenge", std::nullopt, bob.token);
         auto opened =
             identity::open_sealed(*bob.identity, a.as<api::DeviceChallenge>().challenge, purpose::device_challenge());
         ASSERT_TRUE(opened.ok());
         api::DeviceRegistration r;
         r.proof = SecretString(base64::encode_url(opened->span()));
         r.secret = SecretString(base64::encode_url(crypto::random_array<32>()));
         Answer registered = peer.send("POST", "/api/devices", r, bob.token);
         ASSERT_EQ(registered.status, 200) << registered.body;
         device = registered.as<api::RegisteredDevice>().device_id;
       }},
      {"a refused device proof still uses the challenge up",
       [&] {
         expect(200, peer.call("POST", "/api/devices/challenge", std::nullopt, bob.token));
         api::DeviceRegistration r;
         r.proof = SecretString("wrong");
         r.secret = SecretString(base64::encode_url(crypto::random_array<32>()));
         // Names the device registered just before, so the request is a replacement that the wrong
         // proof must stop. Refused or not, it changes the store, so the database has to follow
         // even when the answer is 403.
         r.replaces = device;
         expect(403, peer.send("POST", "/api/devices", r, bob.token));
       }},
      {"report usage",
       [&] { expect(204, peer.call("POST", "/api/telemetry", R"({"install_id":"i","events":[],"crashes":[]})")); }},
      {"start a Google link", [&] { start(api::OAuthPurpose::link, bob.token); }},
      {"link it",
       [&] {
         // Plants the code and the address it stands for, so that no request goes to Google.
         server.add_google_code("code-1", "bob@gmail.com");
         api::OAuthLinkRequest link{attempt.state, attempt.app_secret, SecretString("code-1"), SecretString(bob.hash)};
         expect(200, peer.send("POST", "/api/oauth/link", link, bob.token));
       }},
      {"unlink it",
       [&] {
         Answer a = peer.send("POST", "/api/oauth/unlink", api::OAuthUnlinkRequest{SecretString(bob.hash)}, bob.token);
         ASSERT_EQ(a.status, 200) << a.body;
         // Unlinking, like the passphrase change, answers with a new session.
         bob.token = std::string(a.as<api::SessionResponse>().token.view());
       }},
      {"sign up with Google",
       [&] {
         start(api::OAuthPurpose::sign_in, std::nullopt);
         server.add_google_code("code-2", "gail@gmail.com");
         Answer a = peer.send("POST", "/api/oauth/callback",
                              api::OAuthCallbackRequest{attempt.state, attempt.app_secret, SecretString("code-2")});
         ASSERT_EQ(a.status, 200) << a.body;
         // No account has this address, so the callback gives a ticket for a registration instead
         // of a session. The next step spends it.
         ticket = std::string(a.as<api::OAuthCallbackResponse>().registration_required()->ticket.view());
       }},
      {"finish the Google sign-up",
       [&] {
         // A new identity for the new account, with its private key encrypted under a random key
         // that nobody keeps: the account is not used again.
         const auto id = Identity::generate();
         api::OAuthRegisterRequest r;
         r.ticket = SecretString(ticket);
         r.public_key = id.public_key();
         r.encrypted_private_key = id.encrypt_private_key(random_key());
         expect(200, peer.send("POST", "/api/oauth/register", r));
       }},
      {"delete the project (its secrets stay, under no project)",
       [&] { expect(204, peer.call("DELETE", "/api/projects/" + std::to_string(project), std::nullopt, ann.token)); }},
      {"delete a secret with an invitation pending",
       [&] {
         // Made here because an earlier step cancelled Dee's last invitation. Deleting the secret
         // has to remove this one as well, in the database too. The same request from Bob only
         // ended his membership; from the owner it deletes.
         invite(dee);
         expect(204, peer.call("DELETE", secret_path(secret), std::nullopt, ann.token));
       }},
      {"log out", [&] { expect(204, peer.call("POST", "/api/logout", std::nullopt, cy.token)); }},
      {"end every session", [&] { expect(200, peer.call("DELETE", "/api/sessions", std::nullopt, dee.token)); }},
      {"a set-up shortcut", [&] { server.edit([](VaultState& s) { s.capabilities.read_only = true; }); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    // An assertion that fails inside a step ends that step alone; the comparison below still runs.
    step();
    // Read from the file while the server is still running, so a change held back until the server
    // stops would show here as a difference.
    auto on_disk = read_database(file);
    ASSERT_TRUE(on_disk) << on_disk.error();
    server.inspect(
        [&](const VaultState& s) { EXPECT_TRUE(*on_disk == s) << "differs in " << differences(*on_disk, s); });
  }
}

// An edit writes the secret it changed, not the store: at 50,000 secrets it
// answers as quickly as at 100. The two stores' edits alternate, so that
// whatever else the machine does falls on both alike; the bound is loose
// (the whole store written with each change took a thousand times as long).
TEST(DatabaseTest, AnEditAt50000SecretsIsAsQuickAsAt100) {
  TempDir dir;
  // One server with what its edits need and the times they took.
  struct Store {
    std::unique_ptr<VaultServer> server;
    SeededAccount ann;
    std::int64_t secret = 0;
    std::vector<double> times;
  };
  std::vector<Store> stores(2);
  const int sizes[] = {100, 50000};
  for (std::size_t i = 0; i < stores.size(); ++i) {
    Store& st = stores[i];
    st.server = std::make_unique<VaultServer>(keeping(dir / ("vault" + std::to_string(i) + ".sqlite3")));
    st.ann = st.server->add_user("ann@example.com");
    plant_secrets(*st.server, st.ann.id, sizes[i]);
    // The secret halfway through the map, so that neither store is helped by an edit at its
    // beginning or end.
    st.server->inspect([&](const VaultState& s) { st.secret = std::next(s.secrets.begin(), sizes[i] / 2)->first; });
  }
  api::SecretUpdate u;
  u.key_version = 1;
  u.payload = sealed("changed");
  u.project = api::ProjectAssignment::keep();
  // An odd number of rounds has a middle: of 41 sorted times the one at index 20 has 20 on either
  // side. A median, unlike a mean, is not moved by a few slow answers.
  for (int round = 0; round < 41; ++round) {
    for (Store& st : stores) {
      Peer peer(*st.server);
      // A new name each round, so that each edit has something to write.
      u.name = "edit " + std::to_string(round);
      // The clock starts after the Peer is made and the name set, and stops before the status is
      // checked.
      const auto began = std::chrono::steady_clock::now();
      Answer a = peer.send("PUT", "/api/secrets/" + std::to_string(st.secret), u, st.ann.token);
      st.times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
      ASSERT_EQ(a.status, 204) << a.body;
    }
  }
  for (Store& st : stores) std::sort(st.times.begin(), st.times.end());
  const double small = stores[0].times[20], large = stores[1].times[20];
  // If the small store's median is 0.4 ms, the large one's must stay under 2 ms.
  EXPECT_LT(large, 5 * small) << "median edit: " << small << " ms at 100 secrets, " << large << " ms at 50,000";
  auto on_disk = read_database(dir / "vault1.sqlite3");
  ASSERT_TRUE(on_disk) << on_disk.error();
  // Shows that the quick edits were made on a full store and were kept: all the planted secrets
  // are in the file, and the edited one has the name from round 40, the last.
  EXPECT_EQ(on_disk->secrets.size(), 50000u);
  EXPECT_EQ(on_disk->secrets.at(stores[1].secret).name, "edit 40");
}

// `make run`'s case: the program is killed with kill -9 while changes are
// coming in. Started again on the same database, it has every change that
// was answered: each secret whose creation was answered, and the last
// answered name of a secret renamed over and over (or the one after it, whose
// answer the kill cut off).
TEST(DatabaseProgramTest, EveryAnsweredChangeOutlivesKill9) {
  TempDir dir;
  const std::string file = (dir / "vault.sqlite3").string();
  Registered ann;
  std::int64_t renamed = 0;
  std::set<std::int64_t> created;
  int last_name = -1;
  {
    // Port 0 lets the system choose a free one, which `port()` then gives. The server is a process
    // of its own, because SIGKILL would otherwise end the test as well.
    Program server({"--port", "0", "--database", file});
    Peer setup(server.port());
    ann = register_account(setup, "ann@example.com");
    const api::NewSecret s = new_secret("0");
    renamed = setup.send("POST", "/api/secrets", s, ann.token).as<api::Created>().id;

    // Guards `created` and `last_name`. `killed` is atomic instead, since the writers read it
    // without the lock.
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> killed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
      writers.emplace_back([&] {
        // Each writer has its own Peer, so that their requests overlap and the kill finds changes
        // at different stages.
        Peer peer(server.port());
        while (!killed) {
          Answer a = peer.send("POST", "/api/secrets", s, ann.token);
          // Anything but a success is not counted and is tried again until the flag is set.
          // Between the kill and the flag the requests fail here.
          if (a.status != 200) continue;
          std::lock_guard lock(m);
          created.insert(a.as<api::Created>().id);
          cv.notify_all();
        }
      });
    }
    writers.emplace_back([&] {
      Peer peer(server.port());
      api::SecretUpdate u;
      u.key_version = 1;
      u.payload = sealed();
      u.project = api::ProjectAssignment::keep();
      // The number rises with each attempt, answered or not, so the name in the database tells
      // which attempt was the last to be stored.
      for (int n = 1; !killed; ++n) {
        u.name = std::to_string(n);
        if (peer.send("PUT", "/api/secrets/" + std::to_string(renamed), u, ann.token).status != 204) continue;
        std::lock_guard lock(m);
        last_name = n;
        cv.notify_all();
      }
    });
    bool enough = false;
    {
      std::unique_lock lock(m);
      // Waits for enough traffic to make the kill fall in the middle of it. The limit keeps a
      // server that stopped answering from holding the test forever.
      enough = cv.wait_for(lock, 120s, [&] { return created.size() >= 200 && last_name >= 50; });
    }
    // The kill comes before the flag. The other way round the writers would stop first, and the
    // kill would meet an idle server.
    const int status = server.end(SIGKILL);
    killed = true;
    // The threads must be joined before any assertion can leave the block: destroying a running
    // one ends the whole test program. After this the results are read without the lock.
    for (auto& t : writers) t.join();
    ASSERT_TRUE(enough) << created.size() << " secrets and " << last_name << " names answered";
    // The server died of the signal and did not exit by itself, which might have given it time to
    // tidy up.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  Program again({"--port", "0", "--database", file});
  if (!again.first_line.starts_with("zorvic-test-server listening")) {
    // Waits for the end of the program, so that its error output is complete when it is printed.
    again.wait();
    FAIL() << "it does not start again on its database: " << again.errors();
  }
  Peer peer(again.port());
  std::set<std::int64_t> kept;
  std::string name;
  for (const auto& v : peer.call("GET", "/api/secrets", std::nullopt, ann.token).as<std::vector<api::SecretView>>()) {
    kept.insert(v.id);
    if (v.id == renamed) name = v.name;
  }
  // Checked in one direction only: a secret that is kept but not in `created` is allowed, because
  // the kill may have come between the write and the answer.
  for (std::int64_t id : created) EXPECT_TRUE(kept.contains(id)) << "the answered secret " << id << " is lost";
  // If 57 was the last answered name, 58 may have been stored with its answer cut off, so both are
  // right; 56 would mean that an answered change was lost.
  EXPECT_TRUE(name == std::to_string(last_name) || name == std::to_string(last_name + 1))
      << "last answered name " << last_name << ", kept " << name;
  // Ended before its errors are read, so that a warning given while stopping would be seen too.
  again.end(SIGTERM);
  EXPECT_EQ(again.errors(), "") << "no warning: the database was whole";
}

// A database made by a server and then damaged, or a file that is no such
// database, is moved aside whole (with its log beside it) and a new database
// takes its place.
TEST(DatabaseTest, ADamagedFileIsSetAsideWithAWarningAndNeverEmptiedInPlace) {
  // A store of a few hundred secrets, written by a server that stopped.
  auto made = [](const fs::path& file) {
    VaultServer server(keeping(file));
    plant_secrets(server, server.add_user("ann@example.com").id, 300);
  };
  // Each case is given a path in a new folder and leaves a damaged file there. The server must
  // then start empty, give one warning and keep the damaged bytes.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> damaged = {
      {"text, not a database", [](const fs::path& f) { write_file(f, "this is not a database\n"); }},
      {"a database cut short",
       [&](const fs::path& f) {
         made(f);
         // Half a database still begins with a valid header, so the loss shows only when the rest
         // is looked for.
         fs::resize_file(f, fs::file_size(f) / 2);
       }},
      {"a page overwritten",
       [&](const fs::path& f) {
         made(f);
         overwrite_a_page(f);
       }},
      {"another program's database", [](const fs::path& f) { sql(f, "CREATE TABLE notes (text TEXT)"); }},
      {"a record that does not read",
       [&](const fs::path& f) {
         made(f);
         // The record stays valid JSON with the right id, and only its other fields are missing:
         // for the secret 301 it becomes {"id":301}. SQLite itself finds nothing wrong with such a
         // file.
         sql(f, "UPDATE secrets SET record = '{\"id\":' || id || '}' WHERE id = (SELECT max(id) FROM secrets)");
       }},
      {"a record kept under another key",
       [&](const fs::path& f) {
         made(f);
         // The record still names its old id: a secret 301 is now kept under 100301. Row and
         // record are each readable, and only their disagreement shows the damage.
         sql(f, "UPDATE secrets SET id = id + 100000 WHERE id = (SELECT max(id) FROM secrets)");
       }},
      {"the settings gone",
       [&](const fs::path& f) {
         made(f);
         sql(f, "DELETE FROM settings");
       }},
      // The program killed while it ran: its latest changes are in the log
      // alone; then a page of the secrets, which the log does not hold, is
      // lost.
      {"a damaged database whose log holds its latest changes",
       [&](const fs::path& f) {
         made(f);
         Program server({"--port", "0", "--database", f.string()});
         Peer peer(server.port());
         register_account(peer, "bob@example.com");
         // Killed, the server has no chance to bring its log into the database, so Bob's account
         // stays in the log.
         server.end(SIGKILL);
         // Without anything in the log this case would be the same as the overwritten page above.
         ASSERT_GT(fs::file_size(f.string() + "-wal"), 0u);
         overwrite_a_page(f);
       }},
  };
  for (const auto& [what, damage] : damaged) {
    SCOPED_TRACE(what);
    TempDir dir;
    const fs::path file = dir / "vault.sqlite3";
    damage(file);
    // Read before the server opens the file, as the measure of whether it was moved unchanged.
    const std::string before = contents_of(file);
    const bool had_log = fs::exists(file.string() + "-wal");
    const std::string log = had_log ? contents_of(file.string() + "-wal") : std::string();
    std::vector<std::string> warnings;
    {
      // In a block, so that the server has stopped and let go of the file when it is read below.
      VaultServer server(keeping(file, &warnings));
      server.inspect([](const VaultState& s) { EXPECT_TRUE(s == VaultState{}); });
      server.add_user("new@example.com");
    }
    ASSERT_EQ(warnings.size(), 1u);
    std::vector<fs::path> aside;
    for (const auto& p : named(dir, "vault.sqlite3.corrupt-")) {
      // Leaves out the log and the index, so that the count is of databases moved aside.
      if (!p.string().ends_with("-wal") && !p.string().ends_with("-shm")) aside.push_back(p);
    }
    ASSERT_EQ(aside.size(), 1u);
    // Compared whole, not printed: a database's bytes make no message.
    EXPECT_TRUE(contents_of(aside[0]) == before) << "the damaged file is kept as it was";
    if (had_log) {
      // The log's name is the moved file's with -wal added, which is how SQLite finds the log of a
      // database: the pair can still be opened together.
      EXPECT_TRUE(contents_of(aside[0].string() + "-wal") == log) << "its log is kept beside it, as it was";
    }
    // The warning must name the new place, or the user could not find the old vault.
    EXPECT_NE(warnings[0].find("moved to " + aside[0].string()), std::string::npos) << warnings[0];
    auto now = read_database(file);
    ASSERT_TRUE(now) << now.error();
    EXPECT_NE(now->account_by_email("new@example.com"), nullptr) << "the new store is kept in its place";
  }
}

// The default file system of SQLite with a watch on the write-ahead logs:
// whether anything written to one has not yet been flushed to the disk
// (fsync). Made the default while it lives, so that a server opened then
// keeps its database through it.
class LogWatch {
 public:
  LogWatch() {
    // Asking for no name gives the current default, which is kept to pass the work on to and to
    // put back at the end.
    base_ = sqlite3_vfs_find(nullptr);
    // A copy, so that the functions not replaced below, such as those that delete a file or look
    // for one, stay the base system's.
    vfs_ = *base_;
    // SQLite allocates this many bytes for each file it opens: the watch's head, rounded up to a
    // multiple of 8, and then the base system's own part.
    vfs_.szOsFile = static_cast<int>(kHead) + base_->szOsFile;
    vfs_.zName = "zorvic-log-watch";
    vfs_.pAppData = this;
    vfs_.xOpen = &LogWatch::open;
    // The 1 makes it the default, which a connection opened without naming a file system uses.
    sqlite3_vfs_register(&vfs_, 1);
  }
  // The servers opened through the watch must be gone by now, since their files still point to it.
  ~LogWatch() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  // SQLite holds the address of `vfs_`, and `vfs_` that of this object, so a copy would not be the
  // one registered.
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Counts writes to logs alone; writes to the database file itself are passed on uncounted.
  int writes() const { return writes_; }
  bool all_flushed() const { return !unflushed_; }

 private:
  // The watched file, the base system's own following it.
  struct File {
    // First in the struct, because SQLite knows only this part: the pointer it passes is turned
    // back into a File.
    sqlite3_file file;
    LogWatch* watch;
    bool log;
  };
  // SQLite hands out its files 8-byte aligned.
  static constexpr std::size_t kHead = (sizeof(File) + 7) / 8 * 8;
  static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  // The base system's functions must be given this pointer and never the outer one, or they would
  // write their state over the watch's.
  static sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(f) + kHead);
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* watch = static_cast<LogWatch*>(vfs->pAppData);
    File* file = of(f);
    file->watch = watch;
    // SQLite says with a flag what kind of file it opens, so the log is known without looking at
    // its name.
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    // The base system gets its own `base_` and not `vfs`, whose `pAppData` holds the watch here.
    const int rc = watch->base_->xOpen(watch->base_, name, real(f), flags, out_flags);
    // SQLite closes a file whose methods are set, even after a failed open. They are therefore set
    // exactly when the base system set its own: otherwise a file would be left open, or one closed
    // that never was opened.
    f->pMethods = real(f)->pMethods ? &kMethods : nullptr;
    return rc;
  }

  static const sqlite3_io_methods kMethods;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  // Atomic, because the server may write from its own threads while the test's thread reads.
  std::atomic<int> writes_{0};
  std::atomic<bool> unflushed_{false};
};

// In the order of SQLite's struct. The 3 promises the functions up to that version: the shared
// memory ones, which the write-ahead log needs, and the last two, for mapped reads. Except for
// logs' writes and flushes, which are also noted, and the close, each only passes the call on.
const sqlite3_io_methods LogWatch::kMethods = {
    3,
    [](sqlite3_file* f) {
      // The base system closes its part first, while its methods are still there to call.
      const int rc = real(f)->pMethods->xClose(real(f));
      f->pMethods = nullptr;
      return rc;
    },
    [](sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), buf, n, at); },
    [](sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
      if (of(f)->log) {
        // Noted before the write is passed on, so the log never holds bytes that the watch does
        // not know of.
        ++of(f)->watch->writes_;
        of(f)->watch->unflushed_ = true;
      }
      return real(f)->pMethods->xWrite(real(f), buf, n, at);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
    [](sqlite3_file* f, int flags) {
      // Cleared before the flush: a write that comes while it runs stays unflushed.
      if (of(f)->log) of(f)->watch->unflushed_ = false;
      return real(f)->pMethods->xSync(real(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
    [](sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); },
    [](sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); },
    [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    },
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return real(f)->pMethods->xFetch(real(f), at, n, out); },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); },
};

// Each change goes to the write-ahead log and is flushed to the disk before
// its answer: an answered change outlives a crash of the machine, which a
// log left in the system's cache would not (kill -9 alone cannot tell).
TEST(DatabaseTest, EachChangeIsFlushedToTheLogBeforeItsAnswer) {
  TempDir dir;
  // Before the server, for two reasons: the server must open its files while the watch is the
  // default, and it is destroyed first, so its files are closed before the watch goes.
  LogWatch watch;
  VaultServer server(keeping(dir / "vault.sqlite3"));
  Peer peer(server);
  Registered ann;
  std::int64_t secret = 0;
  api::SecretUpdate u;
  u.key_version = 1;
  u.name = "renamed";
  u.payload = sealed("changed");
  u.project = api::ProjectAssignment::keep();
  // Run in order: the later changes use the token and the secret that the first two leave.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"register", [&] { ann = register_account(peer, "ann@example.com"); }},
      {"create a secret",
       [&] { secret = peer.send("POST", "/api/secrets", new_secret("bank"), ann.token).as<api::Created>().id; }},
      {"change it",
       [&] { EXPECT_EQ(peer.send("PUT", "/api/secrets/" + std::to_string(secret), u, ann.token).status, 204); }},
      {"delete it",
       [&] {
         EXPECT_EQ(peer.call("DELETE", "/api/secrets/" + std::to_string(secret), std::nullopt, ann.token).status, 204);
       }},
      {"log out", [&] { EXPECT_EQ(peer.call("POST", "/api/logout", std::nullopt, ann.token).status, 204); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    // Taken anew for each change, since the count only rises: what matters is that this change
    // added to it.
    const int before = watch.writes();
    change();
    // Needed beside the check below, which alone would also pass for a change that wrote nothing
    // at all.
    EXPECT_GT(watch.writes(), before) << "the change was not written to the write-ahead log";
    EXPECT_TRUE(watch.all_flushed()) << "the answer went out before the log reached the disk";
  }
}

// A file the server made and never got to write (it stopped at once) is no
// damage: it holds nothing, and the vault is made in it.
TEST(DatabaseTest, AFileBegunAndNeverWrittenBecomesTheVault) {
  // The second case has no table in it. That sets it apart from another program's database in the
  // damage test, where a single table is enough to have the file moved aside.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> begun = {
      {"an empty file", [](const fs::path& f) { write_file(f, ""); }},
      {"a database with nothing in it", [](const fs::path& f) { sql(f, "PRAGMA journal_mode = WAL"); }},
  };
  for (const auto& [what, begin] : begun) {
    SCOPED_TRACE(what);
    TempDir dir;
    const fs::path file = dir / "vault.sqlite3";
    begin(file);
    std::vector<std::string> warnings;
    {
      VaultServer server(keeping(file, &warnings));
      server.add_user("new@example.com");
    }
    // The message is only built when the expectation fails, and then there is a first warning to
    // show.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_TRUE(named(dir, "vault.sqlite3.corrupt").empty());
    // Only the permission bits are compared. Both files were made by the test with the usual
    // rights, so the server has to narrow them itself.
    EXPECT_EQ(static_cast<int>(fs::status(file).permissions() & fs::perms::all), 0600)
        << "the file was made by another hand, and the vault's hashes and tokens are the user's alone";
    auto now = read_database(file);
    ASSERT_TRUE(now) << now.error();
    EXPECT_NE(now->account_by_email("new@example.com"), nullptr);
  }
}

// What cannot be opened is not treated as damage: the server refuses to start and moves nothing,
// so whatever stands there is still in its place for the user to look at.
TEST(DatabaseTest, AFileThatCannotBeReadStopsTheServerAndIsLeftAlone) {
  TempDir dir;
  const fs::path file = dir / "vault.sqlite3";
  fs::create_directory(file);  // a folder where the file should be
  // The failure comes from the constructor, so no server is left running without its database.
  EXPECT_THROW(VaultServer(keeping(file)), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(named(dir, "vault.sqlite3.corrupt").empty());
}

// Tried twice, in the same process and from another program, because a lock that holds between
// processes need not hold within one.
TEST(DatabaseTest, OneServerAtATimeKeepsADatabase) {
  TempDir dir;
  const fs::path file = dir / "vault.sqlite3";
  VaultServer first(keeping(file));
  try {
    VaultServer second(keeping(file));
    // Reached only when the constructor did not throw; the exception would have left the block
    // before this line.
    ADD_FAILURE() << "a second server shares the database";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + " is in use by another zorvic-test-server");
  }
  // The program (a second `make run`, on another port) says so and stops
  // before it listens; the first goes on keeping the vault.
  Program second({"--port", "0", "--database", file.string()});
  EXPECT_EQ(second.first_line, "") << "it never says it listens";
  // A server that did start would never end by itself, and waiting for it would hang the test, so
  // in that case it is told to stop.
  const int status = second.first_line.empty() ? second.wait() : second.end(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(second.errors(), "zorvic-test-server: " + file.string() + " is in use by another zorvic-test-server\n");
  // After both refusals the first server must still be able to write: the failed attempts may not
  // have taken its lock or its file.
  first.add_user("ann@example.com");
  // Stopped before the file is read, so that the whole vault is there to find.
  first.stop();
  auto kept = read_database(file);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_NE(kept->account_by_email("ann@example.com"), nullptr);
}

// The store an earlier server kept as JSON is read into the new database,
// and the file moved aside: never read again, never merged into a database
// that already holds a vault.
TEST(DatabaseImportTest, AJsonStoreIsReadIntoANewDatabaseOnce) {
  TempDir dir;
  const fs::path file = dir / "vault.sqlite3";
  const fs::path json = dir / "vault.json";
  VaultState before;
  {
    // This server is given no options and so no database file; only its store is wanted.
    VaultServer earlier;
    fill(earlier);
    earlier.inspect([&](const VaultState& s) { before = s; });
  }
  const std::string text = state_to_json(before);
  write_file(json, text);

  std::vector<std::string> warnings;
  {
    VaultServer server(keeping(file, &warnings, json));
    server.inspect([&](const VaultState& s) { EXPECT_TRUE(s == before) << "differs in " << differences(s, before); });
    // The JSON store has no such account. From here on, finding it shows that the database was
    // kept, and missing it that the JSON was read over it.
    server.add_user("new@example.com");
  }
  EXPECT_FALSE(fs::exists(json));
  const auto imported = named(dir, "vault.json.imported-");
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(contents_of(imported[0]), text) << "the JSON store is kept as it was";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("moved to " + imported[0].string()), std::string::npos) << warnings[0];

  auto with_new_user = [&](const VaultState& s) { return s.account_by_email("new@example.com") != nullptr; };
  // Emptied, so that the count below is of this start's warnings alone.
  warnings.clear();
  {
    // The option still names the JSON file, which is no longer there. That is the ordinary case at
    // each later start, and it gives no warning.
    VaultServer again(keeping(file, &warnings, json));
    again.inspect([&](const VaultState& s) { EXPECT_TRUE(with_new_user(s)); });
  }
  EXPECT_TRUE(warnings.empty()) << warnings[0];

  // The server stopped after the import and before the move: the same file is
  // moved aside then, and the database is left as it is.
  fs::copy_file(imported[0], json);
  {
    VaultServer again(keeping(file, &warnings, json));
    again.inspect([&](const VaultState& s) { EXPECT_TRUE(with_new_user(s)) << "read again over the database"; });
  }
  EXPECT_FALSE(fs::exists(json));
  // Two, so the second move took a name of its own and did not replace the first copy.
  EXPECT_EQ(named(dir, "vault.json.imported-").size(), 2u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("moved to"), std::string::npos) << warnings[0];

  // Another JSON store is never merged into a database that holds a vault.
  VaultState other;
  // Enough to make the store differ from the one imported above, so the server cannot take it for
  // the same file left behind.
  other.next_id = 99;
  const std::string other_text = state_to_json(other);
  write_file(json, other_text);
  warnings.clear();
  {
    VaultServer again(keeping(file, &warnings, json));
    again.inspect([&](const VaultState& s) { EXPECT_TRUE(with_new_user(s)); });
  }
  // Unlike the copy of the imported store, it is not moved: its content is nowhere in the
  // database, and the file is still where the user put it.
  EXPECT_EQ(contents_of(json), other_text) << "left as it is";
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("left as it is"), std::string::npos) << warnings[0];
}

// The same care for a JSON file as for a database: moved aside whole, one warning that names the
// place, and a server that starts.
TEST(DatabaseImportTest, AJsonFileThatIsNotAStoreIsSetAsideAndTheVaultStartsEmpty) {
  TempDir dir;
  const fs::path json = dir / "vault.json";
  // Valid JSON whose value has the wrong type, so it has to be refused for its meaning and not for
  // its syntax.
  write_file(json, R"({"next_id":"seven"})");
  std::vector<std::string> warnings;
  {
    VaultServer server(keeping(dir / "vault.sqlite3", &warnings, json));
    // Nothing of a file that is refused may reach the store, not even the parts that could be
    // read.
    server.inspect([](const VaultState& s) { EXPECT_TRUE(s == VaultState{}); });
  }
  const auto aside = named(dir, "vault.json.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(contents_of(aside[0]), R"({"next_id":"seven"})");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("moved to " + aside[0].string()), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace zorvic::testing::test

// The store kept in a state file (`make run`'s development vault): every part
// comes back after a restart, each change is on disk before its answer, a
// save cut short by kill -9 leaves the old or the new store, a damaged file is
// set aside with a warning, and one server at a time keeps a file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "zorvic/testing/state_file.hpp"
#include "zorvic/testing/temp_dir.hpp"

namespace zorvic::testing::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads in binary mode so that a file set aside can be compared byte for byte with the text
// planted in it.
std::string contents_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The callback keeps the pointer to warnings, so the vector must outlive every server started with
// these options. With no vector, warn keeps its default.
ServerOptions keeping(const fs::path& file, std::vector<std::string>* warnings = nullptr) {
  ServerOptions o;
  o.state_file = file;
  if (warnings) o.warn = [warnings](std::string_view w) { warnings->emplace_back(w); };
  return o;
}

// A store with something in every part: accounts (one Google-only), tokens,
// projects with a picture, a secret shared with a member who sees its project,
// a pending invitation, a device, and the set-up parts a test plants.
void fill(VaultServer& server) {
  // A failed ASSERT in this function returns only from here, not from the calling test, which
  // therefore checks the sizes of several parts before it relies on them.
  Peer peer(server);
  Registered ann = register_account(peer, "ann@example.com");
  Registered bob = register_account(peer, "bob@example.com");
  Registered cy = register_account(peer, "cy@example.com");
  const auto project = peer.send("POST", "/api/projects", api::ProjectName{"Work"}, ann.token).as<api::Created>().id;
  ASSERT_EQ(
      peer.send("PUT", "/api/projects/" + std::to_string(project) + "/icon", api::IconUpload{tiny_png()}, ann.token)
          .status,
      200);
  api::NewSecret s;
  s.name = "bank";
  s.payload = sealed("payload");
  s.wrapped_key = api::WrappedKey::owner_copy(sealed("owner copy"));
  s.project_id = project;
  const auto secret = peer.send("POST", "/api/secrets", s, ann.token).as<api::Created>().id;
  // Seals to the recipient's own public key and sends that key's fingerprint along. It returns the
  // invite's id, so it can only EXPECT success.
  auto invite = [&](const Registered& to, bool share_project) {
    api::InviteRequest r;
    r.key_version = 1;
    r.email = to.email;
    r.fingerprint = to.identity->public_key().fingerprint();
    r.wrapped_key = box_for(to.identity->public_key());
    r.message = "for you";
    r.share_project = share_project;
    Answer a = peer.send("POST", "/api/secrets/" + std::to_string(secret) + "/invites", r, ann.token);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.as<api::Created>().id;
  };
  // Bob accepts and becomes a member while Cy's invitation stays open, so the store holds one
  // entry in members and one in invites.
  const auto to_bob = invite(bob, true);
  ASSERT_EQ(peer.call("POST", "/api/invites/" + std::to_string(to_bob) + "/accept", std::nullopt, bob.token).status,
            204);
  invite(cy, false);  // left pending

  // Plants parts directly in the state. A part left at its default would compare equal after a
  // restart even if the file had dropped it, so a new member of VaultState needs a distinct value
  // here to be covered.
  server.edit([&](VaultState& st) {
    Account google;
    google.id = st.new_id();
    google.email = "gail@gmail.com";
    google.public_key = Identity::generate().public_key();
    google.encrypted_private_key = sealed("private key");
    google.google_email = "gail@gmail.com";
    // Accounts, devices and attempts hold their own key as well, so the map key and the value's id
    // or state must be given the same value.
    st.accounts[google.id] = google;
    const auto device = st.new_id();
    st.devices[device] = Device{device, ann.id, "device secret"};
    st.challenges[ann.token] = crypto::random_array<32>();
    st.oauth_attempts["state-1"] =
        OAuthAttempt{"state-1", "app secret", true, ann.id, "http://127.0.0.1:4000/callback", "verifier"};
    st.google_codes["code-1"] = "gail@gmail.com";
    st.signup_tickets["ticket-1"] = "new@gmail.com";
    st.telemetry.push_back(R"({"install_id":"i","events":[],"crashes":[]})");
    st.registration_token = "let me in";
    st.capabilities.registration_token_required = true;
    st.capabilities.quotas = api::AccountQuotas{10, 5, 3};
    st.health.protocol = 12;
    st.misbehaviour.substituted_keys["bob@example.com"] = Identity::generate().public_key();
    st.misbehaviour.served_addresses["bob@example.com"] = "Bob@Example.com";
    st.misbehaviour.omit_inviter_keys = true;
    st.misbehaviour.key_copies_in_wrong_form = true;
    st.misbehaviour.lookup_answers["a@example.com"] = "cy@example.com";
    st.misbehaviour.hidden_members.push_back("cy@example.com");
  });
}

TEST(StateFileTest, EveryPartOfTheStoreComesBackAfterARestart) {
  TempDir dir;
  const fs::path file = dir / "vault.json";
  // Declared outside the block so that the copy outlives the first server, which must be gone
  // before a second one can open the same file.
  VaultState before;
  {
    VaultServer first(keeping(file));
    fill(first);
    first.inspect([&](const VaultState& s) { before = s; });
  }
  // Without these checks, a fill that stopped early would let two nearly empty stores compare
  // equal and prove little. The single member is Bob: the owner is not listed among the members.
  ASSERT_EQ(before.secrets.size(), 1u);
  ASSERT_EQ(before.secrets.begin()->second.members.size(), 1u);
  ASSERT_EQ(before.invites.size(), 1u);
  ASSERT_EQ(before.icons.size(), 1u);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
  // write for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user reads the vault's hashes and tokens";

  VaultServer second(keeping(file));
  second.inspect([&](const VaultState& s) { EXPECT_TRUE(s == before) << "the restarted store differs"; });
  // And it serves it: Bob still sees the shared secret with his token.
  Peer peer(second);
  // fill returns nothing, so Bob's token is looked up in the saved copy, where tokens map to
  // account ids.
  const std::string bob_token = [&] {
    for (const auto& [token, id] : before.tokens) {
      if (before.accounts.at(id).email == "bob@example.com") return token;
    }
    return std::string();
  }();
  EXPECT_EQ(peer.call("GET", "/api/secrets", std::nullopt, bob_token).as<std::vector<api::SecretView>>().size(), 1u);
}

TEST(StateFileTest, EachChangeIsOnDiskBeforeItsAnswer) {
  TempDir dir;
  const fs::path file = dir / "vault.json";
  VaultServer server(keeping(file));
  Peer peer(server);
  Registered ann = register_account(peer, "ann@example.com");
  // Reads the file anew at each call while the server is still running. The checks follow each
  // answer without waiting, so a save put off until later would fail them.
  auto on_disk = [&] {
    auto loaded = load_state(file);
    EXPECT_TRUE(loaded && !loaded->set_aside);
    return loaded ? loaded->state : VaultState{};
  };
  ASSERT_NE(on_disk().account_by_email("ann@example.com"), nullptr);
  ASSERT_EQ(peer.send("POST", "/api/projects", api::ProjectName{"Work"}, ann.token).status, 200);
  EXPECT_EQ(on_disk().projects.size(), 1u);
  ASSERT_EQ(peer.call("POST", "/api/logout", std::nullopt, ann.token).status, 204);
  EXPECT_TRUE(on_disk().tokens.empty()) << "an ended session is ended on disk too";
  // A change made through edit, without any request, must also be on disk by the time edit
  // returns.
  server.edit([](VaultState& s) { s.capabilities.read_only = true; });
  EXPECT_TRUE(on_disk().capabilities.read_only);
  server.inspect([&](const VaultState& s) { EXPECT_TRUE(on_disk() == s); });
}

// The child saves one of two large stores over and over; it is killed while a
// file in the folder is part-written (the save's temporary, or the state file
// itself were it written in place). The file then holds one of them whole.
TEST(StateFileTest, AKillDuringASaveLeavesTheOldOrTheNewStoreWhole) {
  TempDir dir;
  const fs::path file = dir / "vault.json";
  VaultState a, b;
  a.telemetry.assign(64, std::string(16 * 1024, 'a'));  // 1 MiB each, so a save takes a while
  b.telemetry.assign(64, std::string(16 * 1024, 'b'));
  b.next_id = 2;
  // The size of a's JSON stands for both stores, so b must not come out shorter, or a finished
  // save of b would count as part-written. Equal telemetry lengths keep the sizes level.
  const auto whole = static_cast<std::uintmax_t>(state_to_json(a).size());
  // Gives the first round an old store to fall back on, so even a kill during the child's first
  // save must leave a loadable file.
  ASSERT_TRUE(save_state(file, a));
  // Looks for a file smaller than a whole store. A file may vanish between listing and measuring,
  // so a failed size query is skipped and not taken as a match.
  auto part_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path(), ec)) {
      const auto size = fs::file_size(e.path(), ec);
      if (!ec && size < whole) return true;
    }
    return false;
  };
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit, so the child never returns into the test framework; only the kill
      // ends it. It starts with b at i = 0, so the first save of round 0 replaces the a saved
      // above.
      for (int i = 0;; ++i) (void)save_state(file, i % 2 ? a : b);
    }
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // Polls without sleeping, because a part-written file may exist only briefly. After 30 seconds
    // it gives up and the round goes on with the kill and the checks, so the test cannot hang
    // here.
    while (!part_written() && std::chrono::steady_clock::now() < give_up) {}
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child before loading ensures that nothing is still writing to the file.
    // WIFSIGNALED then confirms that it died by a signal and did not exit by itself.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto loaded = load_state(file);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_FALSE(loaded->set_aside) << "round " << round << ": a partial file: " << loaded->problem;
    ASSERT_TRUE(loaded->state == a || loaded->state == b) << "round " << round;
  }
}

TEST(StateFileTest, ADamagedFileIsSetAsideWithAWarningAndNeverEmptiedInPlace) {
  VaultState planted;
  planted.next_id = 7;
  const std::string whole = state_to_json(planted);
  // Not all of these are broken JSON: the array and the string-valued next_id parse well but are
  // no store. The empty file counts as damage too, not as a fresh start.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"not a store", "[1,2,3]"},
      {"a stray byte after the store", whole + "x"},
      {"a wrong kind of member", R"({"next_id":"seven"})"},
  };
  for (const auto& [what, text] : damaged) {
    SCOPED_TRACE(what);
    TempDir dir;
    const fs::path file = dir / "vault.json";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // server opens the file.
    std::ofstream(file, std::ios::binary) << text;
    std::vector<std::string> warnings;
    {
      VaultServer server(keeping(file, &warnings));
      // The server starts with a blank store and takes over nothing from the damaged one, not even
      // from the case where a whole store precedes the stray byte.
      server.inspect([](const VaultState& s) { EXPECT_TRUE(s == VaultState{}); });
      // Causes a save at the original path, so the checks below can tell the new store from the
      // file set aside.
      server.add_user("new@example.com");
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("moved to"), std::string::npos) << warnings[0];
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Only the start of the name is fixed here; the full path is then looked for in the warning.
      if (e.path().filename().string().starts_with("vault.json.corrupt-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents_of(aside[0]), text) << "the damaged file is kept as it was";
    EXPECT_NE(warnings[0].find(aside[0].string()), std::string::npos) << "the warning names where it went";
    auto now = load_state(file);
    ASSERT_TRUE(now && !now->set_aside);
    EXPECT_NE(now->state.account_by_email("new@example.com"), nullptr) << "the new store is saved in its place";
  }
}

TEST(StateFileTest, AFileThatCannotBeReadStopsTheServerAndIsLeftAlone) {
  TempDir dir;
  const fs::path file = dir / "vault.json";
  // Opening this path as a file fails in a way that says nothing about its contents. Unlike
  // damage, that must stop the start and move nothing aside.
  fs::create_directory(file);  // a folder where the file should be
  EXPECT_THROW(VaultServer(keeping(file)), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(file));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().find("corrupt") != std::string::npos) << e.path();
  }
}

TEST(StateFileTest, OneServerAtATimeKeepsAStateFile) {
  TempDir dir;
  const fs::path file = dir / "vault.json";
  VaultServer first(keeping(file));
  try {
    // Both servers live in this one process, so the file's lock must also hold within a process; a
    // lock owned by the whole process, as with POSIX fcntl, would let the second one in.
    VaultServer second(keeping(file));
    ADD_FAILURE() << "a second server shares the state file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + " is in use by another zorvic-test-server");
  }
  first.stop();
}

}  // namespace
}  // namespace zorvic::testing::test

// Shared pieces of the test server's tests: a raw HTTP peer (cpp-httplib's
// client, so that bodies go out exactly as written here), accounts made
// through the API, and the standalone program run as a child process.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <cstdint>
#include <vector>
#include <string>
#include <string_view>

#include "zorvic/api/account.hpp"
#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/api/sharing.hpp"
#include "zorvic/api/signin.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/aead.hpp"
#include "zorvic/crypto/identity.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/json/json.hpp"
#include "zorvic/testing/vault_server.hpp"

extern char** environ;

namespace zorvic::testing::test {

struct Answer {
  int status = 0;  // 0: no answer at all
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }

  template <class T>
  T as() const {
    auto r = json::decode_body<T>(body);
    EXPECT_TRUE(r.ok()) << "status " << status << ", body " << body;
    return r ? std::move(*r) : T{};
  }
  // The error text of a refusal.
  std::string error() const {
    auto v = json::parse(body);
    if (!v) return {};
    const json::Value* e = v->find("error");
    return e && e->as_string() ? std::string(e->as_string()->view()) : std::string();
  }
};

inline Key32 random_key() {
  const auto b = crypto::random_array<32>();
  return Key32(std::span<const std::uint8_t, 32>(b));
}

// A passphrase hash as the client sends it: 32 bytes of standard base64.
inline std::string random_hash() { return base64::encode(crypto::random_array<32>()); }

// Something sealed, as opaque to the server as any real record.
inline Sealed sealed(std::string_view text = "payload") {
  return aead::encrypt(random_key(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       purpose::owner_copy());
}

// A secret key sealed to a member's public key.
inline SealedBox box_for(const PublicKey& member) {
  const auto key = crypto::random_array<32>();
  return *identity::seal_to(member, key, purpose::shared_key());
}

// A new secret as the client sends it: sealed payload, the owner's key copy.
inline api::NewSecret new_secret(std::string name = "bank", std::optional<std::int64_t> project_id = std::nullopt) {
  api::NewSecret s;
  s.name = std::move(name);
  s.payload = sealed();
  s.wrapped_key = api::WrappedKey::owner_copy(sealed("owner copy"));
  s.project_id = project_id;
  return s;
}

class Peer {
 public:
  explicit Peer(const VaultServer& server) : Peer(server.port()) {}
  explicit Peer(int port) : cli_("127.0.0.1", port) {
    cli_.set_read_timeout(10, 0);
    cli_.set_keep_alive(false);
  }

  httplib::Client& client() { return cli_; }

  Answer call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
              std::optional<std::string> token = std::nullopt) {
    httplib::Headers headers;
    if (token) headers.emplace("Authorization", "Bearer " + *token);
    const std::string content = body.value_or("");
    const char* type = body ? "application/json" : nullptr;
    auto r = [&] {
      if (method == "POST") return body ? cli_.Post(path, headers, content, type) : cli_.Post(path, headers);
      if (method == "PUT") return cli_.Put(path, headers, content, type ? type : "");
      if (method == "DELETE") return body ? cli_.Delete(path, headers, content, type) : cli_.Delete(path, headers);
      return cli_.Get(path, headers);
    }();
    if (!r) return Answer{};
    return Answer{r->status, r->body, r->headers};
  }

  template <class T>
  Answer send(const std::string& method, const std::string& path, const T& record,
              std::optional<std::string> token = std::nullopt) {
    return call(method, path, json::to_string(record), std::move(token));
  }

 private:
  httplib::Client cli_;
};

// An account registered through POST /register.
struct Registered {
  std::int64_t id = 0;
  std::string email;
  std::string hash;
  std::string token;
  std::shared_ptr<Identity> identity;
};

inline api::RegisterRequest registration(const std::string& email, const Identity& id, const std::string& hash,
                                         std::optional<std::string> token = std::nullopt) {
  api::RegisterRequest r;
  r.email = email;
  r.auth_hash = SecretString(hash);
  r.public_key = id.public_key();
  r.encrypted_private_key = id.encrypt_private_key(random_key());
  if (token) r.registration_token = SecretString(*token);
  return r;
}

inline Registered register_account(Peer& peer, const std::string& email) {
  Registered out;
  out.email = email;
  out.hash = random_hash();
  out.identity = std::make_shared<Identity>(Identity::generate());
  Answer a = peer.send("POST", "/api/register", registration(email, *out.identity, out.hash));
  EXPECT_EQ(a.status, 200) << a.body;
  auto session = a.as<api::SessionResponse>();
  out.id = session.user.id;
  out.token = std::string(session.token.view());
  return out;
}

// The smallest picture the strict picture check takes: a 1x1 RGBA PNG.
inline std::vector<std::uint8_t> tiny_png() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](std::string_view type, std::vector<std::uint8_t> data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(n >> shift));
    std::vector<std::uint8_t> typed(type.begin(), type.end());
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
  };
  chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0});  // 1x1, 8-bit RGBA
  const std::uint8_t raw[] = {0, 10, 20, 30, 255};         // filter byte, one pixel
  std::vector<std::uint8_t> z(compressBound(sizeof raw));
  uLongf zn = z.size();
  compress(z.data(), &zn, raw, sizeof raw);
  z.resize(zn);
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

// The standalone program, started with its arguments; its first line of
// standard output and all of its standard error are read.
struct Program {
  pid_t pid = 0;
  std::string first_line;  // "zorvic-test-server listening on ..." when it started
  int err_fd = -1;

  explicit Program(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string program = ZORVIC_BINARY_DIR "/testing/server/zorvic-test-server";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') first_line += ch;
    close(out[0]);
    err_fd = err[0];
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (err_fd >= 0) close(err_fd);
  }

  int port() const {
    const std::string prefix = "zorvic-test-server listening on http://127.0.0.1:";
    EXPECT_TRUE(first_line.starts_with(prefix)) << first_line;
    return first_line.starts_with(prefix) ? std::stoi(first_line.substr(prefix.size())) : 0;
  }
  // Sends the signal and waits for the end: the wait status.
  int end(int sig) {
    kill(pid, sig);
    return wait();
  }
  int wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    pid = 0;
    return status;
  }
  // All it wrote to standard error; call once it has ended.
  std::string errors() {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
};

}  // namespace zorvic::testing::test

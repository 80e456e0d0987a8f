// The in-memory vault test server: the peer of the integration tests and of
// `make run`. It speaks the vault API over plain HTTP on 127.0.0.1, reads every
// request body with the project's strict JSON reader and writes every answer
// with the project's writers. Never shipped.
//
//   VaultServer server;                        // listening on 127.0.0.1, a free port
//   auto api = ApiClient::create(server.base_url());   // "http://127.0.0.1:PORT"
//
// Set-up shortcuts (the usual way is the client's own register/login):
//
//   SeededAccount bob = server.add_user("bob@example.com");   // real identity key pair
//   server.add_google_code("code-1", "ann@gmail.com");         // the fake Google
//   server.edit([](VaultState& s) { s.capabilities.registration_closed = true; });
//   server.inspect([](const VaultState& s) { ... });
//
// Request log and faults:
//
//   server.requests()                          // the latest requests, in arrival order
//   server.inject({"PUT", "/api/secrets/*"}, Fault::error(409, "stale key").once());
//   server.inject({"POST", "/api/password"}, Fault::drop_after_commit());
//   auto gate = server.hold({"GET", "/api/secrets/*/access"});
//   gate->wait_arrived(); ...; gate->release();
//
// Behaviour and the choices where the API leaves the server free are written
// down in testing/README.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvic/crypto/identity.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing {

using Header = std::pair<std::string, std::string>;

// One request as it arrived, before any fault or handler ran.
struct LoggedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent: path and query
  std::vector<Header> headers;
  std::string body;
  std::chrono::steady_clock::time_point received_at;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> authorization() const { return header("Authorization"); }
  std::optional<std::string> content_type() const { return header("Content-Type"); }
};

// Holds matching requests until the test releases them. A held request then
// goes on as usual (or as the rest of its fault says).
class Gate {
 public:
  // Lets every held request, and every later one, go on.
  void release();
  // Waits until at least `count` requests have arrived at the gate.
  bool wait_arrived(std::size_t count = 1, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t arrived() const;

  // For the server: waits until released or until `stopping` says so.
  void pass(const std::function<bool()>& stopping);
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t arrived_ = 0;
  bool released_ = false;
};

// What happens to a request that a fault matches, in this order: it waits at
// the gate, then for the delay; a never-answering fault then keeps it until the
// server stops; a drop before commit closes the connection without running the
// endpoint; a status answers with that status, body and headers instead of the
// endpoint; otherwise the endpoint runs, and a drop after commit then closes
// the connection instead of answering. The headers are added to whatever
// answer goes out.
struct Fault {
  enum class Drop { none, before_commit, after_commit };

  std::optional<int> status;
  std::string body;
  std::vector<Header> headers;
  std::chrono::milliseconds delay{0};
  Drop drop = Drop::none;
  bool never_answer = false;
  std::shared_ptr<Gate> gate;
  std::size_t skip = 0;               // let this many matching requests through first
  std::optional<std::size_t> times;  // then apply to this many (none: to every one)

  // An answer with this status and raw body.
  static Fault answer(int status, std::string body = {});
  // An answer with this status and the error body {"error": message}.
  static Fault error(int status, std::string_view message);
  static Fault delayed(std::chrono::milliseconds delay);
  static Fault drop_before_commit();
  static Fault drop_after_commit();
  static Fault never();
  static Fault held(std::shared_ptr<Gate> gate);

  Fault&& with_header(std::string name, std::string value) &&;
  Fault&& after(std::size_t n) &&;
  Fault&& only(std::size_t n) &&;
  Fault&& once() && { return std::move(*this).only(1); }
  Fault&& wait(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

// Which requests a fault applies to: the method (empty: any) and the path
// without its query, segment by segment, where a segment "*" matches any one
// segment. Paths include "/api" ("/api/secrets/*"); the probe is "/health".
struct Route {
  std::string method;
  std::string path;
};

struct ServerOptions {
  std::uint16_t port = 0;  // 0: the system picks a free one
  // Refuse a body that does not come out byte for byte when its record is
  // written again (member order, compact form, absent members left out or
  // null as each member requires).
  bool canonical_bodies = true;
  // Serve the test controls under "/_test/" (see testing/README.md), for test
  // programs that run the server in another process.
  bool http_controls = false;
  // The clock of every stored time (updated_at, created_at).
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // How many of the latest requests the log keeps (older ones leave it); 0
  // keeps none.
  std::size_t request_log_limit = 10000;
  // Keeps the store in this SQLite database instead of in memory alone (none:
  // memory alone, as tests want): it is read at start, and each change writes
  // the records it touched in one transaction, on disk before the answer goes
  // out (see vault_database.hpp: a damaged file is set aside with a warning).
  // One server at a time uses a database: it holds "<file>.lock" locked while
  // it runs.
  std::optional<std::filesystem::path> database;
  // A JSON store an earlier server kept (state_file.hpp): when the file is
  // there, it is read into a new database once and moved aside to
  // "<file>.imported-<UTC time>"; a database that already holds a vault
  // leaves it as it is. Only with `database`.
  std::optional<std::filesystem::path> import_json;
  // Warnings about the database and the import (a file set aside or moved, a
  // write that failed); none: to standard error.
  std::function<void(std::string_view)> warn;
};

// An account made by add_user, with its identity so that a test can open what
// is sealed to it.
struct SeededAccount {
  std::int64_t id = 0;
  std::string email;
  std::string token;  // a live session token
  std::shared_ptr<const Identity> identity;
};

class VaultServer {
 public:
  // Starts listening at once; throws std::runtime_error when it cannot bind
  // (a port in use is never shared: "127.0.0.1:PORT is already in use ..."),
  // or cannot lock or read its database.
  explicit VaultServer(ServerOptions options = {});
  ~VaultServer();
  VaultServer(const VaultServer&) = delete;
  VaultServer& operator=(const VaultServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT", no trailing slash
  // Releases every held or never-answering request (their connections are
  // dropped) and stops. Also done by the destructor.
  void stop();
  // Blocks until stop() (for the standalone program).
  void wait();

  // The store, under the server's lock.
  void inspect(const std::function<void(const VaultState&)>& f) const;
  void edit(const std::function<void(VaultState&)>& f);

  // An account with a fresh identity key pair, a random passphrase hash (so it
  // cannot log in with a passphrase unless `auth_hash` is given) and a session
  // token.
  SeededAccount add_user(std::string email, std::optional<std::string> auth_hash = std::nullopt);
  // The fake Google: the authorization code `code` stands for `google_email`
  // (once).
  void add_google_code(std::string code, std::string google_email);

  // The latest requests (ServerOptions::request_log_limit), in arrival order.
  std::vector<LoggedRequest> requests() const;
  // The logged requests with that method and path (path without the query).
  std::vector<LoggedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

  void inject(Route route, Fault fault);
  // A gate for every request of the route; returned for the test to release.
  std::shared_ptr<Gate> hold(Route route);
  void clear_faults();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvic::testing

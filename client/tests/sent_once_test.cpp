// A request whose connection broke after it was made is never sent again: the
// server may have acted on it. Against the vault test server, with the pool
// holding a connection from the request before, so that libcurl's own re-send
// on a fresh connection would happen if it were let. A change whose answer is
// lost is never reported as failed: it is "unconfirmed", or settled by what
// the server holds where the client can read that.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "runtime_support.hpp"
#include "vault_fixture.hpp"
#include "zorvic/client/importing/csv.hpp"
#include "zorvic/client/importing/preparation.hpp"
#include "zorvic/client/importing/run.hpp"
#include "zorvic/client/importing/import_state.hpp"
#include "zorvic/client/vault/listing.hpp"
#include "zorvic/client/vault/projects.hpp"
#include "zorvic/client/vault/secrets.hpp"

namespace zorvic::client {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::VaultFixture;
using zorvic::testing::Fault;

// How many times each name is stored on the server.
std::map<std::string, int> stored_names(VaultFixture& f) {
  std::map<std::string, int> out;
  f.server.inspect([&](const zorvic::testing::VaultState& s) {
    for (const auto& entry : s.secrets) ++out[entry.second.name];
  });
  return out;
}

// The import's token for `n` new entries, "Entry 1" to "Entry n".
std::uint32_t prepare_entries(VaultFixture& f, int n) {
  const std::uint32_t ticket = importing::begin_import_read(f.state());
  std::string csv = "name,username,url,password,folder\n";
  for (int i = 1; i <= n; ++i) csv += "Entry " + std::to_string(i) + ",u,https://e.example,pw,\n";
  auto parsed = importing::read_import_text(SecretBytes::from(csv), std::nullopt);
  EXPECT_TRUE(parsed.ok());
  auto preview = run(importing::prepare_import(f.state(), ticket, std::move(*parsed)));
  EXPECT_TRUE(preview.ok()) << preview.error().message;
  EXPECT_EQ(preview->to_import, static_cast<std::size_t>(n));
  return preview->token;
}

std::map<std::string, int> entries(int from, int to) {
  std::map<std::string, int> out;
  for (int i = from; i <= to; ++i) out["Entry " + std::to_string(i)] = 1;
  return out;
}

// The session's client with a short time-out instead of the 20 seconds, so
// that a server slower than it shows in a moment.
void shorten_time_out(VaultFixture& f, std::chrono::milliseconds limit) {
  auto session = f.state().session.lock();
  ApiClient& api = (*session)->api_client;
  auto quick = ApiClient::create(api.base(), ApiClientOptions{nullptr, limit});
  ASSERT_TRUE(quick.ok());
  api = ApiClient::with_token(*quick, std::string(*api.token()));
}

// The import of six entries whose third answer is lost after the server
// stored it: what the server holds says it is imported, so it counts, it is
// stored once, and the run goes on to the end.
TEST(SentOnce, AnImportCountsAnEntryWhoseAnswerWasLostByWhatTheServerHolds) {
  VaultFixture f;
  ASSERT_TRUE(run(list_secrets(f.state())).ok());  // the pool now holds a connection
  const std::uint32_t token = prepare_entries(f, 6);
  f.server.clear_requests();
  f.server.inject({"POST", "/api/secrets"}, Fault::drop_after_commit().after(2).once());
  auto outcome = run(importing::run_import(f.state(), token, false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->imported, 6u);
  EXPECT_EQ(outcome->not_imported, 0u);
  EXPECT_FALSE(outcome->stopped.has_value()) << outcome->stopped->why;
  EXPECT_EQ(f.server.requests_to("POST", "/api/secrets").size(), 6u);
  EXPECT_EQ(f.server.requests_to("GET", "/api/secrets").size(), 1u);  // read once, after the lost answer
  EXPECT_EQ(stored_names(f), entries(1, 6));
}

// A server that answers the third save only after the client stopped waiting:
// the entry is not there when the client looks, so the run stops at it as
// "unconfirmed" (not as a failure: the server may still store it), counts the
// two the server holds, sends nothing more, and the entry is sent once.
TEST(SentOnce, AnImportStopsAtASaveAnsweredTooLateWithoutCallingItFailed) {
  VaultFixture f;
  const std::uint32_t token = prepare_entries(f, 6);
  shorten_time_out(f, 2s);
  f.server.clear_requests();
  auto late = std::make_shared<zorvic::testing::Gate>();
  f.server.inject({"POST", "/api/secrets"}, Fault::held(late).after(2).once());
  auto outcome = run(importing::run_import(f.state(), token, false));
  late->release();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->imported, 2u);
  EXPECT_EQ(outcome->not_imported, 4u);
  ASSERT_TRUE(outcome->stopped.has_value());
  EXPECT_EQ(outcome->stopped->entry, "Entry 3");
  EXPECT_EQ(outcome->stopped->error.code, ErrorCode::unconfirmed);
  EXPECT_EQ(outcome->stopped->error.message, kUnconfirmedText);
  EXPECT_FALSE(outcome->stopped->error.quotes_server);
  EXPECT_EQ(outcome->stopped->why, "no confirmation came back from the server, so it may have been saved");
  EXPECT_EQ(f.server.requests_to("POST", "/api/secrets").size(), 3u);
  // Once the server gets to it, the late entry is stored, once.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (stored_names(f).size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(stored_names(f), entries(1, 3));
}

// True when the path matches the route's pattern, "*" standing for one segment.
bool matches(std::string_view pattern, std::string_view path) {
  while (!pattern.empty() && !path.empty()) {
    const auto p = pattern.find('/', 1), q = path.find('/', 1);
    const std::string_view ps = pattern.substr(0, p), qs = path.substr(0, q);
    if (ps != "/*" && ps != qs) return false;
    pattern = p == std::string_view::npos ? std::string_view() : pattern.substr(p);
    path = q == std::string_view::npos ? std::string_view() : path.substr(q);
  }
  return pattern.empty() && path.empty();
}

template <class T>
Result<void, CommandError> outcome_of(Result<T, CommandError> r) {
  if (!r) return Err(std::move(r).error());
  return Ok();
}

// The rule is the request path's, so it holds for every request, one that
// changes something and one that only reads alike, whether or not the server
// acted on it. What the command answers: a read that got no answer could not
// reach the server; a change may have been made ("unconfirmed"), except a new
// secret, which the client finds on the server or not.
TEST(SentOnce, EveryKindOfRequestArrivesOnceWhenItsAnswerIsLost) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<Result<void, CommandError>(VaultFixture&, std::int64_t secret)> call;
    std::optional<ErrorCode> made, not_made;  // the answers (none: success)
  };
  const Case cases[] = {
      {"list", "GET", "/api/secrets",
       [](VaultFixture& f, std::int64_t) { return outcome_of(run(list_secrets(f.state()))); }, ErrorCode::network,
       ErrorCode::network},
      {"create", "POST", "/api/secrets",
       [](VaultFixture& f, std::int64_t) {
         SecretForm form;
         form.name = "Bank";
         form.password = SecretString("pw");
         return outcome_of(run(create_secret(f.state(), std::move(form))));
       },
       std::nullopt, ErrorCode::unconfirmed},
      {"move", "PUT", "/api/secrets/*/project",
       [](VaultFixture& f, std::int64_t id) {
         const std::int64_t work = f.plant_project(f.ann, "Work");
         return run(move_secret(f.state(), id, work));
       },
       ErrorCode::unconfirmed, ErrorCode::unconfirmed},
      {"delete", "DELETE", "/api/secrets/*",
       [](VaultFixture& f, std::int64_t id) { return run(delete_secret(f.state(), id)); }, ErrorCode::unconfirmed,
       ErrorCode::unconfirmed},
      {"create a project", "POST", "/api/projects",
       [](VaultFixture& f, std::int64_t) { return outcome_of(run(create_project(f.state(), "Home"))); },
       ErrorCode::unconfirmed, ErrorCode::unconfirmed},
  };
  for (const Case& c : cases) {
    for (const bool made : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (made ? ", made" : ", not made"));
      VaultFixture f;
      const std::int64_t id = f.plant(f.ann, "Mail", test::sample_payload());
      ASSERT_TRUE(run(list_secrets(f.state())).ok());  // the pool now holds a connection
      f.server.clear_requests();
      f.server.inject({c.method, c.path}, made ? Fault::drop_after_commit() : Fault::drop_before_commit());
      const auto answer = c.call(f, id);
      const std::optional<ErrorCode> expected = made ? c.made : c.not_made;
      EXPECT_EQ(answer ? std::nullopt : std::optional<ErrorCode>(answer.error().code), expected)
          << (answer ? "" : answer.error().message);
      if (!answer && answer.error().code == ErrorCode::unconfirmed) {
        EXPECT_EQ(answer.error().message, kUnconfirmedText);
        EXPECT_FALSE(answer.error().quotes_server);
      }
      std::size_t arrivals = 0;
      for (const auto& rq : f.server.requests())
        if (rq.method == c.method && matches(c.path, rq.path)) ++arrivals;
      EXPECT_EQ(arrivals, 1u);
    }
  }
}

}  // namespace
}  // namespace zorvic::client

// A request whose connection broke after it was made is never sent again: the
// server may have acted on it. Against the vault test server, with the pool
// holding a connection from the request before, so that libcurl's own re-send
// on a fresh connection would happen if it were let.
#include <gtest/gtest.h>

#include <functional>
#include <map>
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

// The import of five entries whose second answer is lost after the server
// stored it: that entry is stored once, the run stops there and says so, and
// nothing after it is sent.
TEST(SentOnce, AnImportWhoseAnswerIsLostStoresThatEntryOnceAndStops) {
  VaultFixture f;
  ASSERT_TRUE(run(list_secrets(f.state())).ok());  // the pool now holds a connection
  const std::uint32_t ticket = importing::begin_import_read(f.state());
  std::string csv = "name,username,url,password,folder\n";
  for (int i = 1; i <= 5; ++i) csv += "Entry " + std::to_string(i) + ",u,https://e.example,pw,\n";
  auto parsed = importing::read_import_text(SecretBytes::from(csv), std::nullopt);
  ASSERT_TRUE(parsed.ok());
  auto preview = run(importing::prepare_import(f.state(), ticket, std::move(*parsed)));
  ASSERT_TRUE(preview.ok()) << preview.error().message;
  ASSERT_EQ(preview->to_import, 5u);

  f.server.inject({"POST", "/api/secrets"}, Fault::drop_after_commit().after(1).once());
  auto outcome = run(importing::run_import(f.state(), preview->token, false));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(outcome->imported, 1u);
  EXPECT_EQ(outcome->not_imported, 4u);
  ASSERT_TRUE(outcome->stopped.has_value());
  EXPECT_EQ(outcome->stopped->entry, "Entry 2");
  EXPECT_EQ(f.server.requests_to("POST", "/api/secrets").size(), 2u);
  EXPECT_EQ(stored_names(f), (std::map<std::string, int>{{"Entry 1", 1}, {"Entry 2", 1}}));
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

// The rule is the request path's, so it holds for every request, one that
// changes something and one that only reads alike, whether or not the server
// acted on it.
TEST(SentOnce, EveryKindOfRequestArrivesOnceWhenItsAnswerIsLost) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::function<bool(VaultFixture&, std::int64_t secret)> call;  // true: succeeded
  };
  const Case cases[] = {
      {"list", "GET", "/api/secrets", [](VaultFixture& f, std::int64_t) { return run(list_secrets(f.state())).ok(); }},
      {"create", "POST", "/api/secrets",
       [](VaultFixture& f, std::int64_t) {
         SecretForm form;
         form.name = "Bank";
         form.password = SecretString("pw");
         return run(create_secret(f.state(), std::move(form))).ok();
       }},
      {"move", "PUT", "/api/secrets/*/project",
       [](VaultFixture& f, std::int64_t id) {
         const std::int64_t work = f.plant_project(f.ann, "Work");
         return run(move_secret(f.state(), id, work)).ok();
       }},
      {"delete", "DELETE", "/api/secrets/*",
       [](VaultFixture& f, std::int64_t id) { return run(delete_secret(f.state(), id)).ok(); }},
      {"create a project", "POST", "/api/projects",
       [](VaultFixture& f, std::int64_t) { return run(create_project(f.state(), "Home")).ok(); }},
  };
  for (const Case& c : cases) {
    for (const bool made : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (made ? ", made" : ", not made"));
      VaultFixture f;
      const std::int64_t id = f.plant(f.ann, "Mail", test::sample_payload());
      ASSERT_TRUE(run(list_secrets(f.state())).ok());  // the pool now holds a connection
      f.server.clear_requests();
      f.server.inject({c.method, c.path}, made ? Fault::drop_after_commit() : Fault::drop_before_commit());
      EXPECT_FALSE(c.call(f, id));
      std::size_t arrivals = 0;
      for (const auto& rq : f.server.requests())
        if (rq.method == c.method && matches(c.path, rq.path)) ++arrivals;
      EXPECT_EQ(arrivals, 1u);
    }
  }
}

}  // namespace
}  // namespace zorvic::client

// The vault API over the in-memory store, without HTTP: one call in, one reply
// out. The caller holds the store's lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvic/json/json.hpp"
#include "store.hpp"
#include "zorvic/result.hpp"
#include "zorvic/testing/vault_server.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing::detail {

struct Call {
  std::string method;
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  bool has_authorization = false;
  std::optional<std::string> bearer;  // the token of "Bearer <token>"
  std::string body;

  const std::string* query_value(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<Header> headers;
};

// The body of a refused request: {"error": ..., "code": ...}.
struct ErrorBody {
  std::string error;
  std::string code;
  static constexpr auto json_schema() {
    return json::record("ErrorBody", json::field("error", &ErrorBody::error), json::field("code", &ErrorBody::code));
  }
};

Reply error_reply(int status, std::string_view code, std::string message);

template <class T>
Reply json_reply(const T& value, int status = 200) {
  Reply r;
  r.status = status;
  r.body = json::to_string(value);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply no_content();

// The path split at "/" (empty segments dropped).
std::vector<std::string> split_path(std::string_view path);

class Service {
 public:
  Service(VaultState& state, const ServerOptions& options) : s_(state), options_(options) {}
  // Serves the call; what it changed in the store is added to `touched`.
  Reply handle(const Call& call, Touched& touched);

 private:
  rfc3339::Instant now() const;

  VaultState& s_;
  const ServerOptions& options_;
};

}  // namespace zorvic::testing::detail

// The store kept in an SQLite database (`make run`'s development vault; see
// zorvic/testing/vault_database.hpp for what it promises).
//
//   VaultState state;
//   auto db = Database::open(file, import_json, warn, state);  // the store it holds
//   db->write(state, touched);  // one transaction: the touched records alone
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store.hpp"
#include "zorvic/result.hpp"
#include "zorvic/testing/vault_state.hpp"

struct sqlite3;

namespace zorvic::testing::detail {

class Database {
 public:
  using Warn = std::function<void(const std::string&)>;

  // Takes "<file>.lock" (a second server on the file is refused) and reads the
  // store the database holds into `state`; a new database when there is none.
  // A file that is not a whole store of this server's is moved aside with its
  // -wal and -shm files and a warning, and the store starts empty. A JSON
  // store at `import_json` is read into a new database once, then moved aside.
  // Anything else that fails (a file that cannot be opened or read, a
  // database of a schema this server does not know) is the error's text, and
  // nothing is moved.
  static Result<std::unique_ptr<Database>, std::string> open(const std::filesystem::path& file,
                                                             const std::optional<std::filesystem::path>& import_json,
                                                             const Warn& warn, VaultState& state);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Writes what `touched` names as `state` now holds it, in one transaction
  // that is on disk when this returns; on failure nothing of it is written.
  Result<void, std::string> write(const VaultState& state, const Touched& touched);

  struct Impl;

 private:
  explicit Database(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvic::testing::detail

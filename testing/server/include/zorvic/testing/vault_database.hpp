// The vault test server's store in an SQLite database: `make run`'s
// development vault (ServerOptions::database, `--database PATH`).
//
// Each table holds one part of the store, a row a record (an account, a
// secret with its members, a session token, ...), and every change the server
// makes is one transaction that writes the records it touched and nothing
// else, on disk (WAL, synchronous=FULL) before the answer goes out: a change
// costs the change, not the store, and the store survives kill -9. The file
// and its -wal and -shm files are the user's alone (0600). A server holds
// "<file>.lock" while it runs, so a second one on the same file is refused.
// A file that is not a whole store (not SQLite, damaged, another program's,
// rows this server cannot read) is moved aside to "<file>.corrupt-<UTC
// time>", with its -wal and -shm files beside it under the same name, and the
// vault starts empty; it is never emptied in place.
//
//   auto store = read_database(path);   // the store, read without changing the file
#pragma once

#include <filesystem>
#include <string>

#include "zorvic/result.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing {

// The store the database holds, read without writing to it (a server may be
// running on it); the error's text when it cannot be read.
Result<VaultState, std::string> read_database(const std::filesystem::path& file);

}  // namespace zorvic::testing

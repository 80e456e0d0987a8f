// Re-sealing the owner's copies of every secret key under a new passphrase.
//
// The owner's copy of each secret key is sealed under the self-wrap key, which
// comes from the master key, which comes from the passphrase. A passphrase
// change therefore re-seals every owned copy under the new self-wrap key:
//
//   auto keys = co_await api.secret_keys();                       // GET /secrets/keys
//   auto rewrapped = rewrap_owned(*keys, old_master, new_master); // sent with the change
//
// Copies of secrets shared with the account are sealed to its identity key,
// which a passphrase change keeps; they are left out. Pure: no lock, no state,
// nothing sent. The caller applies the outcome only for the account that
// fetched the list (the user-id re-check of its own step).
#pragma once

#include <vector>

#include "zorvic/api/requests.hpp"
#include "zorvic/api/secrets.hpp"
#include "zorvic/client/app/command_error.hpp"
#include "zorvic/crypto/kdf.hpp"
#include "zorvic/result.hpp"

namespace zorvic::client {

// One RewrappedKey per owned secret, in the order given, each at its key
// version unchanged. An owned copy in the "shared" form stops it with "the
// server returned a key copy for \"{name}\" that you could not have made"
// (code "untrusted_key"); one that does not open under the old key with the
// core's error (code "crypto"); nothing is answered then. Every key it opens
// or derives is wiped before it returns.
Result<std::vector<api::RewrappedKey>, CommandError> rewrap_owned(const std::vector<api::SecretKeyView>& keys,
                                                                  const MasterKey& old_master,
                                                                  const MasterKey& new_master);

}  // namespace zorvic::client

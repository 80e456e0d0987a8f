/*
 * Finds accounts by id, address or Google address, and issues session tokens into the store's
 * token table. The address searches walk the accounts in id order, ignore ASCII case and return
 * the first match, or null.
 */
#include <cstddef>

#include "zorvic/base64.hpp"
#include "zorvic/text.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/testing/vault_state.hpp"

namespace zorvic::testing {

Account* VaultState::account(std::int64_t id) {
  auto it = accounts.find(id);
  return it == accounts.end() ? nullptr : &it->second;
}

const Account* VaultState::account(std::int64_t id) const {
  auto it = accounts.find(id);
  return it == accounts.end() ? nullptr : &it->second;
}

Account* VaultState::account_by_email(std::string_view email) {
  for (auto& [id, a] : accounts) {
    if (text::equals_ascii_case_insensitive(a.email, email)) return &a;
  }
  return nullptr;
}

const Account* VaultState::account_by_email(std::string_view email) const {
  // The cast only reuses the search above, which changes nothing itself.
  return const_cast<VaultState*>(this)->account_by_email(email);
}

const Account* VaultState::account_by_google(std::string_view google_email) const {
  for (const auto& [id, a] : accounts) {
    if (a.google_email && text::equals_ascii_case_insensitive(*a.google_email, google_email)) return &a;
  }
  return nullptr;
}

std::string VaultState::issue_token(std::int64_t user_id) {
  auto bytes = crypto::random_array<32>();
  std::string token = base64::encode_url(bytes);
  // The key is not noted for the database here; StoreWriter::issue_token does that around this
  // call.
  tokens[token] = user_id;
  return token;
}

}  // namespace zorvic::testing

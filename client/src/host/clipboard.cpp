/*
 * Puts a secret on the clipboard and takes it off again, after a delay or on request. Only a hash
 * of the value is kept, so that a later clear can tell whether the clipboard still holds it. Each
 * copy gets a new generation number and starts its own timed task; a newer copy or an early clear
 * raises the number, and the older task then does nothing.
 */
#include "zorvic/client/host/clipboard.hpp"

#include "zorvic/client/app/app_state.hpp"
#include "zorvic/client/reports/crash_reports.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/log.hpp"
#include "zorvic/runtime.hpp"
#include "zorvic/text.hpp"

namespace zorvic::client {
namespace {

Sha256 hash_of(std::string_view text) { return crypto::sha256(text::bytes_of(text)); }

}  // namespace

Result<std::uint64_t, CommandError> copy_secret_value(AppState& state, SecretString value) {
  Runtime* runtime = Runtime::current();
  // Checked before the clipboard is touched, since without a runtime no timed clear could be
  // started for the value.
  if (!runtime) {
    value.clear();
    panic("copy_secret_value runs in a task of the runtime");
  }
  auto written = state.platform->write_secret_to_clipboard(value.view());
  if (!written) {
    value.clear();
    return Err(CommandError::from_message("clipboard write failed: " + written.error()));
  }
  const Sha256 hash = hash_of(value.view());
  value.clear();  // before any lock is taken

  {
    auto stored = state.copied->hash.lock();
    // On a poisoned lock the hash is not stored and clear_copied_value has nothing to act on, but
    // the timed task still works from its own copy.
    if (!stored.poisoned()) *stored = hash;
  }
  // fetch_add returns the old number, so the new one is that plus 1: from 4, this copy is
  // generation 5 and the task holding 4 stops.
  const std::uint64_t generation = state.copied->generation.fetch_add(1) + 1;
  runtime->spawn(clear_clipboard_later(state.copied, state.platform, generation, hash));
  return kClipboardClearAfterSecs;
}

bool clear_copied_value(AppState& state) {
  // Taking the hash empties the slot, so a second call returns false at once.
  const std::optional<Sha256> hash = take_copied_hash(state.copied->hash);
  if (!hash) return false;
  state.copied->generation.fetch_add(1);
  return clear_if_unchanged(*state.platform, *hash, !state.copied->in_background.load());
}

std::optional<Sha256> take_copied_hash(Mutex<std::optional<Sha256>>& hash) {
  auto stored = hash.lock();
  if (stored.poisoned()) return std::nullopt;
  return std::exchange(*stored, std::nullopt);
}

bool clear_if_unchanged(const Platform& platform, const Sha256& hash, bool look) {
  // Once another program has taken the clipboard, nothing on it is ours.
  if (!platform.owns_clipboard()) return false;
  if (look) {
    auto text = platform.read_clipboard_text();
    // When the text cannot be read, clearing is preferred to leaving the secret there; a readable
    // text with another hash is left alone.
    if (!text) {
      ZLOG_WARN("zorvic_client", "clipboard could not be read; clearing it without looking", {{"error", text.error()}});
    } else if (hash_of(text->view()) != hash) {
      return false;
    }
  }
  auto cleared = platform.clear_clipboard();
  if (!cleared) {
    ZLOG_WARN("zorvic_client", "failed to clear copied password from clipboard", {{"error", cleared.error()}});
    return false;
  }
  return true;
}

bool finish_timed_clear(CopiedValue& copied, const Platform& platform, std::uint64_t generation, const Sha256& hash) {
  // A different number means a later copy or an early clear has taken over, and its hash must not
  // be removed from the slot.
  if (copied.generation.load() != generation) return false;
  (void)take_copied_hash(copied.hash);
  return clear_if_unchanged(platform, hash, !copied.in_background.load());
}

// The handles and the hash are taken by value, so the coroutine's own copies last through the
// sleep; a reference could outlive its object.
asio::awaitable<void> clear_clipboard_later(CopiedHandle copied, PlatformHandle platform, std::uint64_t generation,
                                            Sha256 hash, std::chrono::steady_clock::duration delay) {
  co_await sleep_for(delay);
  finish_timed_clear(*copied, *platform, generation, hash);
}

}  // namespace zorvic::client

// Copying a secret to the clipboard and clearing it again.
//
// A copy writes the value marked as concealed and keeps nothing of it but its
// SHA-256; 30 seconds later the clipboard is cleared, but only while this
// application still owns it and it still holds that value. "Clear now" follows
// the same rule. A clipboard another program has taken since (the person
// copied something elsewhere) is always left alone.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorvic/client/app/command_error.hpp"
#include "zorvic/client/host/platform.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"
#include "zorvic/sync.hpp"

namespace zorvic::client {

class AppState;

// The delay after which a copied value is cleared; the page reads the same
// number as `clipboard_clear_after_secs`.
inline constexpr std::uint64_t kClipboardClearAfterSecs = 30;

using Sha256 = std::array<std::uint8_t, 32>;

// One per AppState, shared with every pending clearing task.
struct CopiedValue {
  // The hash of the value copied last while a clear of it is still owed.
  Mutex<std::optional<Sha256>> hash;
  // Counts copies and manual clears that found a hash; only grows.
  std::atomic<std::uint64_t> generation{0};
  // True while the application is in the background (phones).
  std::atomic<bool> in_background{false};
};
using CopiedHandle = std::shared_ptr<CopiedValue>;

// Writes the value (wiped afterwards, whatever happens) to the clipboard and
// starts the timed clear as a task of the runtime of the calling thread (call
// it from a task). Answers the seconds until the clear (always 30), or
// "clipboard write failed: " and the platform's text (code "error") with
// nothing changed.
Result<std::uint64_t, CommandError> copy_secret_value(AppState& state, SecretString value);

// "Clear now": true when the clipboard was cleared now.
bool clear_copied_value(AppState& state);

// Takes the stored hash out (a poisoned lock yields none).
std::optional<Sha256> take_copied_hash(Mutex<std::optional<Sha256>>& hash);

// Clears the clipboard when this application still owns it and, when `look`
// is true, it still holds the value with this hash (a clipboard that cannot be
// read is cleared while owned). True when cleared.
bool clear_if_unchanged(const Platform& platform, const Sha256& hash, bool look);

// The timed clear of one copy: after the delay, acts only when no newer copy
// or manual clear happened (the generation is still this copy's).
asio::awaitable<void> clear_clipboard_later(
    CopiedHandle copied, PlatformHandle platform, std::uint64_t generation, Sha256 hash,
    std::chrono::steady_clock::duration delay = std::chrono::seconds(kClipboardClearAfterSecs));

// What the clearing task does when it wakes (its steps after the sleep).
bool finish_timed_clear(CopiedValue& copied, const Platform& platform, std::uint64_t generation, const Sha256& hash);

}  // namespace zorvic::client

// How the secrets' arena (detail::secure_allocate in secure.hpp) keeps the
// blocks it is handed back. Every block it hands out is all zeros.
//
// Released blocks over a page, up to kSecureLargestKept bytes, stay mapped
// (wiped, still left out of core dumps) for the next block of their size, as
// long as the kept blocks take at most kSecureKeptBytes; the rest go back to
// the system at once. Thread-safe.
#pragma once

#include <cstddef>

namespace zorvic::detail {

inline constexpr std::size_t kSecureLargestKept = 2 * 1024 * 1024;
inline constexpr std::size_t kSecureKeptBytes = 4 * 1024 * 1024;

// The bytes of the mappings kept now.
std::size_t secure_kept_bytes() noexcept;

// The arena locks each of its mappings in memory where the system allows it
// (RLIMIT_MEMLOCK, or the privilege to lock without limit); a mapping it may
// not lock is used unlocked. `note` is called once, with the errno of the
// first refusal: when it comes, or at once when it came before. It may
// allocate from the arena; it must not throw.
void on_secure_lock_refused(void (*note)(int error) noexcept) noexcept;

}  // namespace zorvic::detail

// The password generator of the secret editor.
#pragma once

#include <cstdint>
#include <string_view>

#include "zorvic/crypto/error.hpp"
#include "zorvic/result.hpp"
#include "zorvic/secure.hpp"

namespace zorvic::password {

inline constexpr std::uint64_t kMinLength = 8;
inline constexpr std::uint64_t kMaxLength = 128;
inline constexpr std::string_view kLettersAndDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?";

// `length` characters drawn uniformly from the 62 letters and digits, followed
// by the 23 symbols when `symbols` is set. A length outside 8..128 fails with
// InvalidInput "length must be between 8 and 128".
Result<SecretString, CryptoError> generate(std::uint64_t length, bool symbols);

// A uniform index below n (1 <= n <= 2^32 - 1) from the secure random source,
// without bias (widening multiply, rejecting the low word above the zone).
std::uint32_t uniform_index(std::uint32_t n);

}  // namespace zorvic::password

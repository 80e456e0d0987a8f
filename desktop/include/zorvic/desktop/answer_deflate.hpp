// Long answers cross to the page deflated (raw DEFLATE, RFC 1951), which the
// page inflates with its DecompressionStream("deflate-raw"). WebKit hands a
// reply over value by value, and a listing of thousands of secrets is
// hundreds of thousands of values; deflated, it is a few tens of thousands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zorvic/secure.hpp"

namespace zorvic::desktop {

// Answers shorter than this go as they are: deflating them saves the page
// less than inflating costs it.
inline constexpr std::size_t kDeflateAnswersFrom = 64 * 1024;

// `bytes` deflated, in wiping memory; zlib's own state, which holds pieces
// of the text, lives in wiping memory too. Nothing when zlib fails.
std::optional<SecretString> deflate_raw(std::span<const std::uint8_t> bytes);

}  // namespace zorvic::desktop

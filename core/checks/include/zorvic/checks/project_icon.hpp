// The strict form of a project picture this client accepts from the server: a
// square 8-bit RGBA PNG of at most 128 pixels a side and 80 KiB, made only of
// IHDR, 1 to 8 IDAT and IEND, whose image data inflates to exactly its size and
// decodes. Pictures are named by the SHA-256 of their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvic {
namespace project_icon {

inline constexpr std::size_t kMinPngBytes = 8;
inline constexpr std::size_t kMaxPngBytes = 81920;
inline constexpr std::uint32_t kMaxSide = 128;
inline constexpr std::size_t kMaxIdatChunks = 8;

// True when the picture passes every test; no reason is given for a refusal.
bool check_project_icon_png(std::span<const std::uint8_t> png);

// The IHDR rule alone, on the data of the first chunk: the width, or none.
std::optional<std::uint32_t> check_ihdr(std::span<const std::uint8_t> data);

}  // namespace project_icon

namespace api {
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string project_icon_hash(std::span<const std::uint8_t> png);
}  // namespace api
}  // namespace zorvic

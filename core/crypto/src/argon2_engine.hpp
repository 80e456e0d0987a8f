// Argon2id's working memory and the two ways the tag is computed: our own
// block fill on CPUs with AVX2, libargon2 on every other CPU. Both give the
// same bytes; the tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zorvic/crypto/primitives.hpp"

namespace zorvic::crypto::argon2_engine {

// Working memory for one derivation: an anonymous mapping aligned to 2 MiB and
// offered to the kernel for huge pages (a 64 MiB derivation then takes 32 page
// faults instead of 16,384), kept out of core dumps, wiped and unmapped when
// released. Falls back quietly to ordinary pages where huge pages are off.
class WorkArea {
 public:
  explicit WorkArea(std::size_t bytes);  // throws std::bad_alloc
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Inputs {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> secret;
  std::span<const std::uint8_t> associated;
};

enum class Engine { automatic, library, avx2 };

// Whether this CPU runs the AVX2 fill.
bool avx2_available() noexcept;

// Argon2id version 0x13 with a 32-byte tag into `out`. `Engine::automatic`
// takes the AVX2 fill where the CPU has it and the library elsewhere; asking
// for `avx2` on a CPU without it takes the library too. Inputs are checked by
// the caller (lengths in 32 bits, the library's minimums). Returns false when
// the library refuses its input.
bool derive(const Argon2Params& params, const Inputs& in, std::span<std::uint8_t, 32> out,
            Engine engine = Engine::automatic);

}  // namespace zorvic::crypto::argon2_engine

// What every fuzz target includes: the entry point libFuzzer calls with one
// input, and FUZZ_CHECK, which stops the program on a broken property (libFuzzer
// then keeps the input as a finding; the corpus replay names the file).
//
// A target reads one input the way outside data reaches the parser, never
// fails on a refusal (refusing is the parser's job), and checks what must hold
// for whatever it accepted (written forms read back, normalised forms are
// fixed points).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zorvic::fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz: %s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace zorvic::fuzz

#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : ::zorvic::fuzz::broken(#cond, __FILE__, __LINE__))

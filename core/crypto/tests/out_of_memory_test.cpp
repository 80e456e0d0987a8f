// Sealing, opening and deriving while memory runs out: every allocation that
// fails must surface as an exception or an error value, never leave a wiping
// container with a pointer or size that a later wipe trips over. Each run is a
// child process whose address space is capped a little higher every step, so
// that the failure lands at a different allocation each time.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <exception>
#include <string>
#include <vector>

#include "argon2_engine.hpp"
#include "fixtures.hpp"
#include "zorvic/base64.hpp"
#include "zorvic/crypto/primitives.hpp"
#include "zorvic/crypto/secret.hpp"
#include "zorvic/json/json.hpp"

#include "zorvic/sanitized_build.hpp"

// Allocations through operator new fail once this many more have been made
// (negative: never). Set only in the children below.
namespace {
long allocations_left = -1;
}  // namespace

#ifndef ZORVIC_SANITIZED  // the sanitizers keep their own operator new
// GCC pairs the replaced operator new with the free below and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace zorvic {
namespace {

using test::field;

// The bytes of the address space in use now.
std::size_t address_space_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int got = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return got == 1 ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The work of a vault fill on its worker: texts built and grown, payloads with
// extra fields sealed and opened, keys derived and decoded.
void fill_work() {
  const SecretKey key = SecretKey::generate();
  std::vector<Sealed> sealed;
  for (int i = 0; i < 12; ++i) {
    SecretPayload p;
    p.username = SecretString("user" + std::to_string(i));
    p.password = SecretString(static_cast<std::size_t>(16 + i * 37), 'p');
    p.url = SecretString("https://example.com/" + std::to_string(i));
    for (int j = 0; j < 40; ++j) p.notes += "a line of notes\n";
    for (int j = 0; j < i % 7; ++j) {
      p.fields.push_back(field("0" + std::to_string(j), "label " + std::to_string(j),
                               std::string(static_cast<std::size_t>(100 * j), 'v'), j % 2 == 0));
    }
    SecretString text = json::to_secret_string(p);
    text.insert(0, "x");
    text.resize(text.size() / 2);
    auto s = key.encrypt("Secret " + std::to_string(i), p);
    if (!s) continue;
    sealed.push_back(*s);
    auto back = key.decrypt("Secret " + std::to_string(i), sealed.back());
    if (back) {
      CustomFields copy = back->fields;
      copy.insert(copy.begin(), field("ff", "first", "value"));
    }
    const SecretString encoded = base64::encode_secret(back ? back->password.bytes() : std::span<const std::uint8_t>());
    auto decoded = base64::decode_secret(encoded.view());
  }
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const crypto::Argon2Params params{256, 1, 2};
  for (auto engine : {crypto::argon2_engine::Engine::library, crypto::argon2_engine::Engine::automatic}) {
    Key32 out;
    const crypto::argon2_engine::Inputs in{test::bytes("passphrase"), salt, {}, {}};
    (void)crypto::argon2_engine::derive(params, in, out.span(), engine);
  }
}

// Runs fill_work in a child with `spare` bytes of address space over what the
// child already uses. The child's status: 0 done, 1 an exception, else a signal.
// With `allocations` >= 0, the allocation after that many through operator
// new fails instead.
int run_capped(std::size_t spare, long allocations = -1) {
  const pid_t child = fork();
  if (child == 0) {
    const rlim_t cap = address_space_bytes() + spare;
    const rlimit limit{cap, cap};
    if (spare != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    allocations_left = allocations;
    try {
      fill_work();
    } catch (const std::exception&) { _exit(1); }
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(OutOfMemory, SealingOpeningAndDerivingFailCleanlyAtEveryStep) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit";
#endif
  bool finished = false;
  for (std::size_t spare = 64 * 1024; spare <= std::size_t(48) << 20 && !finished; spare += 64 * 1024) {
    const int status = run_capped(spare);
    ASSERT_TRUE(status == 0 || status == 1) << "with " << spare << " spare bytes the child ended with " << status;
    finished = status == 0;
  }
  EXPECT_TRUE(finished) << "the work never finished within the largest cap";
}

TEST(OutOfMemory, EveryFailedAllocationUnwindsCleanly) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers keep their own operator new";
#endif
  bool finished = false;
  for (long n = 0; n < 1'000'000 && !finished; ++n) {
    const int status = run_capped(0, n);
    ASSERT_TRUE(status == 0 || status == 1) << "with allocation " << n << " failing the child ended with " << status;
    finished = status == 0;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace zorvic

#include "zorvic/secure.hpp"
#include "zorvic/secure_arena.hpp"
#include "zorvic/sync.hpp"
#include "zorvic/result.hpp"

#include <atomic>
#include <cstdio>
#include <optional>
#include <type_traits>

#include <elf.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <iterator>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorvic/sanitized_build.hpp"

namespace zorvic {
namespace {

TEST(SecretBytes, ClearWipesTheWholeCapacity) {
  SecretBytes b;
  b.reserve(100);
  b.append(std::string_view("correct horse battery staple"));
  const std::uint8_t* raw = b.data();
  std::size_t cap = b.capacity();
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.capacity(), cap);
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST(SecretBytes, ShrinkingWipesTheCutOffTail) {
  SecretBytes b = SecretBytes::from("secret!!");
  const std::uint8_t* raw = b.data();
  b.resize(3);
  EXPECT_EQ(b.view(), "sec");
  for (std::size_t i = 3; i < 8; ++i) ASSERT_EQ(raw[i], 0);
}

TEST(SecretString, BehavesAsTextAndWipesOnClear) {
  SecretString s("pass");
  s += "phrase";
  s.push_back('!');
  EXPECT_EQ(s.view(), "passphrase!");
  EXPECT_STREQ(s.c_str(), "passphrase!");
  EXPECT_EQ(s.size(), 11u);
  EXPECT_TRUE(s.equals("passphrase!"));
  EXPECT_FALSE(s.equals("passphrase?"));
  const char* raw = s.data();
  std::size_t cap = s.capacity();
  s.clear();
  EXPECT_TRUE(s.empty());
  for (std::size_t i = 0; i < cap; ++i) ASSERT_EQ(raw[i], 0);

  SecretString moved_from("abc");
  SecretString moved(std::move(moved_from));
  EXPECT_EQ(moved.view(), "abc");
  EXPECT_TRUE(moved_from.empty());  // NOLINT: checked on purpose
  EXPECT_STREQ(moved_from.c_str(), "");
}

// The bytes of a block the container let go of. The secrets' arena keeps its
// small blocks' pages mapped (and holds its free lists elsewhere), so a
// released block can be read: what a scan of the process's memory would find.
bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

constexpr std::string_view kSecret = "correct horse battery staple, with a longer tail";

TEST(SecretContainers, ReleasedBlocksAreWipedOverTheirWholeSize) {
  const void* text_block;
  std::size_t text_size;
  {
    SecretString s(kSecret);
    text_block = s.data();
    text_size = detail::secure_block_size(s.capacity());
  }
  EXPECT_TRUE(all_zero(text_block, text_size));

  SecretBytes b = SecretBytes::from(kSecret);
  const void* bytes_block = b.data();
  const std::size_t bytes_size = detail::secure_block_size(b.capacity());
  b = SecretBytes();  // released by assignment
  EXPECT_TRUE(all_zero(bytes_block, bytes_size));

  const void* key_block;
  {
    Key32 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    key_block = key.data();
  }
  EXPECT_TRUE(all_zero(key_block, 32));

  const void* list_block;
  {
    std::vector<std::uint64_t, WipingAllocator<std::uint64_t>> list(5, 0x5EC2E75EC2E75EC2u);
    list_block = list.data();
  }
  EXPECT_TRUE(all_zero(list_block, 5 * sizeof(std::uint64_t)));
}

TEST(SecretContainers, GrowingLeavesNothingInTheBlockLeftBehind) {
  SecretString s(kSecret);
  const void* before = s.data();
  const std::size_t before_size = detail::secure_block_size(s.capacity());
  while (s.data() == before) s += kSecret;
  EXPECT_TRUE(all_zero(before, before_size));

  SecretBytes b = SecretBytes::from(kSecret);
  const void* old = b.data();
  const std::size_t old_size = detail::secure_block_size(b.capacity());
  while (b.data() == old) b.push_back(0x42);
  EXPECT_TRUE(all_zero(old, old_size));
}

// True while [p, p + n) is mapped (msync fails with ENOMEM on an unmapped page).
bool mapped(const void* p, std::size_t n) {
  return msync(const_cast<void*>(p), n, MS_ASYNC) == 0;  // NOLINT: msync takes a plain pointer
}

// Blocks over a page are kept mapped when released, for the next block of
// their size: wiped over every page their holder could use, handed out again
// all zeros, and never past the kept bytes' bound; the largest are unmapped.
TEST(SecretContainers, ReleasedLargeBlocksAreWipedKeptAndReused) {
  for (const std::size_t size : {std::size_t{4097}, std::size_t{48 * 1024}, std::size_t{1024 * 1024}}) {
    SCOPED_TRACE(size);
    const std::size_t usable = detail::secure_block_size(size);
    ASSERT_GE(usable, size);
    void* first = nullptr;
    {
      SecretBytes b(size);
      std::memset(b.data(), 0x5A, usable);  // the whole usable size, past what was asked
      first = b.data();
    }
    ASSERT_TRUE(mapped(first, usable));
    EXPECT_TRUE(all_zero(first, usable));
    SecretBytes again(size);
    EXPECT_EQ(static_cast<void*>(again.data()), first);
    EXPECT_TRUE(all_zero(again.data(), usable));
  }

  // Kept no more than the bound: blocks released beyond it are unmapped.
  const std::size_t size = 64 * 1024;
  std::vector<SecretBytes> many;
  for (std::size_t i = 0; i < detail::kSecureKeptBytes / size + 4; ++i) many.emplace_back(size);
  std::vector<const void*> blocks;
  for (auto& b : many) blocks.push_back(b.data());
  many.clear();
  EXPECT_LE(detail::secure_kept_bytes(), detail::kSecureKeptBytes);
  std::size_t unmapped = 0;
  for (const void* p : blocks) {
    if (!mapped(p, size)) ++unmapped;
    else EXPECT_TRUE(all_zero(p, size));
  }
  EXPECT_GE(unmapped, 4u);

  // A block over the largest kept size goes back to the system at once.
  const void* huge_block;
  {
    SecretBytes huge(detail::kSecureLargestKept + 1);
    huge_block = huge.data();
  }
  EXPECT_FALSE(mapped(huge_block, 4096));
}

// Threads taking and releasing large blocks at once never share one, and
// each block they get is all zeros.
TEST(SecretContainers, LargeBlocksAreSafeToUseFromManyThreads) {
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &faults] {
      for (int i = 0; i < 200; ++i) {
        const std::size_t size = std::size_t{8192} << ((t + i) % 5);
        SecretBytes b(size);
        if (!all_zero(b.data(), size)) ++faults;
        std::memset(b.data(), t + 1, size);
        std::this_thread::yield();
        for (std::size_t k = 0; k < size; k += 512)
          if (b[k] != t + 1) ++faults;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(detail::secure_kept_bytes(), detail::kSecureKeptBytes);
}

// No container keeps its text inside the object (a small-string buffer is
// never wiped): after the object's life its own bytes hold nothing of it.
TEST(SecretContainers, TheObjectItselfHoldsNoSecret) {
  alignas(SecretString) unsigned char room[sizeof(SecretString)];
  auto* s = new (room) SecretString("pw-1234");
  s->push_back('!');
  s->~SecretString();
  EXPECT_EQ(std::string_view(reinterpret_cast<char*>(room), sizeof room).find("pw-1"), std::string_view::npos);
}

// The arena's pages are left out of core dumps.
// The kernel's flags of the mapping that holds `p` (" dd": left out of core
// dumps, " lo": locked in memory), from /proc/self/smaps.
std::optional<std::string> mapping_flags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= from && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return std::nullopt;
}

// Blocks of each kind the arena hands out: a small one, one of its own
// mapping, and one kept from an earlier holder.
struct ThreeKinds {
  SecretString small{"short secret"};
  SecretBytes own{std::vector<std::uint8_t>(detail::kSecureLargestKept + 4096, 7)};
  SecretBytes reused;
  const void* kept_block = nullptr;

  ThreeKinds() {
    {
      SecretBytes earlier(48 * 1024);
      kept_block = earlier.data();
    }
    reused = SecretBytes(48 * 1024);
  }
  std::vector<const void*> blocks() const { return {small.data(), own.data(), reused.data()}; }
};

TEST(SecretContainers, BlocksLiveOnPagesLeftOutOfCoreDumps) {
  ThreeKinds kinds;
  ASSERT_EQ(static_cast<const void*>(kinds.reused.data()), kinds.kept_block);
  for (const void* p : kinds.blocks()) {
    auto flags = mapping_flags(p);
    ASSERT_TRUE(flags.has_value());
    EXPECT_NE(flags->find(" dd "), std::string::npos) << *flags;
  }
}

// Whether this process may lock `bytes` more of memory: the privilege to
// lock without limit, or room under RLIMIT_MEMLOCK beside what it holds locked.
bool may_lock(std::size_t bytes) {
  std::ifstream status("/proc/self/status");
  std::size_t locked = 0;
  unsigned long long effective = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmLck:", 0) == 0) locked = std::stoull(line.substr(6)) * 1024;
    if (line.rfind("CapEff:", 0) == 0) effective = std::stoull(line.substr(7), nullptr, 16);
  }
  if (effective & (1ULL << CAP_IPC_LOCK)) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || (limit.rlim_cur > locked && limit.rlim_cur - locked >= bytes);
}

// Secrets stay out of swap where the system lets the arena lock its pages.
TEST(SecretContainers, BlocksLiveOnPagesLockedInMemoryWhereTheSystemAllows) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes answer mlock as done without locking anything";
#endif
  if (!may_lock(2 * (detail::kSecureLargestKept + 4096) + 256 * 1024))
    GTEST_SKIP() << "this process may not lock enough memory (RLIMIT_MEMLOCK)";
  ThreeKinds kinds;
  for (const void* p : kinds.blocks()) {
    auto flags = mapping_flags(p);
    ASSERT_TRUE(flags.has_value());
    EXPECT_NE(flags->find(" lo "), std::string::npos) << *flags;
  }
}

std::atomic<int> refusals_noted{0};
std::atomic<int> refusal_error{0};
void count_refusal(int error) noexcept {
  ++refusals_noted;
  refusal_error = error;
}

// Where the system refuses to lock (no privilege, no room under
// RLIMIT_MEMLOCK), every kind of block still comes and holds what is written
// to it; the refusal is noted once. In a child without the privilege and with
// a limit of nothing.
TEST(SecretContainers, WhereLockingIsRefusedBlocksStillComeAndTheRefusalIsNotedOnce) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtimes answer mlock as done without locking anything";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(10);
    caps[CAP_IPC_LOCK / 32].effective &= ~(1u << (CAP_IPC_LOCK % 32));
    if (syscall(SYS_capset, &header, caps) != 0) _exit(11);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) _exit(12);
    detail::on_secure_lock_refused(&count_refusal);
    ThreeKinds kinds;
    std::vector<SecretBytes> pages;  // enough blocks of a page for new slabs of that class
    for (int i = 0; i < 40; ++i) pages.emplace_back(std::vector<std::uint8_t>(4096, static_cast<std::uint8_t>(i)));
    for (int i = 0; i < 40; ++i)
      if (pages[i].size() != 4096 || pages[i].data()[4095] != i) _exit(13);
    if (kinds.small.view() != "short secret" || kinds.own.data()[detail::kSecureLargestKept] != 7) _exit(14);
    auto flags = mapping_flags(kinds.own.data());
    if (!flags || flags->find(" lo ") != std::string::npos) _exit(15);
    if (refusals_noted != 1) _exit(16);
    if (refusal_error != EPERM && refusal_error != ENOMEM) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Texts made up on the spot (never written out in the program, so that the
// only copies are the ones the test makes): a secret and a control.
char secret_char(std::size_t i) { return static_cast<char>('A' + (i * 7 + 3) % 26); }
char control_char(std::size_t i) { return static_cast<char>('a' + (i * 11 + 5) % 26); }
constexpr std::size_t kPatternLength = 40;

bool holds(std::string_view data, char (*pattern)(std::size_t), std::size_t length) {
  for (std::size_t at = 0; at + length <= data.size(); ++at) {
    std::size_t k = 0;
    while (k < length && data[at + k] == pattern(k)) ++k;
    if (k == length) return true;
  }
  return false;
}

// The memory a core file records: its loadable segments (not its notes,
// which hold the registers at the moment of the crash).
std::vector<std::string_view> dumped_memory(const std::string& core) {
  std::vector<std::string_view> out;
  if (core.size() < sizeof(Elf64_Ehdr)) return out;
  Elf64_Ehdr header;
  std::memcpy(&header, core.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const std::size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > core.size()) break;
    Elf64_Phdr segment;
    std::memcpy(&segment, core.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0 || segment.p_offset + segment.p_filesz > core.size())
      continue;
    out.emplace_back(core.data() + segment.p_offset, segment.p_filesz);
  }
  return out;
}

bool memory_holds(const std::string& core, char (*pattern)(std::size_t), std::size_t length) {
  for (std::string_view segment : dumped_memory(core))
    if (holds(segment, pattern, length)) return true;
  return false;
}

// A process holding keys in the wiping containers is made to dump its core
// (core files allowed for it alone): the memory in the core holds the control
// text, which sits in the ordinary heap, and none of the secrets.
TEST(SecretContainers, ACoreDumpCarriesNoSecret) {
  char dir_template[] = "/tmp/zorvic-core-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
    if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_CORE, &any) != 0) _exit(3);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    // Room reserved and the key written byte by byte, so that no copy passes
    // through a vector register, which the first call through the dynamic
    // linker saves on the stack (registers are not what this test is about).
    SecretString text;
    SecretBytes bytes;
    Key32 key;
    text.reserve(2 * kPatternLength);
    bytes.reserve(2 * kPatternLength);
    for (std::size_t i = 0; i < kPatternLength; ++i) {
      text.push_back(secret_char(i));
      bytes.push_back(static_cast<std::uint8_t>(secret_char(i)));
    }
    volatile std::uint8_t* key_bytes = key.data();
    for (std::size_t i = 0; i < key.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(secret_char(i));
    auto* control = new std::string;
    for (std::size_t i = 0; i < kPatternLength; ++i) control->push_back(control_char(i));
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::string core;
  for (const std::string& name : {dir + "/core", dir + "/core." + std::to_string(child)}) {
    std::ifstream in(name, std::ios::binary);
    if (in) core.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(name.c_str());
  }
  rmdir(dir.c_str());
  if (!WIFSIGNALED(status) || !WCOREDUMP(status) || core.empty())
    GTEST_SKIP() << "this system wrote no core file (core_pattern or limits), so there is nothing to scan";
  EXPECT_TRUE(memory_holds(core, control_char, kPatternLength)) << "the scan does not see the ordinary heap";
  EXPECT_FALSE(memory_holds(core, secret_char, kPatternLength));
  // The key holds the first 32 characters of the same text.
  EXPECT_FALSE(memory_holds(core, secret_char, 32));
}

// Growing a text when no memory is left throws and leaves the text as it was:
// the same characters, still terminated for C interfaces. Each case runs in a
// child whose address space is capped just above what it already uses.
TEST(SecretString, AFailedGrowthLeavesTheTextAsItWas) {
#ifdef ZORVIC_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit";
#endif
  using Grow = void (*)(SecretString&, std::string_view);
  const std::pair<const char*, Grow> cases[] = {
      {"append", [](SecretString& s, std::string_view more) { s.append(more); }},
      {"+=", [](SecretString& s, std::string_view more) { s += more; }},
      {"insert", [](SecretString& s, std::string_view more) { s.insert(1, more); }},
      {"resize", [](SecretString& s, std::string_view more) { s.resize(more.size(), 'x'); }},
  };
  for (const auto& [name, grow] : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string more(std::size_t(16) << 20, 'm');  // far more than the cap leaves
      SecretString text("abc");
      std::FILE* statm = std::fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
      std::fclose(statm);
      const rlim_t in_use = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
      const rlimit tight{in_use + (rlim_t(1) << 20), RLIM_INFINITY};
      if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
      try {
        grow(text, more);
        _exit(4);  // the cap did not bite
      } catch (const std::bad_alloc&) {}
      if (text.view() != "abc") _exit(5);
      if (std::strlen(text.c_str()) != 3) _exit(6);
      text.append("d");
      _exit(text.view() == "abcd" && std::strlen(text.c_str()) == 4 ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << name << " (5: characters lost, 6: not terminated, 4: no failure)";
  }
}

// The text appended may be this text itself, also when it has to grow (its
// old block is wiped and released before the copy is made).
TEST(SecretString, AppendsItselfAcrossAGrowth) {
  SecretString s("abcdefghijklmno");  // 15 characters and the NUL: a full block
  s.append(s.view());
  EXPECT_EQ(s.view(), "abcdefghijklmnoabcdefghijklmno");
  s.append(s.view().substr(3, 4));
  EXPECT_EQ(s.view(), "abcdefghijklmnoabcdefghijklmnodefg");
  EXPECT_EQ(std::strlen(s.c_str()), s.size());
}

TEST(SecretString, OffersTheTextBuildersOperations) {
  SecretString s(3, 'a');
  EXPECT_EQ(s.view(), "aaa");
  s.insert(1, "xy");
  EXPECT_EQ(s.view(), "axyaa");
  s.insert(0, "%40");
  EXPECT_EQ(s.view(), "%40axyaa");
  EXPECT_EQ(s.back(), 'a');
  s.pop_back();
  s.resize(4);
  EXPECT_EQ(s.view(), "%40a");
  s.resize(6, '-');
  EXPECT_STREQ(s.c_str(), "%40a--");
  s[0] = '#';
  EXPECT_EQ(s.view(), "#40a--");
  s.assign(2, 'z');
  EXPECT_EQ(s.size(), 2u);
  EXPECT_STREQ(s.c_str(), "zz");
  static_assert(!std::is_convertible_v<const SecretString&, std::string_view>,
                "a plain copy of a secret must be asked for with view()");
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constant_time_equal(std::string_view("abc"), std::string_view("abc")));
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("abd")));
  EXPECT_FALSE(constant_time_equal(std::string_view("abc"), std::string_view("ab")));
  EXPECT_TRUE(constant_time_equal(std::string_view(""), std::string_view("")));
}

TEST(Mutex, AnExceptionUnwindingThroughAGuardPoisonsTheLock) {
  Mutex<int> m(1);
  {
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    *g = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(m.is_poisoned());
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 3);  // the data is still there for callers that use it anyway
}

TEST(Mutex, TryLockNeverWaits) {
  Mutex<int> m(0);
  auto held = m.lock();
  EXPECT_FALSE(m.try_lock().has_value());
}

TEST(Result, CarriesValueOrError) {
  auto half = [](int x) -> Result<int, std::string> {
    if (x % 2) return Err(std::string("odd"));
    return x / 2;
  };
  auto a = half(4);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 2);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "odd");
  Result<void, std::string> done = Ok();
  EXPECT_TRUE(done);
  Result<void, std::string> failed = Err("no");
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
}  // namespace zorvic

// ZORVIC_SANITIZED is defined where this file is compiled under a sanitizer
// (address, thread or memory; GCC and clang each say so their own way). Such a
// build owns the allocator and reserves address space of its own, so tests of
// what memory the program holds or releases leave it out there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVIC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZORVIC_SANITIZED 1
#endif
#endif

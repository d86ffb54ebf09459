#pragma once

// Hands the allocator's free memory back to the system. Under
// AddressSanitizer the program's memory is not the C library's heap, and
// trimming that heap from several threads at once can crash, so nothing is
// trimmed there; the threads that give back the heaps of ended threads
// still run, and free what they took, as everywhere else.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <latch>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TVL_DB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVL_DB_ADDRESS_SANITIZER 1
#endif
#endif

namespace tvl_db::detail {

// Gives back what the heaps of threads that have ended hold free at their
// tops. The allocator gives a thread's heap (any but the main one) its free
// top back only as a block large enough is freed in that heap, and
// `malloc_trim` does not: the small blocks a thread freed last (a build's
// reads, a scan's parsed records) went back together at a trim and stayed
// resident at its heap's top once the thread had ended, some megabytes
// each of a few threads after a first build of a large library. A thread
// that starts takes up the heap of one that ended, if any is free: a few
// started side by side, each freeing such a block, give those tops back.
// One that finds none free makes a heap of its own, which later threads
// take up in turn.
inline void give_back_ended_threads_heaps() {
  constexpr std::size_t kThreads = 8;
  // Large enough for its free to trim the heap (64 KiB), small enough to be
  // taken from the heap and not from pages of its own.
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  std::latch all_took(kThreads);
  std::vector<std::jthread> threads;
  threads.reserve(kThreads);
  for (std::size_t i = 0; i < kThreads; ++i) {
    try {
      threads.emplace_back([&all_took] {
        void* block = std::malloc(kBlock);
        // Not taken away as unused: the free must reach the heap.
        __asm__ volatile("" : : "r"(block) : "memory");
        std::free(block);
        // Each holds its heap until every one has taken one.
        all_took.arrive_and_wait();
      });
    } catch (const std::exception&) {
      // No thread could be had (nor its room): the others go on without it.
      all_took.count_down();
    }
  }
}

inline void trim_heap() {
#ifndef TVL_DB_ADDRESS_SANITIZER
  malloc_trim(0);
#endif
  give_back_ended_threads_heaps();
}

}  // namespace tvl_db::detail

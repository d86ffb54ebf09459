#pragma once

// How many blocks the program's C++ code holds allocated: every `new` and
// `delete` of the process counted, so that a benchmark can tell how many
// allocations a structure keeps, beside the bytes `memory.h` reports (each
// block costs the allocator its own header and rounding, which the bytes
// asked for do not show). Replaces the global allocation functions: include
// it in one source file of a benchmark program only.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_allocations {

inline std::atomic<std::int64_t> live{0};

// The blocks allocated and not yet freed.
inline std::int64_t live_count() { return live.load(std::memory_order_relaxed); }

}  // namespace bench_allocations

// None inlined: the compiler, seeing `malloc` or `free` where `new` or
// `delete` was called, would take the pair for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    bench_allocations::live.fetch_add(1, std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  bench_allocations::live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#pragma once

// Huge pages asked for a large buffer about to be filled, where the system
// gives them on request: each first touch of a fresh page costs a fault and
// the page's clearing, which for a buffer of many megabytes takes longer
// than the bytes written into it.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tvl_models::detail {

inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The whole huge pages of the `size` bytes at `at`, when those are at
// least `least` bytes; none (an empty range) when not; and those asked for,
// only a hint: refused, the buffer has the pages it would have had.
struct HugePages {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
inline HugePages huge_pages_of(const void* at, std::size_t size, std::size_t least) {
  if (size < least) return {};
  const auto from = reinterpret_cast<std::uintptr_t>(at);
  const HugePages pages{(from + kHugePage - 1) & ~(kHugePage - 1), (from + size) & ~(kHugePage - 1)};
  if (pages.end <= pages.begin) return {};
  return pages;
}
inline HugePages ask_huge_pages(void* at, std::size_t size, std::size_t least) {
  const HugePages pages = huge_pages_of(at, size, least);
  if (pages.end > pages.begin) (void)madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_HUGEPAGE);
  return pages;
}

// Asks for no more huge pages there once the buffer is filled: the pages
// it has stay, and a part of it given back later is not filled again by
// the system's joining of pages into huge ones.
inline void stop_huge_pages(const HugePages& pages) {
  if (pages.end > pages.begin) (void)madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_NOHUGEPAGE);
}

}  // namespace tvl_models::detail

// What the heap of a thread that has ended holds free at its top goes back
// to the system at a trim, as the free room within every heap does.

#include "heap_trim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process's resident anonymous memory, in KiB.
long resident_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  return -1;
}

TEST(HeapTrim, GivesBackWhatAThreadThatEndedFreedLastAtItsHeapsTop) {
#ifdef TVL_DB_ADDRESS_SANITIZER
  GTEST_SKIP() << "under AddressSanitizer the program's memory is not the C library's heap";
#endif
  // Some 16 MiB of small blocks, as a scan's parsed records are, freed by
  // the thread that took them before it ends.
  constexpr int kBlocks = 200'000;
  const long before = resident_anon_kib();
  std::thread([] {
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(std::malloc(40 + static_cast<std::size_t>(i % 5) * 20));
    for (void* block : blocks) std::free(block);
  }).join();
  const long left = resident_anon_kib();
  tvl_db::detail::trim_heap();
  const long after = resident_anon_kib();
  EXPECT_LT(after, before + 4 * 1024) << "resident before the thread " << before << " KiB, after it " << left
                                      << " KiB, after the trim " << after << " KiB";
}

}  // namespace

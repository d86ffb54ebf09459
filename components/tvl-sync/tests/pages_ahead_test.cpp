#include "pages_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace tvl_sync {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Waits up to ten seconds for `done`.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The pages of a buffer being filled are made ahead of its bytes, never
// more than their lead past them (a length announced and never sent takes
// no more memory than that), up to its end as the bytes come, and the
// bytes already there stay as they were; a stop is heard while the thread
// waits for the filling.
TEST(PagesAhead, MakesPagesWithinTheirLeadOfTheFillingAndLeavesTheBytes) {
  constexpr std::size_t kSize = 64 * kMiB;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kSize);
  std::memset(buffer.get(), 'a', kMiB);
  PagesAhead pages(buffer.get(), kSize);
  if (pages.ended() && pages.made() == 0) GTEST_SKIP() << "the system makes no pages on request here";
  ASSERT_TRUE(eventually([&] { return pages.made() + PagesAhead::kStep > PagesAhead::kLead; }));
  // Given the time to run further, it does not.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(pages.made(), PagesAhead::kLead + PagesAhead::kStep);
  EXPECT_FALSE(pages.ended());

  pages.filled(40 * kMiB);
  ASSERT_TRUE(eventually([&] { return pages.made() + PagesAhead::kStep > 40 * kMiB + PagesAhead::kLead; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(pages.made(), 40 * kMiB + PagesAhead::kLead + PagesAhead::kStep);

  pages.filled(kSize);
  ASSERT_TRUE(eventually([&] { return pages.ended(); }));
  EXPECT_GT(pages.made() + PagesAhead::kStep, kSize - PagesAhead::kStep);
  EXPECT_LE(pages.made(), kSize);
  EXPECT_EQ(std::string_view(buffer.get(), kMiB), std::string(kMiB, 'a'));

  const auto other = std::make_unique_for_overwrite<char[]>(kSize);
  PagesAhead stopped(other.get(), kSize);
  ASSERT_TRUE(eventually([&] { return stopped.made() + PagesAhead::kStep > PagesAhead::kLead; }));
  stopped.stop();
  EXPECT_TRUE(stopped.ended());
  EXPECT_LE(stopped.made(), PagesAhead::kLead + PagesAhead::kStep);
}

}  // namespace
}  // namespace tvl_sync

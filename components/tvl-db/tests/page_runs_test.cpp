#include "page_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace tvl_db {
namespace {

constexpr std::uintptr_t kRunPage = 4096;

// The runs as a sort of every range's pages joins them.
std::vector<AddressRange> runs_of_a_sort(std::vector<AddressRange> ranges) {
  std::vector<AddressRange> pages;
  for (const auto& [first, last] : ranges) {
    if (last > first) pages.emplace_back(first / kRunPage * kRunPage, (last + kRunPage - 1) / kRunPage * kRunPage);
  }
  std::ranges::sort(pages);
  std::vector<AddressRange> runs;
  for (const auto& run : pages) {
    if (!runs.empty() && run.first <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, run.second);
    } else {
      runs.push_back(run);
    }
  }
  return runs;
}

constexpr std::uintptr_t kRunBase = std::uintptr_t{0x7f00'0000'0000};

TEST(PageRuns, EachRangeGivesTheWholePagesItLiesOnJoinedWhereTheyMeet) {
  struct Case {
    const char* name;
    std::vector<AddressRange> ranges;
    std::vector<AddressRange> runs;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"an empty range", {{kRunBase + 10, kRunBase + 10}}, {}},
      {"one byte", {{kRunBase + 10, kRunBase + 11}}, {{kRunBase, kRunBase + kRunPage}}},
      {"a page exactly", {{kRunBase, kRunBase + kRunPage}}, {{kRunBase, kRunBase + kRunPage}}},
      {"the last byte of a page", {{kRunBase + kRunPage - 1, kRunBase + kRunPage}}, {{kRunBase, kRunBase + kRunPage}}},
      {"across a page's end", {{kRunBase + kRunPage - 1, kRunBase + kRunPage + 1}}, {{kRunBase, kRunBase + 2 * kRunPage}}},
      {"two on one page", {{kRunBase + 1, kRunBase + 2}, {kRunBase + 100, kRunBase + 200}}, {{kRunBase, kRunBase + kRunPage}}},
      {"on neighbouring pages, out of order",
       {{kRunBase + kRunPage + 5, kRunBase + kRunPage + 6}, {kRunBase + 5, kRunBase + 6}},
       {{kRunBase, kRunBase + 2 * kRunPage}}},
      {"a page between", {{kRunBase, kRunBase + 1}, {kRunBase + 2 * kRunPage, kRunBase + 2 * kRunPage + 1}},
       {{kRunBase, kRunBase + kRunPage}, {kRunBase + 2 * kRunPage, kRunBase + 3 * kRunPage}}},
      {"one inside another", {{kRunBase, kRunBase + 5 * kRunPage}, {kRunBase + 2 * kRunPage, kRunBase + 2 * kRunPage + 9}},
       {{kRunBase, kRunBase + 5 * kRunPage}}},
      {"at the 64th page and after it",
       {{kRunBase + 63 * kRunPage, kRunBase + 64 * kRunPage + 1}, {kRunBase + 130 * kRunPage, kRunBase + 130 * kRunPage + 1}},
       {{kRunBase + 63 * kRunPage, kRunBase + 65 * kRunPage}, {kRunBase + 130 * kRunPage, kRunBase + 131 * kRunPage}}},
      {"far apart", {{kRunBase + (std::uintptr_t{1} << 40), kRunBase + (std::uintptr_t{1} << 40) + 1}, {kRunBase, kRunBase + 1}},
       {{kRunBase, kRunBase + kRunPage}, {kRunBase + (std::uintptr_t{1} << 40), kRunBase + (std::uintptr_t{1} << 40) + kRunPage}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined_page_runs(c.ranges, kRunPage), c.runs);
    EXPECT_EQ(runs_of_a_sort(c.ranges), c.runs);
  }
}

// Records of every size, many on one page, some across several, some
// pages left out, and a few far from the rest: the runs are what a sort of
// them all joins.
TEST(PageRuns, RandomRecordsGiveWhatASortOfThemJoins) {
  std::mt19937_64 rng(94);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<AddressRange> ranges;
    const int count = static_cast<int>(rng() % 3000);
    const std::uintptr_t spread = (rng() % 2 == 0 ? 64 : 4096) * kRunPage;
    for (int i = 0; i < count; ++i) {
      const std::uintptr_t first = kRunBase + rng() % spread;
      const std::uintptr_t size = rng() % 4 == 0 ? rng() % (3 * kRunPage) : rng() % 300;
      ranges.emplace_back(first, first + size);
    }
    if (round % 10 == 0) ranges.emplace_back(kRunBase + (std::uintptr_t{1} << 36), kRunBase + (std::uintptr_t{1} << 36) + 1);
    EXPECT_EQ(joined_page_runs(ranges, kRunPage), runs_of_a_sort(ranges));
  }
}

}  // namespace
}  // namespace tvl_db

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

// A text's blocks stop at its map's ends, wherever the map starts and ends.
TEST(PageRuns, ATextsBlocksStayWithinItsMap) {
  constexpr std::uintptr_t kBlock = 16 * kRunPage;
  const AddressRange on_edges = {kRunBase, kRunBase + 64 * kBlock};
  const AddressRange off_edges = {kRunBase + 5 * kRunPage, kRunBase + 64 * kBlock - 3 * kRunPage};
  struct Case {
    const char* name;
    AddressRange map;
    AddressRange text;
    AddressRange blocks;
  };
  const std::uintptr_t mid = kRunBase + 8 * kBlock;
  const std::vector<Case> cases = {
      {"inside a block", on_edges, {mid + 10, mid + 20}, {mid, mid + kBlock}},
      {"across a block's end", on_edges, {mid + kBlock - 1, mid + kBlock + 1}, {mid, mid + 2 * kBlock}},
      {"a block exactly", on_edges, {mid, mid + kBlock}, {mid, mid + kBlock}},
      {"the first page of a map on a block's edge", on_edges, {on_edges.first, on_edges.first + 1},
       {on_edges.first, on_edges.first + kBlock}},
      {"the first page of a map off a block's edge", off_edges, {off_edges.first, off_edges.first + 1},
       {off_edges.first, kRunBase + kBlock}},
      {"the last page of a map off a block's edge", off_edges, {off_edges.second - 1, off_edges.second},
       {off_edges.second - 13 * kRunPage, off_edges.second}},
      {"the whole of a map off a block's edge", off_edges, off_edges, off_edges},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(blocks_within_map(c.text, kBlock, c.map), c.blocks);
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

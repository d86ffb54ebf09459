#include "page_runs.h"

#include <algorithm>
#include <bit>

namespace tvl_db {
namespace {

// Pages a bit each are worth marking while they are no more than this many
// times the ranges: a first build gives back some 300,000 texts spread over
// a few hundred MiB of the map, whose sort was most of the give-back's time,
// where marking their pages and reading the marks back is one pass each.
constexpr std::uintptr_t kMostMarkedPagesPerRange = 64;

std::vector<AddressRange> page_runs_by_sorting(std::vector<AddressRange> pages) {
  std::ranges::sort(pages);
  std::vector<AddressRange> runs;
  for (const AddressRange& run : pages) {
    if (!runs.empty() && run.first <= runs.back().second) {
      runs.back().second = std::max(runs.back().second, run.second);
    } else {
      runs.push_back(run);
    }
  }
  return runs;
}

}  // namespace

std::vector<AddressRange> joined_page_runs(std::span<const AddressRange> ranges, std::uintptr_t page) {
  // Each range as the pages it lies on, numbered.
  std::vector<AddressRange> pages;
  pages.reserve(ranges.size());
  std::uintptr_t lowest = UINTPTR_MAX;
  std::uintptr_t highest = 0;
  for (const auto& [first, last] : ranges) {
    if (last <= first) continue;
    pages.emplace_back(first / page, (last - 1) / page + 1);
    lowest = std::min(lowest, pages.back().first);
    highest = std::max(highest, pages.back().second);
  }
  if (pages.empty()) return {};
  const std::uintptr_t span = highest - lowest;
  if (span / kMostMarkedPagesPerRange > pages.size()) {
    auto runs = page_runs_by_sorting(std::move(pages));
    for (auto& [first, last] : runs) first *= page, last *= page;
    return runs;
  }
  std::vector<std::uint64_t> marked((span + 63) / 64, 0);
  for (const auto& [first, last] : pages) {
    for (std::uintptr_t p = first - lowest; p < last - lowest; ++p) marked[p / 64] |= std::uint64_t{1} << (p % 64);
  }
  std::vector<AddressRange> runs;
  std::uintptr_t at = 0;
  const auto bit = [&](std::uintptr_t p) { return (marked[p / 64] >> (p % 64)) & 1U; };
  while (at < span) {
    // The next marked page, a word of none at a time.
    if (marked[at / 64] >> (at % 64) == 0) {
      at = (at / 64 + 1) * 64;
      continue;
    }
    at += static_cast<std::uintptr_t>(std::countr_zero(marked[at / 64] >> (at % 64)));
    const std::uintptr_t start = at;
    while (at < span && bit(at) != 0) ++at;
    runs.emplace_back((lowest + start) * page, (lowest + at) * page);
  }
  return runs;
}

AddressRange blocks_within_map(AddressRange text, std::uintptr_t block, AddressRange map) {
  return {std::max(map.first, text.first & ~(block - 1)), std::min(map.second, (text.second + block - 1) & ~(block - 1))};
}

}  // namespace tvl_db

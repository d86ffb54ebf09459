#pragma once

// The pages a set of byte ranges in memory lie on, as the runs of whole
// pages a give-back to the system hands over in one call each.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tvl_db {

using AddressRange = std::pair<std::uintptr_t, std::uintptr_t>;  // [first, second)

// The whole pages of `page` bytes (a power of two) that `ranges` lie on, in
// address order, joined where they meet or overlap; an empty range lies on
// none. The ranges may come in any order.
std::vector<AddressRange> joined_page_runs(std::span<const AddressRange> ranges, std::uintptr_t page);

// The blocks of `block` bytes (a power of two) that `text` lies on, cut to
// `map`, the map it lies in: a map need not start or end on a block's edge.
AddressRange blocks_within_map(AddressRange text, std::uintptr_t block, AddressRange map);

}  // namespace tvl_db

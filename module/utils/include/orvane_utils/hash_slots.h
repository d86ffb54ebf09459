#pragma once

// The slot arithmetic of an open-addressing table whose slot count is no
// power of two: a table sized to its keys rather than rounded up to one can
// be half the memory, and a hash is then scaled to the table by a multiply
// and a shift (a few cycles where a division costs tens), which gives each
// slot an even share of the hashes when the hash's bits are evenly spread.

#include <cstddef>
#include <cstdint>

namespace orvane_utils {

// The slot among `slots` (at most 2^32) where the probe of a key whose hash
// is `hash` begins: the hash read as a fraction of 2^32, times the slots.
constexpr std::size_t home_slot(std::uint32_t hash, std::size_t slots) {
  return static_cast<std::size_t>((std::uint64_t{hash} * slots) >> 32);
}

// The slot after `at` in a linear probe among `slots`: the first one after
// the last.
constexpr std::size_t next_slot(std::size_t at, std::size_t slots) { return at + 1 == slots ? 0 : at + 1; }

}  // namespace orvane_utils

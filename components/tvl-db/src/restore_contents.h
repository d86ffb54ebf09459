#pragma once

// The clipboard contents a restore reads, each named by its digest in the
// history's entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvl_db {

// A content's entry while a restore reads: the bits of its digest, and
// the place of the item it names.
struct NamedContent {
  std::uint64_t bits = 0;
  std::uint32_t item = 0;
};

// The bits of a content's digest as the history's entries write it:
// exactly 16 lower-case hex digits, of which the order is the text's; none
// for any other text.
std::optional<std::uint64_t> digest_bits(std::string_view text);
std::string digest_text(std::uint64_t bits);
std::string prefixed(std::string_view prefix, std::string_view rest);

}  // namespace tvl_db

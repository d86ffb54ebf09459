// The member loop every reader can run through its one-step calls.

#include <utility>

#include "member_table.h"

namespace tvl_models::json {

Result<void> Reader::read_members(const MemberTable& table, void* record, bool* seen,
                                  std::size_t& seen_count) {
  std::size_t expected = 0;
  for (;;) {
    auto key = next_key_as_written();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    std::size_t index = table.find(**key, expected);
    if (index == table.fields) {
      // A key with escapes matches no name as written.
      auto decoded = decode_key(**key);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      if (decoded->data() != (*key)->data()) index = table.find(*decoded, table.fields);
    }
    if (index == table.fields) {
      if (auto skipped = skip(); !skipped) return skipped;
      continue;
    }
    if (seen[index]) return std::unexpected(duplicate_field(table.names[index]));
    seen[index] = true;
    ++seen_count;
    expected = index + 1;
    if (auto read = table.readers[index](*this, record); !read) return read;
  }
}

}  // namespace tvl_models::json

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
    auto found = unescaped_field(*this, table, **key, table.find(**key, expected));
    if (!found) return std::unexpected(std::move(found.error()));
    const std::size_t index = *found;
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

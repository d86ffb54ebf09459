#pragma once

// The stored texts of the whole library (groups, snippets and files, shared
// copies included), read with one prefix scan per family. A walk over it
// costs a hash lookup per record instead of a store read, which keeps the
// full walks (trigger rebuild, search) fast at tens of thousands of records.
// Offers `get` like `Database`, so the walks run on either.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tvl_db/database.h"

namespace tvl_db {

class LibrarySnapshot {
 public:
  static DbResult<LibrarySnapshot> load(const Database& db);

  DbResult<std::optional<std::string_view>> get(std::string_view key) const {
    if (auto it = texts_.find(key); it != texts_.end()) return std::optional<std::string_view>(it->second);
    return std::optional<std::string_view>{};
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

}  // namespace tvl_db

#pragma once

// The writes of one change of the library, staged in memory: reads through
// it see the change's own writes first, and `commit` applies them all as one
// atomic batch, so a crash or a failed step never leaves half of a change.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/database.h"

namespace tvl_db {

class PendingWrites {
 public:
  explicit PendingWrites(Database& db) : db_(db) {}

  Database& db() { return db_; }
  const Database& db() const { return db_; }

  // The value under `key` as this change leaves it.
  DbResult<std::optional<std::string>> get(std::string_view key) const;
  // Every key under `prefix` as this change leaves them, in byte order.
  DbResult<std::vector<std::string>> keys_with_prefix(std::string_view prefix) const;

  void put(std::string_view key, std::string value);
  void remove(std::string_view key);
  bool empty() const { return staged_.empty(); }

  // Applies the staged writes together; nothing of them on failure. Not
  // flushed.
  DbResult<void> commit();

 private:
  Database& db_;
  std::map<std::string, std::optional<std::string>, std::less<>> staged_;
};

}  // namespace tvl_db

#pragma once

// The writes of one change of the library, staged in memory: reads through
// it see the change's own writes first, and `commit` applies them all as one
// atomic batch, so a crash or a failed step never leaves half of a change.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

// A library record as staged, beside the text it is stored as.
using StagedRecord = std::variant<std::monostate, std::shared_ptr<const Group>, std::shared_ptr<const Snippet>,
                                  std::shared_ptr<const File>>;

class PendingWrites {
 public:
  explicit PendingWrites(Database& db) : db_(db) {}

  Database& db() { return db_; }
  const Database& db() const { return db_; }

  // The value under `key` as this change leaves it.
  DbResult<std::optional<std::string>> get(std::string_view key) const;
  // Every key under `prefix` as this change leaves them, byte for byte as
  // stored (never repaired to UTF-8), in byte order.
  DbResult<std::vector<std::string>> keys_with_prefix(std::string_view prefix) const;

  // `record`, when given, is what `value` is the text of.
  void put(std::string_view key, std::string value, StagedRecord record = {});
  // A clipboard record with its order table's entry, made from the item
  // `value` was made of (none when the record has none).
  void put_with_entry(std::string_view key, std::string value, std::optional<std::string> entry);
  void remove(std::string_view key);
  bool empty() const { return staged_.empty(); }

  // Applies the staged writes together; nothing of them on failure. Not
  // flushed.
  DbResult<void> commit();

  // Keeps the writes a commit applied, for `take_committed`, instead of
  // freeing them: a change that hands its records on needs their texts.
  // The library cache is then not told of them: the change tells it.
  void keep_committed() { keep_committed_ = true; }
  // The writes of the last commit, in key order, each with the record put
  // with it, when kept; a write put without a record keeps no value.
  struct Committed {
    std::vector<KeyWrite> writes;
    std::vector<StagedRecord> records;
  };
  Committed take_committed() { return std::move(committed_); }

 private:
  struct Staged {
    std::optional<std::string> value;
    StagedRecord record;
    std::optional<std::string> entry;
  };

  void stage(std::string_view key, Staged staged);

  Database& db_;
  std::map<std::string, Staged, std::less<>> staged_;
  bool keep_committed_ = false;
  Committed committed_;
};

}  // namespace tvl_db

#include "library_snapshot.h"

#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

DbResult<LibrarySnapshot> LibrarySnapshot::load(const Database& db) {
  LibrarySnapshot snapshot;
  for (const std::string_view prefix :
       {tvl_models::kRootGroupKeyPrefix, tvl_models::kGroupKeyPrefix, tvl_models::kSnippetKeyPrefix,
        tvl_models::kFileKeyPrefix, tvl_models::kSharedGroupKeyPrefix,
        tvl_models::kSharedSnippetKeyPrefix, tvl_models::kSharedFileKeyPrefix}) {
    auto pairs = db.scan_prefix(prefix);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    snapshot.texts_.reserve(snapshot.texts_.size() + pairs->size());
    for (auto& [key, text] : *pairs) snapshot.texts_.emplace(std::move(key), std::move(text));
  }
  return snapshot;
}

}  // namespace tvl_db

#pragma once

// Typed reads and staged writes of the stored records. Stored text reaches
// the strict readers already made valid UTF-8 by `Database::get`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pending_writes.h"
#include "tvl_db/database.h"

namespace tvl_db {

// The record under `key` of `source` (a `Database` or `PendingWrites`);
// none when absent, Serialization when it does not read as a `T`.
template <class T, class Source>
DbResult<std::optional<T>> read_record(const Source& source, std::string_view key) {
  if constexpr (requires { source.template record<T>(key); }) {
    return source.template record<T>(key);  // parsed once and kept
  }
  auto text = source.get(key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>{};
  auto record = T::from_json(**text);
  if (!record) return std::unexpected(DbError::serialization(record.error().text()));
  return std::optional<T>{std::move(*record)};
}

// Every record under `prefix` in key order; the first that does not read
// fails the listing, so a caller never takes a partial list for the whole.
template <class T>
DbResult<std::vector<T>> list_records(const Database& db, std::string_view prefix) {
  auto pairs = db.scan_prefix(prefix);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  std::vector<T> records;
  records.reserve(pairs->size());
  for (const auto& [key, text] : *pairs) {
    auto record = T::from_json(text);
    if (!record) return std::unexpected(DbError::serialization(record.error().text()));
    records.push_back(std::move(*record));
  }
  return records;
}

template <class T>
void stage_record(PendingWrites& w, std::string_view key, const T& record) {
  w.put(key, record.serialize());
}

}  // namespace tvl_db

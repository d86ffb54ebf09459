#pragma once

// Reading a backup document: its keys, the parse, and its record lists read
// whole before anything is stored, so that a document that cannot be
// applied changes nothing.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "key_space.h"
#include "orvane_utils/log.h"
#include "tvl_db/database.h"
#include "tvl_models/json/io.h"

namespace tvl_db {

namespace backup_keys {
inline constexpr const char* kVersion = "version";
inline constexpr const char* kVersion30 = "3.0";
inline constexpr const char* kTimestamp = "timestamp";
inline constexpr const char* kAccountType = "account_type";
inline constexpr const char* kConfig = "config";
inline constexpr const char* kRootGroup = "root_group";
inline constexpr const char* kGroups = "groups";
inline constexpr const char* kSnippets = "snippets";
inline constexpr const char* kFiles = "files";
inline constexpr const char* kClipboardItems = "clipboardItems";
inline constexpr const char* kClipboardConfig = "clipboardConfig";
}  // namespace backup_keys

// A document is whatever file the user picks, so it is read under the
// strict reader's rules, its nesting limit included.
inline DbResult<nlohmann::json> parse_document(std::string_view text) {
  // A leading byte-order mark, which some editors add, has always been let through.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto tree = tvl_models::json::parse_tree(text);
  if (!tree) return std::unexpected(DbError::serialization(tree.error().text()));
  return std::move(*tree);
}

// The member `key` of an object, or null.
inline const nlohmann::json& member(const nlohmann::json& doc, const char* key) {
  static const nlohmann::json null_value;
  if (!doc.is_object()) return null_value;
  auto it = doc.find(key);
  return it == doc.end() ? null_value : *it;
}

// The elements of the array `key` read as records; a missing key or one
// that is not an array is an empty list. The first element that does not
// read fails the whole list.
template <class T>
DbResult<std::vector<T>> read_record_list(const nlohmann::json& doc, const char* key) {
  std::vector<T> records;
  const auto& list = member(doc, key);
  if (!list.is_array()) return records;
  records.reserve(list.size());
  for (const auto& element : list) {
    auto record = T::from_value(element);
    if (!record) return std::unexpected(DbError::serialization(record.error().text()));
    records.push_back(std::move(*record));
  }
  return records;
}

// The readable entries of the document's "clipboardItems"; an entry that
// does not read is logged with `failure` and left out.
inline std::vector<ClipboardItem> read_clipboard_items(const nlohmann::json& doc,
                                                       std::string_view failure) {
  std::vector<ClipboardItem> items;
  const auto& list = member(doc, backup_keys::kClipboardItems);
  if (!list.is_array()) return items;
  for (const auto& element : list) {
    auto item = ClipboardItem::from_value(element);
    if (!item) {
      orvane_utils::log::error("tvl_db::backup", "[Backup] {}: {}", failure, item.error().text());
      continue;
    }
    items.push_back(std::move(*item));
  }
  return items;
}

// A record from a document may only be stored under a key of its own kind:
// anything else could overwrite the settings or other state.
inline DbError misfit_key(std::string_view source, std::string_view kind, std::string_view key) {
  return DbError::invalid_operation(std::string(source) + " " + std::string(kind) +
                                    " key does not fit its kind: " + std::string(key));
}

// Checks the keys of records that are stored under their own key: groups
// (root keys and shared keys are skipped by the callers), snippets, files.
inline DbResult<void> check_record_keys(std::string_view source, const std::vector<Group>& groups,
                                        const std::vector<Snippet>& snippets,
                                        const std::vector<File>& files) {
  for (const auto& g : groups) {
    if (keys::is_root_group(g.key) || Database::is_shared_key(g.key)) continue;
    if (!keys::is_group(g.key)) return std::unexpected(misfit_key(source, "group", g.key));
  }
  for (const auto& s : snippets) {
    if (Database::is_shared_key(s.key)) continue;
    if (!keys::is_snippet(s.key)) return std::unexpected(misfit_key(source, "snippet", s.key));
  }
  for (const auto& f : files) {
    if (Database::is_shared_key(f.key)) continue;
    if (!keys::is_file(f.key)) return std::unexpected(misfit_key(source, "file", f.key));
  }
  return {};
}

}  // namespace tvl_db

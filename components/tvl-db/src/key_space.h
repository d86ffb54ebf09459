#pragma once

// The key families of the library, told apart by their exact leading bytes.

#include <string>
#include <string_view>

#include "tvl_models/file.h"
#include "tvl_models/file_version.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db::keys {

inline bool is_root_group(std::string_view key) {
  return key.starts_with(tvl_models::kRootGroupKeyPrefix);
}
inline bool is_group(std::string_view key) { return key.starts_with(tvl_models::kGroupKeyPrefix); }
inline bool is_shared_group(std::string_view key) {
  return key.starts_with(tvl_models::kSharedGroupKeyPrefix);
}
inline bool is_snippet(std::string_view key) {
  return key.starts_with(tvl_models::kSnippetKeyPrefix);
}
inline bool is_shared_snippet(std::string_view key) {
  return key.starts_with(tvl_models::kSharedSnippetKeyPrefix);
}
inline bool is_file(std::string_view key) { return key.starts_with(tvl_models::kFileKeyPrefix); }
inline bool is_shared_file(std::string_view key) {
  return key.starts_with(tvl_models::kSharedFileKeyPrefix);
}

// A key that may name a snippet's file. A snippet's file list can come
// from a backup document or the cloud and name anything; only keys that
// pass this are ever removed or rewritten as its files.
inline bool is_any_file(std::string_view key) { return is_file(key) || is_shared_file(key); }

// The root group of an account.
inline std::string root_group(std::string_view user_id) {
  return std::string(tvl_models::kRootGroupKeyPrefix) + std::string(user_id);
}

}  // namespace tvl_db::keys

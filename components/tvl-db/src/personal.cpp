// Bookkeeping of the personal cloud sync kept beside the library.

#include <nlohmann/json.hpp>

#include "key_space.h"
#include "pending_writes.h"

namespace tvl_db {
namespace {

constexpr std::string_view kGroupStatePrefix = "tvlcloud_group_state:";

// The state of a deleted group that the sync has still to report: its key
// and nothing else.
std::string deletion_marker(std::string_view group_key) {
  nlohmann::ordered_json marker;
  marker["groupId"] = group_key;
  marker["checksum"] = "";
  marker["title"] = "";
  marker["parentId"] = nullptr;
  marker["prefix"] = "";
  marker["sort"] = 0;
  marker["hasSnapshot"] = false;
  return marker.dump();
}

}  // namespace

DbResult<void> Database::stage_group_tombstone(PendingWrites& w, std::string_view group_key) {
  // Only personal groups are synced: not roots, not shared copies.
  if (!keys::is_group(group_key)) return {};
  const std::string state_key = std::string(kGroupStatePrefix) + std::string(group_key);
  auto state = w.get(state_key);
  if (!state) return std::unexpected(std::move(state.error()));
  // A group that was synced keeps its state: it already marks the deletion.
  if (*state) return {};
  w.put(state_key, deletion_marker(group_key));
  return {};
}

DbResult<void> Database::mark_personal_group_tombstone(std::string_view group_key) {
  std::lock_guard lock(library_mutex_);
  PendingWrites w(*this);
  if (auto done = stage_group_tombstone(w, group_key); !done) return done;
  return w.commit();
}

}  // namespace tvl_db

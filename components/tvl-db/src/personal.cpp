// Bookkeeping of the personal cloud sync kept beside the library.

#include "key_space.h"
#include "records.h"
#include "tvl_models/cloud_state.h"

namespace tvl_db {
namespace {

constexpr std::string_view kGroupStatePrefix = "tvlcloud_group_state:";

}  // namespace

DbResult<void> Database::stage_group_tombstone(PendingWrites& w, std::string_view group_key) {
  // Only personal groups are synced: not roots, not shared copies.
  if (!keys::is_group(group_key)) return {};
  const std::string state_key = std::string(kGroupStatePrefix) + std::string(group_key);
  auto state = read_record<tvl_models::PersonalGroupState>(w, state_key);
  if (!state) return std::unexpected(std::move(state.error()));
  // A group that was synced keeps its state: it already marks the deletion.
  if (*state) return {};
  // The deletion still to be reported: the key and nothing else.
  tvl_models::PersonalGroupState marker;
  marker.group_id = std::string(group_key);
  stage_record(w, state_key, marker);
  return {};
}

DbResult<void> Database::mark_personal_group_tombstone(std::string_view group_key) {
  std::lock_guard lock(library_mutex_);
  PendingWrites w(*this);
  if (auto done = stage_group_tombstone(w, group_key); !done) return done;
  return w.commit();
}

}  // namespace tvl_db

// Bookkeeping of the personal cloud sync kept beside the library: one state
// record per snippet, group and parent order, stored as the sync gives it.

#include "database_state.h"
#include "database_steps.h"
#include "key_space.h"
#include "records.h"
#include "tvl_models/cloud_state.h"

namespace tvl_db {
namespace {

using tvl_models::kPersonalGistStateKeyPrefix;
using tvl_models::kPersonalGroupStateKeyPrefix;
using tvl_models::kPersonalOrderStateKeyPrefix;

std::string key_of(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

}  // namespace

DbResult<std::optional<PersonalGistState>> PersonalSync::get_personal_gist_state(
    std::string_view snippet_id) const {
  return read_record<PersonalGistState>(whole(this),
                                        key_of(kPersonalGistStateKeyPrefix, snippet_id));
}

DbResult<void> PersonalSync::put_personal_gist_state(const PersonalGistState& state) {
  return whole(this).put(key_of(kPersonalGistStateKeyPrefix, state.snippet_id), state.serialize());
}

DbResult<std::vector<PersonalGistState>> PersonalSync::list_personal_gist_states() const {
  return list_records<PersonalGistState>(whole(this), kPersonalGistStateKeyPrefix);
}

DbResult<void> PersonalSync::delete_personal_gist_state(std::string_view snippet_id) {
  return whole(this).remove_key(key_of(kPersonalGistStateKeyPrefix, snippet_id));
}

DbResult<std::optional<PersonalGroupState>> PersonalSync::get_personal_group_state(
    std::string_view group_id) const {
  return read_record<PersonalGroupState>(whole(this),
                                         key_of(kPersonalGroupStateKeyPrefix, group_id));
}

DbResult<void> PersonalSync::put_personal_group_state(const PersonalGroupState& state) {
  return whole(this).put(key_of(kPersonalGroupStateKeyPrefix, state.group_id), state.serialize());
}

DbResult<std::vector<PersonalGroupState>> PersonalSync::list_personal_group_states() const {
  return list_records<PersonalGroupState>(whole(this), kPersonalGroupStateKeyPrefix);
}

DbResult<void> PersonalSync::delete_personal_group_state(std::string_view group_id) {
  return whole(this).remove_key(key_of(kPersonalGroupStateKeyPrefix, group_id));
}

DbResult<std::optional<PersonalParentOrderState>> PersonalSync::get_personal_order_state(
    std::string_view parent_key) const {
  return read_record<PersonalParentOrderState>(whole(this),
                                               key_of(kPersonalOrderStateKeyPrefix, parent_key));
}

DbResult<void> PersonalSync::put_personal_order_state(const PersonalParentOrderState& state) {
  return whole(this).put(key_of(kPersonalOrderStateKeyPrefix, state.parent_key), state.serialize());
}

DbResult<std::vector<PersonalParentOrderState>> PersonalSync::list_personal_order_states() const {
  return list_records<PersonalParentOrderState>(whole(this), kPersonalOrderStateKeyPrefix);
}

DbResult<void> PersonalSync::delete_personal_order_state(std::string_view parent_key) {
  return whole(this).remove_key(key_of(kPersonalOrderStateKeyPrefix, parent_key));
}

DbResult<void> stage_group_tombstone(PendingWrites& w, std::string_view group_key) {
  // Only personal groups are synced: not roots, not shared copies.
  if (!keys::is_group(group_key)) return {};
  const std::string state_key = key_of(kPersonalGroupStateKeyPrefix, group_key);
  auto state = read_record<PersonalGroupState>(w, state_key);
  if (!state) return std::unexpected(std::move(state.error()));
  // A group that was synced keeps its state: it already marks the deletion.
  if (*state) return {};
  // The deletion still to be reported: the key and nothing else.
  PersonalGroupState marker;
  marker.group_id = std::string(group_key);
  stage_record(w, state_key, marker);
  return {};
}

DbResult<void> PersonalSync::mark_personal_group_tombstone(std::string_view group_key) {
  std::lock_guard lock(db_state(this).library_mutex);
  PendingWrites w(whole(this));
  if (auto done = stage_group_tombstone(w, group_key); !done) return done;
  return w.commit();
}

}  // namespace tvl_db

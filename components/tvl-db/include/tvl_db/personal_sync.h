#pragma once

// The personal cloud sync's state and its changes of the tree, one of the
// concerns the `Database` handle is made of (tvl_db/database.h): the handle
// derives from it, so these operations are called on the handle. Every
// operation may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

using tvl_models::File;
using tvl_models::Group;
using tvl_models::PersonalGistState;
using tvl_models::PersonalGroupState;
using tvl_models::PersonalParentOrderState;
using tvl_models::Snippet;

// A parent group with the ordered keys of its child groups, as the personal
// cloud sync pushes it.
struct ParentOrderPayload {
  std::string parent_key;
  std::vector<std::string> child_keys;
  bool operator==(const ParentOrderPayload&) const = default;
};

// The bookkeeping of the personal cloud sync, stored unchanged under
// "tvlcloud_gist_state:", "tvlcloud_group_state:" and
// "tvlcloud_order_state:" + the record's own id. Not flushed. Listings
// fail as a whole on a value that does not read. Errors: Store,
// Serialization.
class PersonalSync {
 public:
  // --- sync state (personal.cpp) ----------------------------------------------
  DbResult<std::optional<PersonalGistState>> get_personal_gist_state(
      std::string_view snippet_id) const;
  DbResult<void> put_personal_gist_state(const PersonalGistState& state);
  DbResult<std::vector<PersonalGistState>> list_personal_gist_states() const;
  DbResult<void> delete_personal_gist_state(std::string_view snippet_id);
  DbResult<std::optional<PersonalGroupState>> get_personal_group_state(
      std::string_view group_id) const;
  DbResult<void> put_personal_group_state(const PersonalGroupState& state);
  DbResult<std::vector<PersonalGroupState>> list_personal_group_states() const;
  DbResult<void> delete_personal_group_state(std::string_view group_id);
  DbResult<std::optional<PersonalParentOrderState>> get_personal_order_state(
      std::string_view parent_key) const;
  DbResult<void> put_personal_order_state(const PersonalParentOrderState& state);
  DbResult<std::vector<PersonalParentOrderState>> list_personal_order_states() const;
  DbResult<void> delete_personal_order_state(std::string_view parent_key);
  // Leaves a deletion marker for a personal group that has no sync state
  // yet; other keys and groups with a state are left alone. Not flushed.
  DbResult<void> mark_personal_group_tombstone(std::string_view group_key);

  // --- applying cloud data to the tree (personal_groups.cpp) --------------------
  // These run under the library lock, not flushed, no trigger rebuild (the
  // sync run does both), and never touch the shared namespace. A rewritten
  // children list holds child groups first, other keys next, snippets last.

  // The local parent of a cloud parent id: a "group_id_" key as given, else
  // the current root key (empty without a root). Never fails.
  std::string resolve_personal_parent_id(const std::optional<std::string>& cloud_parent_id) const;
  // Creates or updates a personal group from cloud metadata; a move into
  // its own subtree is not made. True when anything was written.
  DbResult<bool> upsert_personal_group_meta(std::string_view group_key, std::string_view title,
                                            const std::optional<std::string>& cloud_parent_id,
                                            const std::optional<std::string>& prefix,
                                            std::optional<std::int32_t> position);
  // Puts the parent's child groups in the cloud's order (groups the cloud
  // names that belong elsewhere leave this parent). True when rewritten.
  DbResult<bool> apply_personal_parent_order(const std::optional<std::string>& cloud_parent_id,
                                             const std::vector<std::string>& child_ids);
  // The number of personal child groups before `group` in its parent; 0
  // when unknown. Never fails.
  std::uint64_t personal_group_sibling_sort(const Group& group) const;
  // Lists each group in its parent when the parent does not; true when any
  // parent was rewritten.
  DbResult<bool> relink_personal_group_parents(const std::vector<std::string>& group_keys);
  // The child-group orders to push: the root's first, then each group's;
  // an empty order only for a parent with a stored order state.
  DbResult<std::vector<ParentOrderPayload>> personal_parent_order_payloads() const;

  // --- (personal_snippets.cpp) ----------------------------------------------------
  // Stores the cloud's snippet and files (files of a blank content dropped, local scope,
  // hot key and voice aliases kept where the cloud leaves them empty, stale
  // files removed) as in step with no gist link, and lists it in its group
  // (the root when the group is missing). Keys must fit their kind
  // (InvalidOperation "Cloud <kind> key does not fit its kind: <key>",
  // nothing written). Not flushed.
  // A file key must also be unique and name no other snippet's file
  // (InvalidOperation "Cloud file key given twice: <key>", "Cloud file key
  // belongs to another snippet: <key>"; nothing written).
  DbResult<void> upsert_personal_snippet_from_cloud(const Snippet& snippet,
                                                    const std::vector<File>& files);
  // The same, and `state` (which must name the snippet) stored in the same
  // batch: on any failure, the disk's included, neither is written, so the
  // snippet and its state stay as they were. Not flushed.
  DbResult<void> apply_personal_snippet(const Snippet& snippet, const std::vector<File>& files,
                                        const PersonalGistState& state);
  // Deletes a snippet for good, as `delete_personal_snippet_local`, and its
  // state in the same batch; flushed.
  DbResult<void> apply_personal_deletion(std::string_view snippet_key);
  // Deletes a personal group with its subtree as `delete_group` does, but
  // first moves the snippets of `keep` (edited since their last sync) to
  // the account's root group, and removes the group's sync state, in the
  // same batch; flushed, no trigger rebuild (the sync run rebuilds once at
  // its end). False when the group is not stored (or is shared or a root).
  DbResult<bool> apply_personal_group_deletion(std::string_view group_key,
                                               const std::vector<std::string>& keep);
  // Deletes a snippet for good with its files and their versions; flushed.
  DbResult<void> delete_personal_snippet_local(std::string_view snippet_key);
  // Makes every group list each of its existing snippets exactly once; true
  // when any group was rewritten. Not flushed.
  DbResult<bool> repair_personal_snippet_membership();

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  PersonalSync() = default;
  ~PersonalSync() = default;
  PersonalSync(const PersonalSync&) = delete;
  PersonalSync& operator=(const PersonalSync&) = delete;
};

}  // namespace tvl_db

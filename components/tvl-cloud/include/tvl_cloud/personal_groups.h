#pragma once

// Applying the groups and child orders a personal pull brings: a group
// created, rebased three ways against the last state both sides shared, or
// deleted (keeping the snippets edited here since their last sync, which
// move to the account's root group), the marker of a group moved into a
// shared group, and the state records that tell the next push which groups
// and orders are in step. None keeps state or takes a lock of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_cloud/error.h"
#include "tvl_cloud/personal.h"
#include "tvl_models/group.h"
#include "tvl_sync/group_rebase.h"

namespace tvl_sync {
class SyncStore;
}

namespace tvl_cloud::personal {

struct GroupApplied {
  bool changed = false;        // the local library was written
  bool local_differs = false;  // the local group keeps values the cloud does not have

  bool operator==(const GroupApplied&) const = default;
};

// Shared and root keys change nothing. A deletion removes the group and its
// subtree but for the snippets edited since their last sync (a snippet
// without a state counts as edited), which move to the root group.
tvl_cloud::CloudResult<GroupApplied> apply_remote_group(const tvl_sync::SyncStore& db,
                                                        const tvl_cloud::PersonalGroupDir& group);

// Marks the group as moved into the shared group `shared_id` (trimmed); an
// absent or blank id, a shared or root key never changes anything. True
// when the group was rewritten.
tvl_cloud::CloudResult<bool> apply_moved_marker(const tvl_sync::SyncStore& db,
                                                std::string_view group_key,
                                                const std::optional<std::string>& shared_id);

// The base of the three-way rebase: the group's snapshot when its state
// holds one, the group itself when its state's checksum still matches it,
// else none.
tvl_cloud::CloudResult<std::optional<tvl_sync::group_rebase::GroupBaseline>> load_group_baseline(
    const tvl_sync::SyncStore& db, const tvl_models::Group& group, std::int64_t sort);

// Stores the group's present title, parent, prefix and place as its state.
// A group not stored, shared or a root writes nothing.
tvl_cloud::CloudResult<void> persist_group_snapshot(const tvl_sync::SyncStore& db,
                                                    std::string_view group_key);
// The same for each key in turn, stopping at the first failure.
tvl_cloud::CloudResult<void> remember_pulled_group_states(const tvl_sync::SyncStore& db,
                                                          const std::vector<std::string>& keys);

// Records a pulled order as in step: its revision and the checksum of the
// child ids that name groups now under that parent here.
tvl_cloud::CloudResult<void> stamp_pulled_order(const tvl_sync::SyncStore& db,
                                                const tvl_cloud::PersonalParentOrderDir& order);

}  // namespace tvl_cloud::personal

#pragma once

// Read-only copies of the cloud shared groups (shared.cpp), one of the
// concerns the `Database` handle is made of (tvl_db/database.h): the handle
// derives from it, so these operations are called on the handle. Every
// operation may be called from any thread.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_db/error.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"

namespace tvl_db {

using tvl_models::ExpandIn;
using tvl_models::File;
using tvl_models::Group;
using tvl_models::SharedGroupState;
using tvl_models::Snippet;

// Read-only copies of the groups shared through the cloud: for shared id
// S, "shared_group_id_" + S, "shared_snippet_id_" + S + "_" + source key,
// "shared_file_id_" + S + "_" + source key, and the state under
// "shared_group_state:" + S. The writers below run under the library lock,
// apply each call as one atomic batch and flush; none rebuilds the trigger
// list unless said. Errors: Store, Serialization.
class SharedGroups {
 public:
  // True for keys of the read-only shared namespace.
  static bool is_shared_key(std::string_view key);
  // The stored shared group copies, by shared id.
  DbResult<std::vector<Group>> get_shared_groups() const;
  // The shared ids of the stored copies.
  DbResult<std::set<std::string, std::less<>>> active_shared_server_ids() const;
  // A personal group linked to a shared group whose copy is stored.
  static bool is_parked_personal_group(const Group& group,
                                       const std::set<std::string, std::less<>>& shared_ids);
  DbResult<std::optional<SharedGroupState>> get_shared_group_state(
      std::string_view shared_id) const;
  // In key order; one state that does not read fails the listing.
  DbResult<std::vector<SharedGroupState>> list_shared_group_states() const;
  // Replaces the whole copy of the shared group `state.group_id` with the
  // cloud's records (their own keys as the sharer holds them: snippets
  // "snippet_id_…", files "file_id_…", InvalidOperation otherwise); overlays
  // stored earlier stay unless `state` brings its own. Links the sharer's
  // own personal group to it.
  DbResult<void> write_shared_group(const SharedGroupState& state, const Group& group,
                                    const std::vector<Snippet>& snippets,
                                    const std::vector<File>& files);
  // Removes one shared group's copy and state and unlinks the personal
  // groups parked under it.
  DbResult<void> remove_shared_group(std::string_view shared_id);
  // Removes every copy and state; unlinks every linked personal group of
  // the current account.
  DbResult<void> clear_shared_groups();
  // Sets the local prefix and/or scope of a shared group copy and rebuilds
  // the trigger list; none when its state or copy is missing.
  // InvalidOperation "Not a shared group key: <key>".
  DbResult<std::optional<Group>> set_shared_group_overlay(std::string_view group_key,
                                                          const std::optional<std::string>& prefix,
                                                          const std::optional<ExpandIn>& expand_in);
  // True when the stored level changed.
  DbResult<bool> update_shared_group_level(std::string_view shared_id, std::string_view level);
  // Sets or clears the link of a personal group; true when rewritten.
  // Flushed.
  DbResult<bool> set_personal_group_shared_id(std::string_view group_key,
                                              const std::optional<std::string>& shared_id);
  // Links the sharer's personal groups to their stored shared copies again;
  // true when any group was rewritten.
  DbResult<bool> repark_personal_groups_from_shared_cache();

 protected:
  // Made only as a part of the handle; it holds no state of its own.
  SharedGroups() = default;
  ~SharedGroups() = default;
  SharedGroups(const SharedGroups&) = delete;
  SharedGroups& operator=(const SharedGroups&) = delete;
};

}  // namespace tvl_db

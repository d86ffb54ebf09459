#pragma once

// Steps of a change that several modules share and that need nothing of the
// handle's private state.

#include <string>
#include <string_view>

#include "pending_writes.h"

namespace tvl_db {

// Removes every version of the file (file_version.cpp).
DbResult<void> stage_delete_file_versions(PendingWrites& w, std::string_view file_key);

// The empty root group of an account (group.cpp).
Group new_root_group(std::string key);

// Removes every occurrence of `child` from the children of the group
// `parent_key`, when that group exists (group.cpp).
DbResult<void> stage_unlist_child(PendingWrites& w, std::string_view parent_key,
                                  std::string_view child);

}  // namespace tvl_db

#pragma once

// Bringing the remote back-up document into the local one when the user
// settles a conflict by merging: each record is matched by its key, so a
// record both sides hold stays one record. Pure; safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "tvl_sync/error.h"

namespace tvl_sync {

// What the merge took from the remote document.
struct MergeCounts {
  std::uint32_t groups = 0;
  std::uint32_t snippets = 0;
  std::uint32_t files = 0;
  std::uint32_t clipboard_items = 0;

  bool operator==(const MergeCounts&) const = default;
};

struct MergedBackup {
  std::string document;  // a back-up document the store restores
  MergeCounts taken;
};

// Merges `remote` into `local` (both back-up documents; `local` the
// library as it is, with its whole clipboard history):
// - a group, snippet or file whose key the local library lacks is added;
// - a snippet both hold is the remote one, with the files it lists, when
//   its "updatedat" is later than the local one's; else the local one
//   stays with its own files; groups both hold stay local, gaining the
//   members the remote one lists;
// - the remote root group's members land in the local root group, and
//   every record is listed by the group that holds it;
// - clipboard entries whose id and content the local history lacks are
//   added when the remote document carries a history; without one the
//   merged document carries none, so the local history is left alone;
// - records of the shared namespace are never taken.
// Errors: Json (a document that is no JSON object); Database with the
// store's texts "Unsupported backup version: <v>" and "Backup account type
// '<remote>' does not match current '<local>'".
SyncResult<MergedBackup> merge_backup_documents(std::string_view local, std::string_view remote,
                                                std::string_view local_account_type);

}  // namespace tvl_sync

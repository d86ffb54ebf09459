#pragma once

// Bringing the remote back-up document into the local one when the user
// settles a conflict by merging: each record is matched by its key, so a
// record both sides hold stays one record. Pure; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/sync_results.h"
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

// A text the merged document no longer holds, to keep as a version of
// `file_key` (a file the merged document holds).
struct KeptText {
  std::string file_key;
  std::string content;

  bool operator==(const KeptText&) const = default;
};

// A snippet both sides changed since the last sync: one side's copy stays
// in place, the other's texts that differ from it are `kept`.
struct ChangedOnBoth {
  std::string snippet_key;
  std::string name;  // the "description" of the copy that stayed
  std::vector<KeptText> kept;

  bool operator==(const ChangedOnBoth&) const = default;
};

struct MergedBackup {
  std::string document;  // a back-up document the store restores
  MergeCounts taken;
  std::vector<ChangedOnBoth> both_changed;  // in the remote document's order
};

// Merges `remote` into `local` (both back-up documents; `local` the
// library as it is, with its whole clipboard history):
// - a group, snippet or file whose key the local library lacks is added;
// - a snippet both hold and only one side changed since `last_sync` is
//   that side's copy, with the files it lists; one both changed (or either
//   side's, with no `last_sync`) is the copy with the later "updatedat",
//   and each text of the other copy that differs from the one kept under
//   its file's key is named in `both_changed`, to be kept as a version of
//   that file (of the kept copy's first file when it lacks the key); a
//   side changed when its "updatedat" is not before `last_sync` or does not
//   read; groups both hold stay local, gaining the members the remote one
//   lists;
// - the remote root group's members land in the local root group, and
//   every record is listed by the group that holds it;
// - clipboard entries whose id and content the local history lacks are
//   added when the remote document carries a history; without one the
//   merged document carries none, so the local history is left alone;
// - records of the shared namespace are never taken;
// - nothing carries a deletion: a record one side deleted and the other
//   holds comes back.
// `last_sync` is the time the last sync left both sides in step, in
// seconds since 1970 (milliseconds above 10^12 are read as such).
// Errors: Json (a document that is no JSON object); Database with the
// store's texts "Unsupported backup version: <v>" and "Backup account type
// '<remote>' does not match current '<local>'".
SyncResult<MergedBackup> merge_backup_documents(std::string_view local, std::string_view remote,
                                                std::string_view local_account_type,
                                                std::optional<std::int64_t> last_sync = std::nullopt);

// What a back-up document holds, as a conflict's question shows each side;
// `empty` when it holds no group, snippet, file or clipboard entry. A
// document that does not read holds nothing known and is not empty.
struct DocumentHolds {
  tvl_models::LibraryHolds library;
  bool empty = false;
};
DocumentHolds document_holds(std::string_view document);

}  // namespace tvl_sync

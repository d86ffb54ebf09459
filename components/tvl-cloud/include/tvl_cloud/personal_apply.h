#pragma once

// Applying what a personal pull brings to the local library, one item at a
// time: whether a listed snippet must be downloaded, how a downloaded one is
// settled against the local copy (the three-way decision on content
// checksums, then the later `updatedat` on a conflict), and a remote
// deletion. Each item is written in one store batch with its state record,
// so a failure (a full disk included) leaves the item as it was. None of
// these keeps state or takes a lock of its own; the store's handle is the
// caller's, and they may run on any one thread at a time per item.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tvl_cloud/error.h"
#include "tvl_cloud/personal.h"
#include "tvl_models/cloud_state.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_results.h"

namespace tvl_sync {
class SyncStore;
}

namespace tvl_cloud::personal {

enum class GistMergeDecision { ApplyRemote, PushLocal, Conflict };

// "ApplyRemote", "PushLocal" or "Conflict", as log lines name them.
std::string_view decision_name(GistMergeDecision decision);

// Equal contents take the remote; without a last checksum the local copy
// is kept; a side equal to the last checksum has not changed; otherwise
// both changed.
GistMergeDecision gist_merge_decision(std::string_view local, std::string_view remote,
                                      const std::optional<std::string>& last);

// Last writer wins: true when the local `updatedat` (as an instant, to the
// millisecond; unreadable counts as the epoch) is not before the remote one.
bool local_wins_conflict(const tvl_models::Snippet& local, const tvl_models::Snippet& remote);

// False only for a shared key, or when the entry's checksum and version
// equal the remembered ones; a state that cannot be read is fetched.
bool gist_fetch_plan(const tvl_sync::SyncStore& db, const tvl_cloud::PersonalGistDir& entry);

// The report parts of one round that the appliers add to.
struct PullReport {
  tvl_models::SyncStats stats;
  std::vector<tvl_models::CloudSnippetChange> changes;
  std::vector<tvl_models::CloudSnippetFailure> failures;
};

// Settles one downloaded snippet against the local copy and writes the
// winner with its state; true when the local library was written. The
// document must hold the snippet the entry names, with file keys of its own
// (the API error "invalid_gist" otherwise, nothing written). A locally
// edited snippet that the remote copy replaces first leaves each replaced
// file's text as a file version. `skipped_groups`: groups with a local
// deletion not yet pushed, which the document's group must not touch.
tvl_cloud::CloudResult<bool> apply_fetched_gist(
    const tvl_sync::SyncStore& db, const tvl_cloud::PersonalGistDir& entry,
    const tvl_cloud::PersonalGistDetail& detail,
    const std::unordered_set<std::string>& skipped_groups, PullReport& report);

// Writes the cloud's copy `detail` of the snippet `snippet_id` over the
// local one with `state`, in one batch, as a pulled snippet is written;
// with `keep_local_texts`, each local file text it replaces is first kept
// as a file version (the local side lost a conflict). The document must
// name that snippet (the API error "invalid_gist" otherwise).
tvl_cloud::CloudResult<void> write_remote_copy(const tvl_sync::SyncStore& db,
                                               std::string_view snippet_id,
                                               const tvl_cloud::PersonalGistDetail& detail,
                                               const tvl_models::PersonalGistState& state,
                                               bool keep_local_texts);

// Keeps, as a version of each local file, the cloud's text of that file
// where it differs: the cloud's side lost a conflict to the local one.
tvl_cloud::CloudResult<void> keep_remote_texts(const tvl_sync::SyncStore& db,
                                               const std::vector<tvl_models::File>& local_files,
                                               const std::vector<tvl_models::File>& remote_files);

// A snippet deleted on the service: deleted here with its state, unless it
// was edited since its last sync (then kept, with a failure entry "remote
// deleted but local edited; kept local"). A snippet with no state has
// never been confirmed in step, so it counts as edited. True when deleted.
tvl_cloud::CloudResult<bool> apply_remote_delete(const tvl_sync::SyncStore& db,
                                                 std::string_view snippet_id, PullReport& report);

// Empties the remembered checksum, so the next push uploads the snippet.
tvl_cloud::CloudResult<void> forget_state_checksum(const tvl_sync::SyncStore& db,
                                                   std::string_view snippet_id);

}  // namespace tvl_cloud::personal

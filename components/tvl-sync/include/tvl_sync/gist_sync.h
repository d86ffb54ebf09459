#pragma once

// Gist sync: the library kept on a code host as one gist (on GitLab one
// snippet) per snippet, with the metadata file beside its files. A pull
// brings every gist of the account that carries our metadata into the
// library; a push sends each pending snippet (created, edited or deleted
// here) to its gist; one snippet can be pushed or pulled alone; the full
// sync pushes, then pulls.
//
// The engine holds the store, the sync lock and its options; each run reads
// the settings afresh and builds its host's client anew. A run blocks its
// thread for its requests (call it from a worker, never the main loop) and
// holds the sync lock from its start to its end, so it waits for any other
// run that writes the library. The pull only takes in gists that carry the
// metadata file or the older description form: the user's other gists are
// never imported nor altered. Every store write a run makes of a snippet is
// one batch that first checks the snippet is still the one the run read,
// so a local edit made meanwhile is kept and synced later rather than lost
// or marked as pushed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tvl_models/description_encode.h"
#include "tvl_models/snippet.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/code_host_choice.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/error.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync {

class PluginHook;
class SyncLock;

struct GistSyncOptions {
  CodeHostOptions hosts;
  // Asked whether a plug-in travels as its manifest; none: all its files do.
  std::shared_ptr<const PluginHook> plugin_hook;
  // The time of reports; the system clock when empty.
  debounce::WallClock now;
};

// What one gist did to the library.
struct GistCreated {
  std::string key;
};
struct GistUpdated {
  std::string key;
};
struct GistSkipped {};
using GistSyncOutcome = std::variant<GistCreated, GistUpdated, GistSkipped>;

class GistSync {
 public:
  // The group path of a gist holds at most this many groups; deeper ones
  // are placed at this depth.
  static constexpr std::size_t kMaxGroupDepth = 32;

  GistSync(SyncStore db, GistSyncOptions options = {});

  // --- runs (each holds `lock` throughout) -----------------------------------
  // Every gist of the account into the library. Errors before the first
  // gist is applied (settings, host, listing, "Root group not found") end
  // the run without a report; a failing gist is counted and listed.
  SyncResult<tvl_models::CloudSyncReport> pull_from_cloud(SyncLock& lock) const;
  // Every pending snippet of a group that syncs to its gist. Errors before
  // the first snippet is sent end the run; a failing snippet is counted.
  SyncResult<tvl_models::CloudSyncReport> push_to_cloud(SyncLock& lock) const;
  // Push, then pull, one merged report. A failing push ends the run; a
  // failing pull keeps the push's counts in the report, with the pull's
  // error as a failure.
  SyncResult<tvl_models::CloudSyncReport> cloud_full_sync(SyncLock& lock) const;
  // One snippet by key, whatever its group's switch: deleted when marked
  // so, else created without a gist id, else updated. The operation's error
  // ends the call.
  SyncResult<tvl_models::CloudSyncReport> cloud_push_snippet(SyncLock& lock,
                                                             std::string_view key) const;
  // One snippet from its gist, taken only when the gist is newer than the
  // local snippet or the local snippet has nothing pending.
  SyncResult<tvl_models::CloudSyncReport> cloud_pull_snippet(SyncLock& lock,
                                                             std::string_view key) const;

  // --- the per-item steps (no lock; for the runs and their tests) -------------
  // Applies one gist; `root_key` is the current account's root group.
  SyncResult<GistSyncOutcome> sync_single_gist(const CommonGist& gist,
                                               std::string_view root_key) const;
  // Makes the local snippet equal to its gist. False when the snippet was
  // changed since `snippet` was read (nothing written; the gist is tried
  // again at the next pull) or is gone.
  SyncResult<bool> update_snippet_from_gist(
      const tvl_models::Snippet& snippet, const CommonGist& gist,
      const std::optional<tvl_models::DescriptionEncode>& metadata) const;
  // The titles from below the root down to the group, joined with "/";
  // ends at the root, a missing group or a group met before.
  std::string get_group_path(std::string_view group_key) const;
  // The group at the end of `path` under the root, made where missing.
  SyncResult<std::string> ensure_group_path(std::string_view path, std::string_view root_key) const;

  // True when the snippet went to the host; false when it was skipped, as
  // one with no text to send is. A create first looks for the gist of an
  // earlier create of this snippet whose answer never came (the gist's
  // metadata names the snippet's key) and, found, takes it as its own and
  // sends the snippet as its update: a lost answer never leaves a second
  // gist.
  SyncResult<bool> create_gist_for_snippet(const CodeHostClient& client,
                                           const tvl_models::Snippet& snippet) const;
  SyncResult<bool> update_gist_for_snippet(const CodeHostClient& client,
                                           const tvl_models::Snippet& snippet) const;
  SyncResult<void> delete_gist_for_snippet(const CodeHostClient& client,
                                           const tvl_models::Snippet& snippet) const;

 private:
  SyncResult<tvl_models::CloudSyncReport> pull_unlocked() const;
  SyncResult<tvl_models::CloudSyncReport> push_unlocked() const;
  // The settings' host; `start_line` ("Starting pull from"), when given,
  // logged with the account type before it is judged.
  SyncResult<CodeHostClient> client_for_run(std::string_view start_line) const;
  // `gist`, made by an earlier create of `snippet`, linked to it and sent
  // the snippet as it is now.
  SyncResult<bool> adopt_gist(const CodeHostClient& client, const tvl_models::Snippet& snippet,
                              const CommonGist& gist) const;
  std::int64_t now() const;

  SyncStore db_;
  GistSyncOptions options_;
};

}  // namespace tvl_sync

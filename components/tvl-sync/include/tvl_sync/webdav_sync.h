#pragma once

// The WebDAV back-up of the library: a back-up document "tavrel.json" and,
// beside it, a metadata document "tavrel.meta" carrying its checksum, in
// one remote folder; the last agreed checksum and time (the baseline) kept
// in the settings. Smart sync decides from the local library, the remote
// metadata and the baseline whether to upload, download, only record
// agreement, or stop at a conflict for the user.
//
// A service holds nothing but the store and its options: every operation
// reads the settings afresh and builds its client anew, so a service may be
// made per run or kept, and used from several threads. Nothing keeps two
// operations from overlapping; the callers decide when a run may start.
// Every operation that talks to the server blocks its thread: call them
// from worker or blocking threads, never the main loop.
//
// A download never replaces the library before the document was checked
// whole, and never without a safety back-up of the library as it was.
// Writes the service makes for itself (the baseline, a restore) are not
// data changes: they stamp no data-change clock (debounce::OwnWrites).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tvl_db/backups.h"
#include "tvl_db/error.h"
#include "tvl_models/sync_results.h"
#include "tvl_sync/backup_merge.h"
#include "tvl_sync/code_host_choice.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/error.h"
#include "tvl_sync/sync_store.h"
#include "tvl_sync/webdav_client.h"

namespace tvl_models {
struct Config;
}

namespace tvl_sync {

struct WebDavSyncOptions {
  // Where a download keeps the library as it was before replacing it:
  // "tavrel-safety-<UTC %Y%m%d-%H%M%S>.json", the newest three kept. The
  // data folder; a download fails without one.
  std::filesystem::path safety_backup_dir;
  // The time of reports, metadata and safety back-ups; the system clock
  // when empty.
  debounce::WallClock now;
};

class WebDavSync {
 public:
  static constexpr std::string_view kDocumentFile = "tavrel.json";
  static constexpr std::string_view kMetadataFile = "tavrel.meta";
  static constexpr std::string_view kDefaultRemoteDir = "tavrel";
  static constexpr std::string_view kSafetyBackupPrefix = "tavrel-safety-";
  static constexpr std::size_t kSafetyBackupsKept = 3;

  WebDavSync(SyncStore db, WebDavSyncOptions options);

  struct WebDavTarget {
    WebDavClient client;
    std::string remote_dir;  // `webdavBackupPath`, "tavrel" when absent (an empty one stays empty)
  };
  // The client and remote folder of the current settings. Errors: Database;
  // Disabled ("Sync disabled") while WebDAV sync is off; NotConfigured when
  // the address, user name or password is absent (empty counts as set);
  // those of `WebDavClient::create`.
  SyncResult<WebDavTarget> get_client() const;

  // The folder without its leading and trailing "/"s, "/", the file name:
  // "/team/backups/" and "tavrel.meta" give "team/backups/tavrel.meta", an
  // empty folder "/tavrel.json".
  static std::string build_path(std::string_view remote_dir, std::string_view file_name);

  // Records the baseline, both fields together, through the settings' one
  // read-change-write. Errors: Database.
  SyncResult<void> update_last_sync(std::string_view checksum, std::int64_t time) const;

  // Makes the remote folder, puts a new back-up document of the library
  // (its settings without credentials; the clipboard history as the
  // `webdavIncludeClipboard` switches say), sent while the library is
  // still being written (chunked; once more whole, its length told, to a
  // server that answers 411 or 501 to that), then its metadata, then
  // records the baseline (a failure there is only logged). Overwrites the
  // server without looking at it. A failed metadata put fails the run,
  // leaving the new document beside the old metadata; the next upload
  // writes both. Result "upload"; errors of the first failing step.
  SyncResult<tvl_models::SyncActionResult> upload_to_webdav() const;

  // Gets the metadata and the document, checks the document against the
  // metadata's checksum (a modern checksum that differs fails with Sync
  // "Backup checksum mismatch: expected <c>, got <c>" and nothing local
  // changes; a legacy one is only logged), writes a safety back-up, then
  // replaces the library and, when the document carries one, the clipboard
  // history, in one batch (a document the store refuses changes nothing
  // and leaves no new safety back-up; one that holds no library at all is
  // refused, Database), and records the baseline. Result "download"; or,
  // unless `emptying_confirmed`, a conflict report ("conflict", `success`
  // false, nothing changed) when the document's library is empty and the
  // local one is not: a checksum proves nothing of what a server sends,
  // so emptying the library is the person's choice, made in the conflict's
  // dialog. Errors: RemoteNotFound (no metadata or no document), Json,
  // Sync, Io (the safety back-up cannot be written), Database.
  SyncResult<tvl_models::SyncActionResult> download_from_webdav(bool emptying_confirmed = false) const;

  // The remote back-up document as text (bad UTF-8 as U+FFFD), unchecked.
  // Errors: RemoteNotFound and the client's.
  SyncResult<std::string> fetch_remote_backup() const;

  // The remote metadata; none when the server has none (404). Errors: Json
  // and the client's.
  SyncResult<std::optional<tvl_models::SyncMetadata>> get_remote_metadata() const;

  // Deletes the back-up document, then its metadata; a file already gone
  // counts as deleted. A failure on the document leaves the metadata
  // untouched. Errors: those of `get_client` and the client's.
  SyncResult<void> delete_remote_backup() const;

  // The server answers the configured address with the configured
  // credentials: PROPFIND of the base with Depth 0. Errors: those of
  // `get_client` and `WebDavClient::test_connection`.
  SyncResult<bool> test_connection() const;

  // Merges the remote back-up into the library by key
  // (merge_backup_documents, each side's changes counted from the last
  // sync's time), after a safety back-up, and answers what it took and
  // which snippets both sides changed, `document` left empty. The text of
  // such a snippet that gave way is kept as a version of its file (source
  // "sync-merge"). Uploads nothing and leaves the baseline: the caller
  // uploads the merged library. A failure before the restore changes
  // nothing local; a version that cannot be written is logged.
  // Errors: those of `fetch_remote_backup` and of the merge, Io (the safety
  // back-up), Database.
  SyncResult<MergedBackup> merge_remote_backup() const;

  // Chooses and runs one of: an upload ("upload"), a download ("download"),
  // a baseline refresh when both sides hold the same library ("none",
  // "Already in sync"), or a conflict report ("conflict", `success` false,
  // nothing transferred, no state changed; reported again until one side
  // returns to the baseline or the user resolves it). Without a baseline
  // checksum, a library that differs from the remote one is never
  // replaced: it uploads when the remote metadata is no newer than the
  // baseline time, and is a conflict otherwise. A remote document without
  // metadata beside it is a conflict when it differs from the library. A
  // download that would empty the library is a conflict too.
  SyncResult<tvl_models::SyncActionResult> smart_sync() const;

  // The signed-in user of the code host the settings name, read afresh
  // with a new client (choose_code_host). Errors: Database, those of the
  // choice, and the host's: AuthenticationFailed (401), Api, Http.
  SyncResult<CodeHostUser> get_cloud_user(const CodeHostOptions& options = {}) const;

 private:
  // `before_commit` runs just before the store replaces the library, which
  // it may still stop by failing; `again` gets the document once more for
  // a restore that must read it again (Backups::restore), its own error
  // left in `again_failed`, which is then the error.
  SyncResult<tvl_models::SyncActionResult> replace_library(
      tvl_models::json::PaddedText document, const std::string& checksum, std::int64_t remote_time,
      const std::function<tvl_db::DbResult<void>(const tvl_db::RestoreChange&)>& before_commit,
      const std::function<tvl_db::DbResult<tvl_models::json::PaddedText>()>& again,
      const std::optional<SyncError>& again_failed) const;
  tvl_models::SyncActionResult emptying_conflict(std::int64_t remote_time, std::string remote_machine_id,
                                                 std::string remote_checksum) const;
  tvl_models::SyncActionResult refresh_sync_baseline(const std::string& local_checksum, std::int64_t now,
                                                     const tvl_models::SyncMetadata& remote, bool rewrite) const;
  SyncResult<tvl_models::SyncActionResult> sync_without_metadata(const tvl_models::Config& config,
                                                                 std::int64_t now) const;
  std::int64_t now() const;

  SyncStore db_;
  WebDavSyncOptions options_;
};

}  // namespace tvl_sync

#pragma once

// The library synced by the pages' commands: on whichever lane the
// settings select (`tvl_sync::backend::select_sync_lane`: a code host's
// gists, the WebDAV back-up, the product's cloud), or on the gist lane
// whatever they select. Each run is framed as the pages rely on: the busy
// bracket around it ("invoke" for the lane's runs, "manual" for the gist
// engine's), "clipboard:history-restored" when a WebDAV restore replaced
// the library, "auto-sync-completed" for a successful report (also for a
// full sync's conflict), and the report or the error's text as the answer.
// Every run holds the program's one sync lock inside its bracket, so runs
// wait for each other while the pages see them all start.
//
// Every operation blocks its thread for the run's requests: call them from
// runtime workers, never the main loop. Safe from several threads at once.

#include <memory>
#include <string_view>

#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_sync/webdav_sync.h"

namespace tavrel_lib::sync {

// What a single-snippet pull answers on the WebDAV lane: the back-up is one
// document, and restoring it would replace the whole library and the
// clipboard history for the sake of one snippet.
inline constexpr std::string_view kWebDavSnippetPull = "single-snippet pull is not available for WebDAV back-ups";
inline constexpr std::string_view kNoLane = "No sync backend configured";

class SyncLanes {
 public:
  // `rounds` may be none (the cloud lane then answers that it is not
  // available yet); `lock` is the program's one sync lock.
  SyncLanes(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock, std::shared_ptr<const CloudRounds> rounds,
            tvl_sync::WebDavSyncOptions webdav);

  // --- the lane the settings select (source "invoke") -----------------------
  // Push: the gist engine's push, the WebDAV upload, the cloud push. Pull:
  // the gist pull, the WebDAV restore, the cloud pull. Full: the gist full
  // sync, the WebDAV smart sync, the cloud full round. Settings that cannot
  // be read are the answer, with no bracket; no lane: kNoLane.
  CloudRoundResult run_lane(const std::shared_ptr<tvl_db::Database>& db, tray::SyncDirection direction) const;
  // One snippet: the gist's pull (taken only when newer or nothing is
  // pending here) or the cloud's (refused for a snippet edited here since
  // the last sync); kWebDavSnippetPull on WebDAV, with nothing changed.
  CloudRoundResult pull_snippet(const std::shared_ptr<tvl_db::Database>& db, std::string_view key) const;
  // One snippet: its gist, the whole WebDAV back-up, or its cloud copy.
  CloudRoundResult push_snippet(const std::shared_ptr<tvl_db::Database>& db, std::string_view key) const;

  // --- the gist engine, whatever the lane (source "manual") -----------------
  // The reports carry no source.
  CloudRoundResult gist_push(const std::shared_ptr<tvl_db::Database>& db) const;
  CloudRoundResult gist_full(const std::shared_ptr<tvl_db::Database>& db) const;
  CloudRoundResult gist_pull(const std::shared_ptr<tvl_db::Database>& db) const;
  CloudRoundResult gist_push_snippet(const std::shared_ptr<tvl_db::Database>& db, std::string_view key) const;
  CloudRoundResult gist_pull_snippet(const std::shared_ptr<tvl_db::Database>& db, std::string_view key) const;

 private:
  shell::App& app_;
  const std::shared_ptr<tvl_sync::SyncLock> lock_;
  const std::shared_ptr<const CloudRounds> rounds_;
  const tvl_sync::WebDavSyncOptions webdav_;
};

}  // namespace tavrel_lib::sync

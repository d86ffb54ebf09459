#pragma once

// The library synced by the pages' commands: on whichever lane the
// settings select (`tvl_sync::Lanes::lane_for`: a code host's gists, the
// WebDAV back-up, the product's cloud), or on the gist lane whatever they
// select. Each run is framed as the pages rely on: the busy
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
#include "tvl_sync/lane.h"

namespace tavrel_lib::sync {

using tvl_sync::kWebDavSnippetPull;
inline constexpr std::string_view kNoLane = "No sync backend configured";

class SyncLanes {
 public:
  // `lanes` are those the settings choose among (`program_lanes`, the gist
  // lane's pushes and pulls untagged); `lock` is the program's one sync
  // lock, for the runs on the gist lane whatever the settings choose.
  SyncLanes(shell::App& app, tvl_sync::Lanes lanes, std::shared_ptr<tvl_sync::SyncLock> lock);

  // --- the lane the settings select (source "invoke") -----------------------
  // Push: the gist engine's push, the WebDAV upload, the cloud push. Pull:
  // the gist pull, the WebDAV restore, the cloud pull. Full: the gist full
  // sync, the WebDAV smart sync, the cloud full round. Settings that cannot
  // be read are the answer, with no bracket; no lane: kNoLane; a lane whose
  // owner has not started: "<lane> sync is not available yet".
  CloudRoundResult run_lane(const tvl_sync::SyncStore& store, tray::SyncDirection direction) const;
  // One snippet: the gist's pull (taken only when newer or nothing is
  // pending here) or the cloud's (refused for a snippet edited here since
  // the last sync); kWebDavSnippetPull on WebDAV, with nothing changed.
  CloudRoundResult pull_snippet(const tvl_sync::SyncStore& store, std::string_view key) const;
  // One snippet: its gist, the whole WebDAV back-up, or its cloud copy.
  CloudRoundResult push_snippet(const tvl_sync::SyncStore& store, std::string_view key) const;

  // --- the gist engine, whatever the lane (source "manual") -----------------
  // The reports carry no source.
  CloudRoundResult gist_push(const tvl_sync::SyncStore& store) const;
  CloudRoundResult gist_full(const tvl_sync::SyncStore& store) const;
  CloudRoundResult gist_pull(const tvl_sync::SyncStore& store) const;
  CloudRoundResult gist_push_snippet(const tvl_sync::SyncStore& store, std::string_view key) const;
  CloudRoundResult gist_pull_snippet(const tvl_sync::SyncStore& store, std::string_view key) const;

 private:
  shell::App& app_;
  const tvl_sync::Lanes lanes_;
  const std::shared_ptr<tvl_sync::SyncLock> lock_;
};

}  // namespace tavrel_lib::sync

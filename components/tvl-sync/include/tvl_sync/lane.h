#pragma once

// A sync lane: one way the library is kept elsewhere (a code host's gists,
// the WebDAV back-up, the product's cloud service), all behind one shape.
// The pages, the tray and the background task reach the lane the settings
// choose through `Lanes::lane_for`, which applies the one rule of
// `backend::select_sync_lane`; none of them branches on the lane, so a lane
// added here reaches all three. What sets a lane apart for its callers (how
// its log lines name it, what it can do) is the lane's `LaneTraits`.
//
// A lane holds the program's one sync lock, taken for each run's whole
// length, and the settings of its far side; the store is each call's, as
// the view of it sync reaches (`SyncStore`). Its
// runs block their thread for the run's requests: call them from runtime
// workers, never the main loop. Safe from several threads at once.

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_models/sync_results.h"
#include "tvl_sync/backend.h"
#include "tvl_sync/report.h"
#include "tvl_sync/sync_store.h"

namespace tvl_models {
struct Config;
}

namespace tvl_sync {

// What sets a lane apart for the callers that run, word or offer it.
struct LaneTraits {
  SyncLane id = SyncLane::None;
  // How the log lines name its runs: "Cloud" for the gists (the name those
  // lines have always had), "WebDAV", "TVL Cloud".
  std::string_view name;
  // The prefix of its own texts for the tray's three sync items
  // ("webdav:", "cloud:"); empty: the plain ones.
  std::string_view label_prefix;
  // The background task's name for the lane; none: the task never runs it
  // (the product's cloud syncs in rounds of its own).
  std::optional<AutoSyncBackend> background;
  // What that task's lines about a sync history entry it could not write
  // put before "error log", "sync log" or "conflict log": "WebDAV " on the
  // WebDAV lane, nothing on the gists'.
  std::string_view history_tag;
  // Whether one snippet can be pulled alone: the WebDAV back-up is one
  // document, and restoring it would replace the whole library for the
  // sake of one snippet.
  bool pulls_one = true;
  // Whether a push or a pull replaces the other side whole, losing what
  // that side had, so that the person confirms it first.
  bool replaces_whole = false;
};

// The traits of a lane by its id; None's name nothing and offer nothing.
const LaneTraits& lane_traits(SyncLane id);

// A finished run.
struct LaneRun {
  // Its `source` the caller's.
  tvl_models::CloudSyncReport report;
  // The remote copy replaced the library and the clipboard history.
  bool replaced_library = false;
  // The run stopped at a choice the person makes: a full sync whose sides
  // both changed, or a pull that would empty the library.
  bool conflict() const { return report.action == "conflict"; }
};
// A run, or the text of its error.
using LaneResult = std::expected<LaneRun, std::string>;

class Lane {
 public:
  virtual ~Lane() = default;

  virtual const LaneTraits& traits() const = 0;
  std::string_view name() const { return traits().name; }

  // The library up, down, and both ways (what a full sync is is the
  // lane's: push then pull, the smart sync against the baseline, a cloud
  // round). `source` tags the report (see `GistTags` for the gist lane's
  // exceptions).
  virtual LaneResult push(const SyncStore& store, std::string_view source) const = 0;
  virtual LaneResult pull(const SyncStore& store, std::string_view source) const = 0;
  virtual LaneResult full(const SyncStore& store, std::string_view source) const = 0;
  // One snippet by key; a lane that keeps the library as one document
  // pushes it whole, and answers a pull of one (`traits().pulls_one`
  // false) with the error kWebDavSnippetPull, changing nothing.
  virtual LaneResult push_one(const SyncStore& store, std::string_view key,
                              std::string_view source) const = 0;
  virtual LaneResult pull_one(const SyncStore& store, std::string_view key,
                              std::string_view source) const = 0;
  // Whether the far side takes the settings' credentials: false when it
  // refuses them, an error when it cannot be asked. Writes nothing.
  virtual std::expected<bool, std::string> test(const SyncStore& store) const = 0;

  // What a finished run did, as the log lines give it: "<c> created, <u>
  // updated, <d> deleted, <f> failed" unless the lane says otherwise.
  virtual std::string outcome_line(const tvl_models::CloudSyncReport& report) const;
};

// What a single-snippet pull answers on a lane that cannot pull one.
inline constexpr std::string_view kWebDavSnippetPull = "single-snippet pull is not available for WebDAV back-ups";

// The lane the settings choose: its id, and the lane itself when it is
// among the set (none for SyncLane::None, and for a lane whose owner has
// not made it yet).
struct LaneChoice {
  SyncLane id = SyncLane::None;
  std::shared_ptr<const Lane> lane;
};

// A set of lanes, one per id, made by whoever runs them. Immutable.
class Lanes {
 public:
  Lanes() = default;
  // A later lane of an id already given replaces the earlier one.
  Lanes(std::initializer_list<std::shared_ptr<const Lane>> lanes);
  explicit Lanes(std::vector<std::shared_ptr<const Lane>> lanes);

  // The one choice of a lane, by `backend::select_sync_lane`.
  LaneChoice lane_for(const tvl_models::Config& config) const;
  // The lane of `id`; none when the set has none.
  std::shared_ptr<const Lane> lane(SyncLane id) const;

 private:
  std::vector<std::shared_ptr<const Lane>> lanes_;
};

}  // namespace tvl_sync

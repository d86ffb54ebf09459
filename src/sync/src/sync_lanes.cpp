#include "tavrel_lib/sync/sync_lanes.h"

#include <functional>
#include <utility>

#include "shell/app.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_db/database.h"
#include "tvl_sync/backend.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/report.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

constexpr std::string_view kInvoke = "invoke";
constexpr std::string_view kManual = "manual";

using tray::SyncDirection;
using Db = std::shared_ptr<tvl_db::Database>;

CloudRoundResult text_of(tvl_sync::SyncResult<tvl_models::CloudSyncReport> result) {
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

// What the lane's run ended with and whether a conflict is announced too.
struct Outcome {
  CloudRoundResult result;
  bool announce_conflict = false;
};

}  // namespace

SyncLanes::SyncLanes(shell::App& app, std::shared_ptr<tvl_sync::SyncLock> lock,
                     std::shared_ptr<const CloudRounds> rounds, tvl_sync::WebDavSyncOptions webdav)
    : app_(app), lock_(std::move(lock)), rounds_(std::move(rounds)), webdav_(std::move(webdav)) {}

namespace {

tvl_sync::GistSync gist_engine(shell::App& app, const Db& db) {
  tvl_sync::GistSyncOptions options;
  options.hosts.runtime = &app.runtime();
  if (auto hook = app.state<tvl_sync::PluginHook>()) options.plugin_hook = *hook;
  return tvl_sync::GistSync(db, std::move(options));
}

// The bracket around `run`, then the completion of a successful report
// (or of a conflict `run` says to announce).
CloudRoundResult framed(shell::App& app, std::string_view source, const std::function<Outcome()>& run) {
  const tray::cloud_sync_busy::Bracket busy(app, std::string(source));
  auto outcome = run();
  if (outcome.result && (outcome.result->success || outcome.announce_conflict)) {
    emit_sync_completed(app, *outcome.result);
  }
  return std::move(outcome.result);
}

// The settings are read once, before the bracket opens: a failure to read
// them sends nothing, and a change during the run does not move it to
// another lane. No lane, and the cloud's before its rounds exist, are
// answered here; `run` gets the others.
CloudRoundResult on_lane(shell::App& app, bool have_rounds, const Db& db,
                         const std::function<Outcome(tvl_sync::SyncLane)>& run) {
  const auto config = db->get_config();
  if (!config) return std::unexpected(config.error().text());
  return framed(app, kInvoke, [&]() -> Outcome {
    const auto lane = tvl_sync::backend::select_sync_lane(*config);
    if (lane == tvl_sync::SyncLane::None) return {std::unexpected(std::string(kNoLane))};
    if (lane == tvl_sync::SyncLane::Cloud && !have_rounds) {
      return {std::unexpected(std::string("TVL Cloud sync is not available yet"))};
    }
    return run(lane);
  });
}

}  // namespace

CloudRoundResult SyncLanes::run_lane(const Db& db, SyncDirection direction) const {
  return on_lane(app_, rounds_ != nullptr, db, [&](tvl_sync::SyncLane lane) -> Outcome {
    if (lane == tvl_sync::SyncLane::Cloud) return {rounds_->run_cloud_sync(db, CloudDirection::of(direction), kInvoke)};
    if (lane == tvl_sync::SyncLane::WebDav) {
      auto result = WebDavRuns(app_, *lock_, webdav_).tray_run(db, direction);
      if (!result) return {std::unexpected(result.error().text())};
      const bool restored = result->success && (direction == SyncDirection::Pull ||
                                                (direction == SyncDirection::Full && result->action == "download"));
      if (restored) emit_clipboard_history_restored(app_);
      // A full sync's conflict, or a download's that would empty the library.
      const bool conflict = result->action == "conflict";
      return {tvl_sync::to_cloud_report(*result, kInvoke), conflict};
    }
    const auto engine = gist_engine(app_, db);
    if (direction == SyncDirection::Push) return {text_of(engine.push_to_cloud(*lock_))};
    if (direction == SyncDirection::Pull) return {text_of(engine.pull_from_cloud(*lock_))};
    auto report = text_of(engine.cloud_full_sync(*lock_));
    if (report) report->source = std::string(kInvoke);
    return {std::move(report)};
  });
}

CloudRoundResult SyncLanes::pull_snippet(const Db& db, std::string_view key) const {
  return on_lane(app_, rounds_ != nullptr, db, [&](tvl_sync::SyncLane lane) -> Outcome {
    if (lane == tvl_sync::SyncLane::Cloud) {
      return {rounds_->run_cloud_sync(db, CloudDirection::pull_snippet(std::string(key)), kInvoke)};
    }
    if (lane == tvl_sync::SyncLane::WebDav) return {std::unexpected(std::string(kWebDavSnippetPull))};
    return {text_of(gist_engine(app_, db).cloud_pull_snippet(*lock_, key))};
  });
}

CloudRoundResult SyncLanes::push_snippet(const Db& db, std::string_view key) const {
  return on_lane(app_, rounds_ != nullptr, db, [&](tvl_sync::SyncLane lane) -> Outcome {
    if (lane == tvl_sync::SyncLane::Cloud) {
      return {rounds_->run_cloud_sync(db, CloudDirection::push_snippet(std::string(key)), kInvoke)};
    }
    if (lane == tvl_sync::SyncLane::WebDav) {
      // The back-up is one document: the whole library goes up.
      auto result = WebDavRuns(app_, *lock_, webdav_).tray_run(db, SyncDirection::Push);
      if (!result) return {std::unexpected(result.error().text())};
      return {tvl_sync::to_cloud_report(*result, kInvoke)};
    }
    return {text_of(gist_engine(app_, db).cloud_push_snippet(*lock_, key))};
  });
}

CloudRoundResult SyncLanes::gist_push(const Db& db) const {
  return framed(app_, kManual, [&]() -> Outcome { return {text_of(gist_engine(app_, db).push_to_cloud(*lock_))}; });
}

CloudRoundResult SyncLanes::gist_full(const Db& db) const {
  return framed(app_, kManual, [&]() -> Outcome { return {text_of(gist_engine(app_, db).cloud_full_sync(*lock_))}; });
}

CloudRoundResult SyncLanes::gist_pull(const Db& db) const {
  return framed(app_, kManual, [&]() -> Outcome { return {text_of(gist_engine(app_, db).pull_from_cloud(*lock_))}; });
}

CloudRoundResult SyncLanes::gist_push_snippet(const Db& db, std::string_view key) const {
  return framed(app_, kManual,
                [&]() -> Outcome { return {text_of(gist_engine(app_, db).cloud_push_snippet(*lock_, key))}; });
}

CloudRoundResult SyncLanes::gist_pull_snippet(const Db& db, std::string_view key) const {
  return framed(app_, kManual,
                [&]() -> Outcome { return {text_of(gist_engine(app_, db).cloud_pull_snippet(*lock_, key))}; });
}

}  // namespace tavrel_lib::sync

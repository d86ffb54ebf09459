#include "tavrel_lib/sync/sync_lanes.h"

#include <fmt/format.h>

#include <functional>
#include <utility>

#include "shell/app.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tavrel_lib/sync/sync_events.h"
#include "tavrel_lib/tray/sync_busy.h"
#include "tvl_sync/gist_sync.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

constexpr std::string_view kInvoke = "invoke";
constexpr std::string_view kManual = "manual";

using tray::SyncDirection;
using Store = tvl_sync::SyncStore;

CloudRoundResult text_of(tvl_sync::SyncResult<tvl_models::CloudSyncReport> result) {
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

// The bracket around `run`, then the completion of a successful report,
// or of a conflict: the pages open its dialog from that event.
CloudRoundResult framed(shell::App& app, std::string_view source, const std::function<tvl_sync::LaneResult()>& run) {
  const tray::cloud_sync_busy::Bracket busy(app, std::string(source));
  auto outcome = run();
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A WebDAV restore replaced the clipboard history too: its windows reload.
  if (outcome->replaced_library) emit_clipboard_history_restored(app);
  if (outcome->report.success || outcome->conflict()) emit_sync_completed(app, outcome->report);
  return std::move(outcome->report);
}

// The settings are read once, before the bracket opens: a failure to read
// them sends nothing, and a change during the run does not move it to
// another lane. No lane, and one not made yet, are answered inside the
// bracket; `run` gets the others.
CloudRoundResult on_lane(shell::App& app, const tvl_sync::Lanes& lanes, const Store& store,
                         const std::function<tvl_sync::LaneResult(const tvl_sync::Lane&)>& run) {
  const auto config = store.settings().get_config();
  if (!config) return std::unexpected(config.error().text());
  return framed(app, kInvoke, [&]() -> tvl_sync::LaneResult {
    const auto choice = lanes.lane_for(*config);
    if (choice.id == tvl_sync::SyncLane::None) return std::unexpected(std::string(kNoLane));
    if (!choice.lane) {
      return std::unexpected(fmt::format("{} sync is not available yet", tvl_sync::lane_traits(choice.id).name));
    }
    return run(*choice.lane);
  });
}

}  // namespace

SyncLanes::SyncLanes(shell::App& app, tvl_sync::Lanes lanes, std::shared_ptr<tvl_sync::SyncLock> lock)
    : app_(app), lanes_(std::move(lanes)), lock_(std::move(lock)) {}

CloudRoundResult SyncLanes::run_lane(const Store& store, SyncDirection direction) const {
  return on_lane(app_, lanes_, store,
                 [&](const tvl_sync::Lane& lane) { return tray::run_on(lane, store, direction, kInvoke); });
}

CloudRoundResult SyncLanes::pull_snippet(const Store& store, std::string_view key) const {
  return on_lane(app_, lanes_, store, [&](const tvl_sync::Lane& lane) { return lane.pull_one(store, key, kInvoke); });
}

CloudRoundResult SyncLanes::push_snippet(const Store& store, std::string_view key) const {
  return on_lane(app_, lanes_, store, [&](const tvl_sync::Lane& lane) { return lane.push_one(store, key, kInvoke); });
}

namespace {

// The gist engine's own commands: framed as a lane's run, with no source.
CloudRoundResult manual(shell::App& app, const std::function<tvl_sync::SyncResult<tvl_models::CloudSyncReport>()>& run) {
  return framed(app, kManual, [&]() -> tvl_sync::LaneResult {
    auto report = text_of(run());
    if (!report) return std::unexpected(std::move(report.error()));
    return tvl_sync::LaneRun{.report = std::move(*report)};
  });
}

}  // namespace

CloudRoundResult SyncLanes::gist_push(const Store& store) const {
  return manual(app_, [&] { return tvl_sync::GistSync(store, gist_options(app_)).push_to_cloud(*lock_); });
}

CloudRoundResult SyncLanes::gist_full(const Store& store) const {
  return manual(app_, [&] { return tvl_sync::GistSync(store, gist_options(app_)).cloud_full_sync(*lock_); });
}

CloudRoundResult SyncLanes::gist_pull(const Store& store) const {
  return manual(app_, [&] { return tvl_sync::GistSync(store, gist_options(app_)).pull_from_cloud(*lock_); });
}

CloudRoundResult SyncLanes::gist_push_snippet(const Store& store, std::string_view key) const {
  return manual(app_, [&] { return tvl_sync::GistSync(store, gist_options(app_)).cloud_push_snippet(*lock_, key); });
}

CloudRoundResult SyncLanes::gist_pull_snippet(const Store& store, std::string_view key) const {
  return manual(app_, [&] { return tvl_sync::GistSync(store, gist_options(app_)).cloud_pull_snippet(*lock_, key); });
}

}  // namespace tavrel_lib::sync

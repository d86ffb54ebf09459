#include "tvl_sync/lane.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tvl_sync {
namespace {

constexpr LaneTraits kGist{.id = SyncLane::Gist, .name = "Cloud", .background = AutoSyncBackend::Gist};
constexpr LaneTraits kWebDav{.id = SyncLane::WebDav,
                             .name = "WebDAV",
                             .label_prefix = "webdav:",
                             .background = AutoSyncBackend::WebDav,
                             .history_tag = "WebDAV ",
                             .pulls_one = false,
                             .replaces_whole = true};
constexpr LaneTraits kCloud{.id = SyncLane::Cloud, .name = "TVL Cloud", .label_prefix = "cloud:"};
constexpr LaneTraits kNone{.pulls_one = false};

}  // namespace

const LaneTraits& lane_traits(SyncLane id) {
  switch (id) {
    case SyncLane::Gist: return kGist;
    case SyncLane::WebDav: return kWebDav;
    case SyncLane::Cloud: return kCloud;
    case SyncLane::None: break;
  }
  return kNone;
}

std::string Lane::outcome_line(const tvl_models::CloudSyncReport& report) const {
  const auto& s = report.stats;
  return fmt::format("{} created, {} updated, {} deleted, {} failed", s.created, s.updated, s.deleted, s.failed);
}

Lanes::Lanes(std::initializer_list<std::shared_ptr<const Lane>> lanes)
    : Lanes(std::vector<std::shared_ptr<const Lane>>(lanes)) {}

Lanes::Lanes(std::vector<std::shared_ptr<const Lane>> lanes) {
  for (auto& lane : lanes) {
    if (!lane) continue;
    std::erase_if(lanes_, [&](const auto& kept) { return kept->traits().id == lane->traits().id; });
    lanes_.push_back(std::move(lane));
  }
}

LaneChoice Lanes::lane_for(const tvl_models::Config& config) const {
  const SyncLane id = backend::select_sync_lane(config);
  return {id, lane(id)};
}

std::shared_ptr<const Lane> Lanes::lane(SyncLane id) const {
  if (id == SyncLane::None) return nullptr;
  const auto found = std::ranges::find_if(lanes_, [id](const auto& lane) { return lane->traits().id == id; });
  return found == lanes_.end() ? nullptr : *found;
}

}  // namespace tvl_sync

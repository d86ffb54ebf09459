#include "tavrel_lib/tray/sync_lane.h"

#include "tvl_models/config.h"

namespace tavrel_lib::backend {

std::optional<SyncLane> select_sync_lane(const tvl_models::Config& c) {
  if ((c.account_type == "github" && c.github_token) || (c.account_type == "gitee" && c.gitee_token) ||
      (c.account_type == "gitlab" && c.gitlab_token)) {
    return SyncLane::Gist;
  }
  if (c.webdav_enabled && c.webdav_url && c.webdav_username && c.webdav_password) return SyncLane::WebDav;
  if (c.cloud_token_present()) return SyncLane::Cloud;
  return std::nullopt;
}

bool sync_lane_shows_push(const tvl_models::Config& c) {
  const auto lane = select_sync_lane(c);
  if (!lane) return false;
  if (*lane == SyncLane::Cloud) return c.cloud_personal_sync_active();
  return true;
}

}  // namespace tavrel_lib::backend

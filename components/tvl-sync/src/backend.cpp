#include "tvl_sync/backend.h"

#include "tvl_models/config.h"

namespace tvl_sync::backend {

SyncLane select_sync_lane(const tvl_models::Config& c) {
  if ((c.account_type == "github" && c.github_token) || (c.account_type == "gitee" && c.gitee_token) ||
      (c.account_type == "gitlab" && c.gitlab_token)) {
    return SyncLane::Gist;
  }
  if (c.webdav_enabled && c.webdav_url && c.webdav_username && c.webdav_password) return SyncLane::WebDav;
  if (c.cloud_token_present()) return SyncLane::Cloud;
  return SyncLane::None;
}

bool sync_lane_shows_push(const tvl_models::Config& c) {
  switch (select_sync_lane(c)) {
    case SyncLane::Gist:
    case SyncLane::WebDav: return true;
    case SyncLane::Cloud: return c.cloud_personal_sync_active();
    case SyncLane::None: return false;
  }
  return false;
}

bool sync_lane_shows_snippet(const tvl_models::Config& c) { return sync_lane_shows_push(c); }

}  // namespace tvl_sync::backend

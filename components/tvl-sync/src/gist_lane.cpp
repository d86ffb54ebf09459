#include "tvl_sync/gist_lane.h"

#include <utility>

#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_sync.h"

namespace tvl_sync {
namespace {

LaneResult gist_run_of(SyncResult<tvl_models::CloudSyncReport> report, std::string_view source) {
  if (!report) return std::unexpected(report.error().text());
  if (!source.empty()) report->source = std::string(source);
  return LaneRun{.report = std::move(*report)};
}

class GistLane final : public Lane {
 public:
  GistLane(std::shared_ptr<SyncLock> lock, GistSyncOptions options, GistTags tags)
      : lock_(std::move(lock)), options_(std::move(options)), tags_(tags) {}

  const LaneTraits& traits() const override { return lane_traits(SyncLane::Gist); }

  LaneResult push(const SyncStore& store, std::string_view source) const override {
    return gist_run_of(engine(store).push_to_cloud(*lock_), one_way(source));
  }
  LaneResult pull(const SyncStore& store, std::string_view source) const override {
    return gist_run_of(engine(store).pull_from_cloud(*lock_), one_way(source));
  }
  LaneResult full(const SyncStore& store, std::string_view source) const override {
    return gist_run_of(engine(store).cloud_full_sync(*lock_), source);
  }
  LaneResult push_one(const SyncStore& store, std::string_view key,
                      std::string_view source) const override {
    return gist_run_of(engine(store).cloud_push_snippet(*lock_, key), one_way(source));
  }
  LaneResult pull_one(const SyncStore& store, std::string_view key,
                      std::string_view source) const override {
    return gist_run_of(engine(store).cloud_pull_snippet(*lock_, key), one_way(source));
  }

  // The account check neither backs up nor restores: the WebDAV side
  // needs no folder of its own for it.
  std::expected<bool, std::string> test(const SyncStore& store) const override {
    auto user = WebDavSync(store, {}).get_cloud_user(options_.hosts);
    if (user) return true;
    if (user.error().kind == SyncError::Kind::AuthenticationFailed) return false;
    return std::unexpected(user.error().text());
  }

 private:
  GistSync engine(const SyncStore& store) const { return GistSync(store, options_); }
  std::string_view one_way(std::string_view source) const { return tags_ == GistTags::Every ? source : ""; }

  const std::shared_ptr<SyncLock> lock_;
  const GistSyncOptions options_;
  const GistTags tags_;
};

}  // namespace

std::shared_ptr<const Lane> make_gist_lane(std::shared_ptr<SyncLock> lock, GistSyncOptions options, GistTags tags) {
  return std::make_shared<GistLane>(std::move(lock), std::move(options), tags);
}

}  // namespace tvl_sync

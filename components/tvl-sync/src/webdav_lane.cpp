#include "tvl_sync/webdav_lane.h"

#include <functional>
#include <utility>

#include "orvane_utils/log.h"
#include "tvl_db/sync_log.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/report.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/sync_store.h"

namespace tvl_sync {
namespace {

constexpr std::string_view kWebDavLaneTarget = "tvl_sync";

using WebDavAction = SyncResult<tvl_models::SyncActionResult>;

class WebDavLane final : public Lane {
 public:
  WebDavLane(std::shared_ptr<SyncLock> lock, WebDavSyncOptions options, WebDavHistory history)
      : lock_(std::move(lock)), options_(std::move(options)), history_(history) {}

  const LaneTraits& traits() const override { return lane_traits(SyncLane::WebDav); }

  LaneResult push(const SyncStore& store, std::string_view source) const override {
    return run(store, source, [](const WebDavSync& s) { return s.upload_to_webdav(); });
  }
  LaneResult pull(const SyncStore& store, std::string_view source) const override {
    return run(store, source, [](const WebDavSync& s) { return s.download_from_webdav(); });
  }
  LaneResult full(const SyncStore& store, std::string_view source) const override {
    return run(store, source, [](const WebDavSync& s) { return s.smart_sync(); });
  }
  LaneResult push_one(const SyncStore& store, std::string_view,
                      std::string_view source) const override {
    return push(store, source);
  }
  LaneResult pull_one(const SyncStore&, std::string_view, std::string_view) const override {
    return std::unexpected(std::string(kWebDavSnippetPull));
  }
  // A server that refuses the user name and password has answered the
  // question, as a code host or the cloud service refusing a token has.
  std::expected<bool, std::string> test(const SyncStore& store) const override {
    auto reached = WebDavSync(store, options_).test_connection();
    if (reached) return *reached;
    if (reached.error().kind == SyncError::Kind::AuthenticationFailed) return false;
    return std::unexpected(reached.error().text());
  }

  std::string outcome_line(const tvl_models::CloudSyncReport& report) const override { return report.message; }

 private:
  LaneResult run(const SyncStore& store, std::string_view source,
                 const std::function<WebDavAction(const WebDavSync&)>& action) const {
    WebDavAction result;
    {
      const auto held = lock_->hold();
      result = action(WebDavSync(store, options_));
      if (history_ == WebDavHistory::Kept) record_webdav_run(store.sync_logs(), result);
    }
    if (!result) return std::unexpected(result.error().text());
    return LaneRun{.report = to_cloud_report(*result, source),
                   .replaced_library = result->success && result->action == "download"};
  }

  const std::shared_ptr<SyncLock> lock_;
  const WebDavSyncOptions options_;
  const WebDavHistory history_;
};

}  // namespace

std::shared_ptr<const Lane> make_webdav_lane(std::shared_ptr<SyncLock> lock, WebDavSyncOptions options,
                                             WebDavHistory history) {
  return std::make_shared<WebDavLane>(std::move(lock), std::move(options), history);
}

void record_webdav_run(tvl_db::SyncLogs& logs, const WebDavAction& result) {
  // Switched off or not set up, nothing ran: nothing to remember.
  if (!result &&
      (result.error().kind == SyncError::Kind::Disabled || result.error().kind == SyncError::Kind::NotConfigured)) {
    return;
  }
  const debounce::OwnWrites own;
  const std::string_view status = !result                                               ? "error"
                                  : result->conflict || result->action == "conflict" ? "conflict"
                                  : result->success                                  ? "success"
                                                                                     : "error";
  const std::string message = result ? result->message : result.error().text();
  if (auto added = logs.add_sync_log("sync", status, message, std::nullopt); !added) {
    orvane_utils::log::warn(kWebDavLaneTarget, "[Sync] Failed to record the run in the sync history: {}",
                            added.error().text());
  }
}

}  // namespace tvl_sync

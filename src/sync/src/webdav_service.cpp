#include "tavrel_lib/sync/webdav_service.h"

#include "app_paths_core/paths.h"
#include "shell/app.h"
#include "tavrel_lib/sync/webdav_runs.h"
#include "tavrel_lib/tray/tray_slots.h"

namespace tavrel_lib::sync {
namespace {

class WebDavService final : public service::Service {
 public:
  std::string_view name() const override { return "webdav"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto lock = context.app.state<tvl_sync::SyncLock>();
    if (!lock) return std::unexpected("no sync lock was made at start-up");
    auto dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
    if (!dir) return std::unexpected("no data folder for the safety back-ups");
    auto runs = std::make_shared<WebDavRuns>(context.app, **lock, tvl_sync::WebDavSyncOptions{.safety_backup_dir = *dir});
    // The runs keep the lock they were handed alive with them.
    tray::slots_of(context.app)->webdav_sync =
        [runs, held = *lock](tray::Db db, tray::SyncDirection direction)
        -> std::expected<tvl_models::SyncActionResult, std::string> {
      auto result = runs->tray_run(db, direction);
      if (!result) return std::unexpected(result.error().text());
      return std::move(*result);
    };
    return {};
  }

  void stop() override {}
};

}  // namespace

std::shared_ptr<service::Service> make_webdav_service() { return std::make_shared<WebDavService>(); }

}  // namespace tavrel_lib::sync

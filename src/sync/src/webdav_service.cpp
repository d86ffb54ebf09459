#include "tavrel_lib/sync/webdav_service.h"

#include "app_paths_core/paths.h"
#include "shell/app.h"
#include "tavrel_lib/sync/program_lanes.h"
#include "tavrel_lib/tray/tray_slots.h"
#include "tvl_sync/sync_lock.h"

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
    // The application outlives its tray and every run the tray starts.
    tray::slots_of(context.app)->sync_lanes = [&app = context.app, lock = *lock,
                                               webdav = tvl_sync::WebDavSyncOptions{.safety_backup_dir = *dir}] {
      return std::make_shared<const tvl_sync::Lanes>(program_lanes(app, lock, webdav));
    };
    return {};
  }

  void stop() override {}
};

}  // namespace

std::shared_ptr<service::Service> make_webdav_service() { return std::make_shared<WebDavService>(); }

}  // namespace tavrel_lib::sync

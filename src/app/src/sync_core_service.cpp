#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/app/app_services.h"
#include "tavrel_lib/setup/plugin_external_files.h"
#include "tvl_db/database.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/plugin_hook.h"

namespace tavrel_lib::app {
namespace {

class SyncCoreService final : public service::Service {
 public:
  explicit SyncCoreService(std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock)
      : clock_(std::move(clock)) {}

  std::string_view name() const override { return "sync-core"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    // The store calls this on the thread that flushed, which is what lets
    // the sync keep its own writes (a thread-local mark) off the clock.
    flushes_ = context.db->on_flush([clock = clock_] { clock->notify_data_change(); });
    context.app.manage(clock_);
    auto hook = std::make_shared<tvl_sync::PluginHook>();
    hook->set_plugin_uses_external_files(
        [](const std::optional<std::string>& url, const std::vector<std::string>& dirs) {
          return setup::plugin_uses_external_files(
              url, std::vector<std::filesystem::path>(dirs.begin(), dirs.end()));
        });
    context.app.manage(std::move(hook));
    return {};
  }

  void stop() override { flushes_.reset(); }

 private:
  const std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock_;
  tvl_db::Subscription flushes_;
};

}  // namespace

std::shared_ptr<service::Service> make_sync_core_service(
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock) {
  return std::make_shared<SyncCoreService>(std::move(clock));
}

}  // namespace tavrel_lib::app

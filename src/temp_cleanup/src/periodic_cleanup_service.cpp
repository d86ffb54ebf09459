#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/temp_cleanup/temp_cleanup.h"
#include "tvl_db/database.h"

namespace tavrel_lib::temp_cleanup {
namespace {

// The start-up sequence's own line: readers of the log find it among the
// other start-up steps.
constexpr std::string_view kSetupTarget = "tavrel_lib::setup";

class PeriodicCleanupService final : public service::Service {
 public:
  std::string_view name() const override { return "temp-cleanup"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    const auto config = context.db->get_config();
    if (config && !config->startup_config.enable_periodic_cleanup) {
      orvane_utils::log::info(kSetupTarget, "[Setup] Periodic cleanup skipped by startup config");
      return {};
    }
    timer_ = start_periodic_cleanup(context.app.runtime());
    return {};
  }


  void stop() override { timer_.cancel(); }

 private:
  tvl_runtime::Timer timer_;
};

}  // namespace

std::shared_ptr<service::Service> make_periodic_cleanup_service() {
  return std::make_shared<PeriodicCleanupService>();
}

}  // namespace tavrel_lib::temp_cleanup

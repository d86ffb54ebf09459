#include "tavrel_lib/stats/stats_service.h"

#include <system_error>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/stats/worker.h"
#include "tvl_db/database.h"

namespace tavrel_lib::stats {
namespace {

// The start-up sequence's own lines: readers of the log find them among
// the other start-up steps.
constexpr std::string_view kSetupTarget = "tavrel_lib::setup";

class StatsService final : public service::Service {
 public:
  std::string_view name() const override { return "stats"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    const auto config = context.db->get_config();
    if (config && !config->startup_config.enable_stats) {
      orvane_utils::log::info(kSetupTarget, "[Setup] Stats manager skipped by startup config");
      return {};
    }
    orvane_utils::log::info(kSetupTarget, "[Setup] Initializing stats manager...");
    try {
      worker_ = std::make_shared<StatsWorker>(context.db);
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("background worker not started: ") + e.what());
    }
    // The application manages the worker only once its thread runs, so a
    // thread that cannot be made leaves expansions uncounted rather than
    // queued for nobody.
    if (!context.app.manage(worker_)) {
      worker_.reset();
      return std::unexpected(std::string("another statistics worker runs already"));
    }
    return {};
  }


  void stop() override {
    if (worker_) worker_->stop();
  }

 private:
  std::shared_ptr<StatsWorker> worker_;
};

}  // namespace

std::shared_ptr<service::Service> make_stats_service() { return std::make_shared<StatsService>(); }

}  // namespace tavrel_lib::stats

#include "tavrel_lib/ai/ai_service.h"

#include <future>

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/ai/images.h"
#include "tvl_db/database.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::ai {
namespace {

constexpr std::string_view kSetupLog = "tavrel_lib::setup";

class AiService final : public service::Service {
 public:
  AiService(std::optional<std::filesystem::path> data_dir, std::chrono::milliseconds every)
      : data_dir_(std::move(data_dir)), every_(every) {}

  std::string_view name() const override { return "ai"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    if (auto managed = context.app.state<ChatStop>()) {
      stop_ = *managed;
    } else {
      stop_ = std::make_shared<ChatStop>();
      context.app.manage(stop_);
    }
    auto dir = ai_images_dir(data_dir_ ? data_dir_ : app_data_dir());
    if (!dir) return {};
    orvane_utils::log::info(kSetupLog, "[Setup] Cleaning up AI conversation images...");
    // The handle is held by each task: a sweep never outlives its store.
    const auto sweep = [db = context.db, folder = *dir] {
      sweep_ai_images(*db, folder, std::filesystem::file_time_type::clock::now());
    };
    auto& runtime = context.app.runtime();
    sweep_ = runtime.spawn_blocking(sweep);
    const auto config = context.db->get_config();
    if (!config || config->startup_config.enable_periodic_cleanup) {
      periodic_ = runtime.every(every_, [&runtime, sweep] { (void)runtime.spawn_blocking(sweep); });
    }
    return {};
  }

  void stop() override {
    periodic_.cancel();
    if (stop_) stop_->stop();
    if (sweep_.valid()) sweep_.wait();
  }

 private:
  std::optional<std::filesystem::path> data_dir_;
  std::shared_ptr<ChatStop> stop_;
  std::chrono::milliseconds every_;
  std::future<void> sweep_;
  tvl_runtime::Timer periodic_;
};

}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  return app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
}

std::shared_ptr<service::Service> make_ai_service(std::optional<std::filesystem::path> data_dir,
                                                  std::chrono::milliseconds every) {
  return std::make_shared<AiService>(std::move(data_dir), every);
}

}  // namespace tavrel_lib::ai

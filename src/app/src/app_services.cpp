#include "tavrel_lib/app/app_services.h"

#include "tavrel_lib/logs/log_folder.h"
#include "tavrel_lib/logs/retention.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/analytics_plugin.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"

namespace tavrel_lib::app {
namespace {

constexpr std::string_view kServicesTarget = "tavrel_lib";

class LogService final : public service::Service {
 public:
  explicit LogService(std::shared_ptr<log_forward::Forwarder> forwarder) : forwarder_(std::move(forwarder)) {}

  std::string_view name() const override { return "logs"; }
  std::expected<void, std::string> start(const service::Context& context) override {
    retention_ = logs::retention::start_log_retention(logs::log_dir());
    forwarder_->attach(context.app);
    return {};
  }
  void stop() override {
    forwarder_->detach();
    retention_.reset();
  }

 private:
  const std::shared_ptr<log_forward::Forwarder> forwarder_;
  std::unique_ptr<logs::retention::PeriodicCleanup> retention_;
};

class AnalyticsService final : public service::Service {
 public:
  std::string_view name() const override { return "analytics"; }
  std::expected<void, std::string> start(const service::Context& context) override {
    app_ = &context.app;
    db_ = context.db;
    return {};
  }
  // Unreadable settings still count the exit: the switch defaults to on.
  void stop() override {
    const auto config = db_->get_config();
    if (!config || config->analytics_enabled) {
      if (auto tracked = commands::track_app_event(*app_, "app_exited"); !tracked) {
        orvane_utils::log::warn(kServicesTarget, "[RunEvent::Exit] Failed to track app_exited: {}", tracked.error());
      }
    }
    commands::flush_app_events(*app_);
  }

 private:
  shell::App* app_ = nullptr;
  std::shared_ptr<tvl_db::Database> db_;
};

}  // namespace

std::shared_ptr<service::Service> make_log_service(std::shared_ptr<log_forward::Forwarder> forwarder) {
  return std::make_shared<LogService>(std::move(forwarder));
}

std::shared_ptr<service::Service> make_analytics_service() { return std::make_shared<AnalyticsService>(); }

}  // namespace tavrel_lib::app

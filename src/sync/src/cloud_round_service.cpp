#include <memory>

#include "shell/app.h"
#include "tavrel_lib/sync/cloud_round.h"
#include "tavrel_lib/windows/main_window.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

constexpr std::string_view kStartupSource = "tvlcloud-startup";

// The program's one choice of the service's address: whoever starts first
// makes it, so the probe's outcome is shared by every cloud operation.
std::shared_ptr<tvl_cloud::endpoint::Endpoint> program_endpoint(shell::App& app) {
  if (auto endpoint = app.state<tvl_cloud::endpoint::Endpoint>()) return *endpoint;
  app.manage(std::make_shared<tvl_cloud::endpoint::Endpoint>(
      tvl_cloud::endpoint::Endpoint::Options{.endpoints = tvl_cloud::endpoint::Endpoints::from_build()}));
  return *app.state<tvl_cloud::endpoint::Endpoint>();
}

class CloudRoundService final : public service::Service {
 public:
  explicit CloudRoundService(CloudRounds::Options options) : options_(std::move(options)) {}

  std::string_view name() const override { return "cloud-round"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto& app = context.app;
    auto lock = app.state<tvl_sync::SyncLock>();
    if (!lock) return std::unexpected("no sync lock was made at start-up");
    if (!app.state<CloudRounds>()) {
      app.manage(std::make_shared<CloudRounds>(app, *lock, program_endpoint(app), options_));
    }
    auto rounds = *app.state<CloudRounds>();
    // The main window coming back after a hide asks for an opportunistic
    // round: the library may have changed on another device meanwhile.
    app.manage(std::make_shared<windows::MainWindowWasHidden>(
        [rounds](std::string_view source) { rounds->spawn_cloud_sync(std::string(source), false); }));
    rounds->spawn_cloud_sync(std::string(kStartupSource), false);
    return {};
  }

  void stop() override {}

 private:
  const CloudRounds::Options options_;
};

}  // namespace

std::shared_ptr<service::Service> make_cloud_round_service(CloudRounds::Options options) {
  return std::make_shared<CloudRoundService>(std::move(options));
}

}  // namespace tavrel_lib::sync

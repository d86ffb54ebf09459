#include "shell/app.h"
#include "tavrel_lib/deep_link/deep_link.h"
#include "tavrel_lib/sync/cloud_account.h"
#include "tvl_cloud/endpoint.h"
#include "tvl_sync/sync_lock.h"

namespace tavrel_lib::sync {
namespace {

// The value of T the application manages, made and managed by the first
// caller; another service making it at the same time keeps one of the two.
template <typename T, typename Make>
std::shared_ptr<T> shared_state(shell::App& app, Make make) {
  if (auto held = app.state<T>()) return *held;
  app.manage(make());
  return *app.state<T>();
}

class CloudAccountService final : public service::Service {
 public:
  explicit CloudAccountService(CloudAccount::Options options) : options_(std::move(options)) {}

  std::string_view name() const override { return "cloud-account"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto lock = context.app.state<tvl_sync::SyncLock>();
    if (!lock) return std::unexpected("no sync lock was made at start-up");
    auto endpoint = shared_state<tvl_cloud::endpoint::Endpoint>(context.app, [] {
      return std::make_shared<tvl_cloud::endpoint::Endpoint>(
          tvl_cloud::endpoint::Endpoint::Options{.endpoints = tvl_cloud::endpoint::Endpoints::from_build()});
    });
    auto login = shared_state<deep_link::DeviceLogin>(context.app, [] { return std::make_shared<deep_link::DeviceLogin>(); });
    context.app.manage(std::make_shared<CloudAccount>(context.app, *lock, std::move(endpoint), std::move(login), options_));
    return {};
  }

  void stop() override {}

 private:
  const CloudAccount::Options options_;
};

}  // namespace

std::shared_ptr<service::Service> make_cloud_account_service(CloudAccount::Options options) {
  return std::make_shared<CloudAccountService>(std::move(options));
}

}  // namespace tavrel_lib::sync

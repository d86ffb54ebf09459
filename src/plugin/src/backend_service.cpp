#include "tavrel_lib/plugin/backend_service.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "shell/app.h"
#include "tavrel_lib/plugin/backend_server_registry.h"
#include "tvl_db/database.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"

namespace tavrel_lib::plugin {
namespace {

class BackendService final : public service::Service {
 public:
  explicit BackendService(BackendServiceHooks hooks) : hooks_(std::move(hooks)) {}

  std::string_view name() const override { return "plugin-backends"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto registry = context.app.state<BackendServerRegistry>();
    if (!registry) return std::unexpected(std::string("no plug-in back-end registry"));
    registry_ = *registry;
    if (const auto config = context.db->config_snapshot(); config && *config) take_limits(**config);
    if (hooks_.offer_stop_all) {
      hooks_.offer_stop_all(context.app, [weak = std::weak_ptr(registry_)] {
        if (const auto held = weak.lock()) held->shutdown_all();
      });
    }
    reaper_ = std::thread([this] { reap(); });
    return {};
  }

  std::expected<void, std::string> reload(const std::optional<tvl_models::Config>& before,
                                          const tvl_models::Config& after) override {
    if (!service::changed(before, after, &tvl_models::Config::plugin_backend_idle_timeout_sec,
                          &tvl_models::Config::plugin_backend_max_instances)) {
      return {};
    }
    take_limits(after);
    registry_->apply_limits(idle_.load(), max_.load());
    return {};
  }

  void stop() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    registry_->shutdown_all();
  }

 private:
  void take_limits(const tvl_models::Config& config) {
    idle_ = config.plugin_backend_idle_timeout_sec;
    max_ = config.plugin_backend_max_instances;
  }

  // Once a second: an idle server is stopped within a second of its
  // time-out, not only when the next call comes. The instance limit is
  // the calls' to keep: a server may be busy with one.
  void reap() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
      lock.unlock();
      registry_->apply_limits(idle_.load(), std::numeric_limits<std::uint64_t>::max());
      lock.lock();
    }
  }

  BackendServiceHooks hooks_;
  std::shared_ptr<BackendServerRegistry> registry_;
  std::atomic<std::uint64_t> idle_{300};
  std::atomic<std::uint64_t> max_{3};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace

std::shared_ptr<service::Service> make_plugin_backend_service(BackendServiceHooks hooks) {
  return std::make_shared<BackendService>(std::move(hooks));
}

}  // namespace tavrel_lib::plugin

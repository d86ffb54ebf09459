// The auto-sync task, its start, restart and end, and the service that
// owns them.

#include <exception>
#include <utility>

#include "app_paths_core/paths.h"
#include "auto_sync_round.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/config.h"
#include "tvl_runtime/runtime.h"
#include "tvl_sync/debounce.h"
#include "tvl_sync/gist_lane.h"
#include "tvl_sync/plugin_hook.h"
#include "tvl_sync/sync_lock.h"
#include "tvl_sync/webdav_lane.h"

namespace tavrel_lib::sync::auto_sync {
namespace {

using detail::kTarget;

constexpr int kStartPauseTicks = 3;
constexpr int kRetryTicks = 30;
// How long a restart waits for the old task: one in a wait ends at its
// next tick.
constexpr std::chrono::milliseconds kRestartWait{2000};
// At exit: a round in progress is let finish its writes.
constexpr std::chrono::milliseconds kStopWait{10'000};

constexpr std::string_view kStopDuringWait = "[AutoSync] Received stop signal during wait, exiting";
constexpr std::string_view kStopDuringDebounce = "[AutoSync] Received stop signal during debounce, exiting";

}  // namespace

// One task: its generation, the conflict it last reported, and what it
// does next. Every wait is a chain of timer ticks, each first asking
// whether the task is still current.
struct AutoSync::Task : std::enable_shared_from_this<Task> {
  std::shared_ptr<AutoSync> owner;
  std::uint64_t generation = 0;
  detail::ConflictKey remembered;

  void wait(std::uint64_t ticks, std::string_view stop_line) {
    if (!owner->tasks_.current(generation)) {
      orvane_utils::log::info(kTarget, "{}", stop_line);
      owner->tasks_.ended(generation);
      return;
    }
    if (ticks == 0) {
      pass();
      return;
    }
    (void)owner->runtime_.after(owner->options_.tick,
                                [self = shared_from_this(), ticks, stop_line] { self->wait(ticks - 1, stop_line); });
  }

  void end() {
    owner->tasks_.ended(generation);
    orvane_utils::log::info(kTarget, "[AutoSync] Background task stopped");
  }

  void pass() {
    if (!owner->tasks_.current(generation)) {
      orvane_utils::log::info(kTarget, "[AutoSync] Received stop signal, exiting");
      end();
      return;
    }
    const auto config = owner->store_.settings().get_config();
    if (!config) {
      orvane_utils::log::error(kTarget, "[AutoSync] Failed to get config: {}", config.error().text());
      wait(kRetryTicks, kStopDuringWait);
      return;
    }
    if (!config->auto_sync) {
      orvane_utils::log::info(kTarget, "[AutoSync] Auto sync disabled, stopping");
      end();
      return;
    }
    const auto choice = owner->lanes_->lane_for(*config);
    if (!choice.lane || !choice.lane->traits().background) {
      orvane_utils::log::info(kTarget, "[AutoSync] No valid sync backend configured (cloud or WebDAV), stopping");
      end();
      return;
    }
    const std::uint64_t elapsed = owner->clock_->secs_since_last_change();
    const DebounceStep step = debounce_step(elapsed, config->auto_sync_second);
    if (!step.sync) {
      if (step.logged) {
        orvane_utils::log::debug(kTarget, "[AutoSync] Data changed {}s ago, waiting {}s more before sync (debounce)",
                                 elapsed, step.remaining);
      }
      wait(step.ticks, kStopDuringDebounce);
      return;
    }
    const std::int32_t interval = effective_window(config->auto_sync_second);
    (void)owner->runtime_.spawn_blocking([self = shared_from_this(), lane = choice.lane, elapsed, interval] {
      try {
        detail::run_round({.app = self->owner->app_, .store = self->owner->store_}, *lane, elapsed, self->remembered);
      } catch (const std::exception& e) {
        // A lane that throws is one failed round, not the end of the task.
        orvane_utils::log::error(kTarget, "[AutoSync] Sync task panicked: {}", e.what());
      }
      orvane_utils::log::debug(kTarget, "[AutoSync] Next sync in {} seconds", interval);
      self->wait(static_cast<std::uint64_t>(interval), kStopDuringWait);
    });
  }
};

AutoSync::AutoSync(shell::App& app, tvl_sync::SyncStore store, std::shared_ptr<AutoSyncStatus> status,
                   std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock,
                   std::shared_ptr<tvl_sync::SyncLock> lock, Options options)
    : app_(app),
      store_(std::move(store)),
      status_(std::move(status)),
      clock_(std::move(clock)),
      lock_(std::move(lock)),
      options_(std::move(options)),
      lanes_(options_.lanes ? options_.lanes
                            : std::make_shared<const tvl_sync::Lanes>(tvl_sync::Lanes{
                                  tvl_sync::make_gist_lane(lock_, options_.gist),
                                  tvl_sync::make_webdav_lane(lock_, options_.webdav, tvl_sync::WebDavHistory::Caller)})),
      runtime_(app.runtime()),
      tasks_(status_->running, status_->stop_requested) {}

AutoSync::~AutoSync() = default;

void AutoSync::start() {
  std::lock_guard control(control_mutex_);
  start_locked();
}

void AutoSync::follow_settings() {
  std::lock_guard control(control_mutex_);
  if (tasks_.closed() || status_->running.load()) return;
  const auto config = store_.settings().get_config();
  if (!config || !config->auto_sync || !choose_backend(*config)) return;
  start_locked();
}

void AutoSync::start_locked() {
  status_->stop_requested.exchange(false);
  if (tasks_.closed()) return;
  if (status_->running.load()) {
    orvane_utils::log::info(kTarget, "[AutoSync] Already running, skipping start");
    return;
  }
  const auto config = store_.settings().get_config();
  if (!config) {
    orvane_utils::log::error(kTarget, "[AutoSync] Failed to get config: {}", config.error().text());
    return;
  }
  const auto backend = choose_backend(*config);
  if (!config->auto_sync || !backend) {
    orvane_utils::log::info(kTarget, "[AutoSync] Auto sync disabled or no valid backend; not starting");
    return;
  }
  status_->running.exchange(true);
  orvane_utils::log::info(kTarget, "[AutoSync] Starting background auto sync task (backend = Some({}))",
                          tvl_sync::to_string(*backend));
  auto task = std::make_shared<Task>();
  task->owner = shared_from_this();
  task->generation = tasks_.begin();
  runtime_.spawn([task] { task->wait(kStartPauseTicks, kStopDuringWait); });
}

void AutoSync::restart() {
  std::lock_guard control(control_mutex_);
  orvane_utils::log::info(kTarget, "[AutoSync] Stopping background auto sync task");
  if (!tasks_.retire(kRestartWait)) {
    // Only a round in progress holds a task this long; it ends after the
    // round, and the new task's rounds wait for it on the sync lock.
    orvane_utils::log::info(kTarget, "[AutoSync] Previous task still finishing its sync");
  }
  start_locked();
}

void AutoSync::stop() {
  std::lock_guard control(control_mutex_);
  if (!tasks_.retire(kStopWait, true)) {
    orvane_utils::log::warn(kTarget, "[AutoSync] Background task did not end in time");
  }
}

namespace {

class AutoSyncService final : public service::Service {
 public:
  explicit AutoSyncService(Options options) : options_(std::move(options)) {}

  std::string_view name() const override { return "auto-sync"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto clock = context.app.state<tvl_sync::debounce::DataChangeClock>();
    if (!clock) return std::unexpected("no data-change clock was made at start-up");
    auto lock = context.app.state<tvl_sync::SyncLock>();
    if (!lock) return std::unexpected("no sync lock was made at start-up");
    auto store = context.app.state<tvl_sync::SyncStore>();
    if (!store) return std::unexpected("no view of the store was made at start-up");
    auto status = context.app.state<AutoSyncStatus>();
    if (!status) {
      context.app.manage(std::make_shared<AutoSyncStatus>());
      status = context.app.state<AutoSyncStatus>();
    }
    Options options = options_;
    if (options.webdav.safety_backup_dir.empty()) {
      auto dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
      if (!dir) return std::unexpected("no data folder for the safety back-ups");
      options.webdav.safety_backup_dir = *dir;
    }
    if (options.gist.hosts.runtime == nullptr) options.gist.hosts.runtime = &context.app.runtime();
    if (!options.gist.plugin_hook) {
      if (auto hook = context.app.state<tvl_sync::PluginHook>()) options.gist.plugin_hook = *hook;
    }
    runtime_ = &context.app.runtime();
    sync_ = std::make_shared<AutoSync>(context.app, **store, *status, *clock, *lock, std::move(options));
    context.app.manage(sync_);
    sync_->start();
    return {};
  }

  // A save that switches auto-sync on, changes its window or gives it a
  // lane starts a task the settings now allow; off the saving thread,
  // since the restart waits for the old task.
  std::expected<void, std::string> reload(const std::optional<tvl_models::Config>& before,
                                          const tvl_models::Config& after) override {
    using C = tvl_models::Config;
    if (service::changed(before, after, &C::auto_sync, &C::auto_sync_second, &C::account_type, &C::github_token,
                         &C::gitee_token, &C::gitlab_token, &C::webdav_enabled, &C::webdav_url,
                         &C::webdav_username, &C::webdav_password)) {
      (void)runtime_->spawn_blocking([sync = sync_] { sync->restart(); });
    }
    return {};
  }

  void stop() override { sync_->stop(); }

 private:
  Options options_;
  tvl_runtime::Runtime* runtime_ = nullptr;
  std::shared_ptr<AutoSync> sync_;
};

}  // namespace

std::shared_ptr<service::Service> make_auto_sync_service(Options options) {
  return std::make_shared<AutoSyncService>(std::move(options));
}

}  // namespace tavrel_lib::sync::auto_sync

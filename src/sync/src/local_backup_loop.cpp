// The periodic loop of the local back-up, its start, restart and the
// back-up on demand, and the service that owns them.

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "shell/app.h"
#include "tavrel_lib/service/service.h"
#include "tavrel_lib/sync/local_backup.h"
#include "tvl_models/config.h"
#include "tvl_models/json/io.h"
#include "tvl_runtime/runtime.h"

namespace tavrel_lib::sync::local_backup {
namespace {

constexpr std::string_view kBackupLoopTarget = "tavrel_lib::local_backup";
constexpr int kStartPauseTicks = 5;
constexpr int kRetryTicks = 30;
// How long a restart waits for the old loop: one in its interval wait
// ends at its next tick.
constexpr std::chrono::milliseconds kRestartWait{2000};
// At exit: a back-up in progress is let finish (a cut one would leave
// only its temporary file, removed, but the exit would then lose it).
constexpr std::chrono::milliseconds kStopWait{60'000};

// The configured folder without surrounding white space; empty when none.
std::string configured_dir(const std::optional<std::string>& dir) {
  return dir ? std::string(orvane_utils::text::trim(*dir)) : std::string();
}

std::string path_text(const std::optional<std::string>& path) {
  return path ? fmt::format("Some(\"{}\")", *path) : std::string("None");
}

}  // namespace

// One loop: its generation, and what it does next. Every wait is a chain
// of timer ticks, each first asking whether the loop is still current.
struct LocalBackup::Loop : std::enable_shared_from_this<Loop> {
  std::shared_ptr<LocalBackup> owner;
  std::uint64_t generation = 0;

  void wait(int ticks, void (Loop::*then)()) {
    if (!owner->loops_.current(generation)) {
      orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Received stop signal during wait, exiting");
      owner->loops_.ended(generation);
      return;
    }
    if (ticks <= 0) {
      (this->*then)();
      return;
    }
    (void)owner->runtime_.after(owner->options_.tick,
                                [self = shared_from_this(), ticks, then] { self->wait(ticks - 1, then); });
  }

  void end() {
    owner->loops_.ended(generation);
    orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Background task stopped");
  }

  void pass() {
    if (!owner->loops_.current(generation)) {
      orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Received stop signal, exiting");
      end();
      return;
    }
    const auto config = owner->store_.settings().get_config();
    if (!config) {
      orvane_utils::log::error(kBackupLoopTarget, "[LocalBackup] Failed to get config: {}", config.error().text());
      wait(kRetryTicks, &Loop::pass);
      return;
    }
    if (!config->local_backup_enabled) {
      orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Disabled via config, stopping");
      end();
      return;
    }
    std::string dir = configured_dir(config->local_backup_dir);
    if (dir.empty()) {
      orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Backup directory removed, stopping");
      end();
      return;
    }
    const int interval = effective_interval(config->local_backup_interval_second);
    orvane_utils::log::info(kBackupLoopTarget,
                            "[LocalBackup] Running backup (interval = {}s, dir = {})", interval,
                            dir);
    (void)owner->runtime_.spawn_blocking([self = shared_from_this(), dir = std::move(dir), interval] {
      self->back_up(dir);
      orvane_utils::log::debug(kBackupLoopTarget, "[LocalBackup] Next backup in {} seconds", interval);
      self->wait(interval, &Loop::pass);
    });
  }

  void back_up(const std::string& dir) {
    try {
      auto result = owner->backup_serialised(dir);
      if (result) {
        orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Backup completed: {} (path = {})", result->message,
                                path_text(result->path));
        owner->app_.emit("local-backup-completed", to_json(*result));
      } else {
        orvane_utils::log::error(kBackupLoopTarget, "[LocalBackup] Backup failed: {}", result.error());
        owner->app_.emit("local-backup-error", tvl_models::json::write_text(result.error()));
      }
    } catch (const std::exception& e) {
      orvane_utils::log::error(kBackupLoopTarget, "[LocalBackup] Backup task panicked: {}", e.what());
    }
  }
};

LocalBackup::LocalBackup(shell::App& app, tvl_sync::SyncStore store,
                         std::shared_ptr<LocalBackupStatus> status, Options options)
    : app_(app),
      store_(std::move(store)),
      status_(std::move(status)),
      options_(std::move(options)),
      runtime_(app.runtime()),
      loops_(status_->running, status_->stop_requested) {}

LocalBackup::~LocalBackup() = default;

void LocalBackup::start() {
  std::lock_guard control(control_mutex_);
  start_locked();
}

void LocalBackup::start_locked() {
  status_->stop_requested.exchange(false);
  if (loops_.closed()) return;
  if (status_->running.load()) {
    orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Already running, skipping start");
    return;
  }
  const auto config = store_.settings().get_config();
  if (!config) {
    orvane_utils::log::error(kBackupLoopTarget, "[LocalBackup] Failed to get config: {}", config.error().text());
    return;
  }
  if (!config->local_backup_enabled) {
    orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Disabled, not starting");
    return;
  }
  const std::string dir = configured_dir(config->local_backup_dir);
  if (dir.empty()) {
    orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] No backup directory configured, not starting");
    return;
  }
  status_->running.exchange(true);
  orvane_utils::log::info(
      kBackupLoopTarget,
      "[LocalBackup] Starting background local backup task (dir = {}, interval = {}s)", dir,
      config->local_backup_interval_second);
  auto loop = std::make_shared<Loop>();
  loop->owner = shared_from_this();
  loop->generation = loops_.begin();
  runtime_.spawn([loop] { loop->wait(kStartPauseTicks, &Loop::pass); });
}

void LocalBackup::restart() {
  std::lock_guard control(control_mutex_);
  orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Stopping background local backup task");
  if (!loops_.retire(kRestartWait)) {
    // Only a back-up in progress holds a loop this long; it ends at its
    // next tick, and its back-up and the new loop's are serialised.
    orvane_utils::log::info(kBackupLoopTarget, "[LocalBackup] Previous task still finishing its backup");
  }
  start_locked();
}

void LocalBackup::stop() {
  std::lock_guard control(control_mutex_);
  if (!loops_.retire(kStopWait, true)) {
    orvane_utils::log::warn(kBackupLoopTarget, "[LocalBackup] Background task did not end in time");
  }
}

std::expected<LocalBackupResult, std::string> LocalBackup::backup_serialised(const std::string& dir) {
  std::lock_guard lock(backup_mutex_);
  return perform_backup(store_, dir, options_.clock);
}

std::expected<LocalBackupResult, std::string> LocalBackup::run_now() {
  const auto config = store_.settings().get_config();
  if (!config) return std::unexpected(config.error().text());
  if (!config->local_backup_dir) return std::unexpected("Local backup directory is not configured");
  const std::string dir = configured_dir(config->local_backup_dir);
  if (dir.empty()) return std::unexpected("Local backup directory is empty");
  try {
    return backup_serialised(dir);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Local backup task panicked: {}", e.what()));
  }
}

namespace {

class LocalBackupService final : public service::Service {
 public:
  explicit LocalBackupService(Options options) : options_(std::move(options)) {}

  std::string_view name() const override { return "local-backup"; }

  std::expected<void, std::string> start(const service::Context& context) override {
    auto store = context.app.state<tvl_sync::SyncStore>();
    if (!store) return std::unexpected("no view of the store was made at start-up");
    auto status = context.app.state<LocalBackupStatus>();
    if (!status) {
      context.app.manage(std::make_shared<LocalBackupStatus>());
      status = context.app.state<LocalBackupStatus>();
    }
    backup_ = std::make_shared<LocalBackup>(context.app, **store, *status, options_);
    context.app.manage(backup_);
    backup_->start();
    return {};
  }

  // The settings page saves a field at a time: a change of the switch,
  // the folder or the interval is the restart the user asked for.
  std::expected<void, std::string> reload(const std::optional<tvl_models::Config>& before,
                                          const tvl_models::Config& after) override {
    using C = tvl_models::Config;
    if (service::changed(before, after, &C::local_backup_enabled, &C::local_backup_dir,
                         &C::local_backup_interval_second)) {
      backup_->restart();
    }
    return {};
  }

  void stop() override { backup_->stop(); }

 private:
  Options options_;
  std::shared_ptr<LocalBackup> backup_;
};

}  // namespace

std::shared_ptr<service::Service> make_local_backup_service(Options options) {
  return std::make_shared<LocalBackupService>(std::move(options));
}

}  // namespace tavrel_lib::sync::local_backup

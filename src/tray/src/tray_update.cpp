// The tray's update item: check the feed, ask, download, install, restart.
#include <atomic>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/app_reset/app_reset.h"
#include "tavrel_lib/tray/tray_handler.h"
#include "tavrel_lib/tray/update_state.h"
#include "tvl_db/settings.h"
#include "tvl_models/config.h"
#include "tavrel_lib/updater/updater.h"

namespace tavrel_lib::tray::handler {
namespace {

constexpr std::string_view kTrayUpdateTarget = "tavrel_lib::tray::handler";

// One update run at a time: two would install over the program together.
std::atomic<bool>& update_running() {
  static std::atomic<bool> running{false};
  return running;
}

struct RunningFlag {
  ~RunningFlag() { update_running().store(false); }
};

// Logs the download's progress once at each quarter, as the bytes cross it;
// without a stated total nothing is logged.
class ProgressLog {
 public:
  void operator()(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return;
    const double percent = static_cast<double>(received) / static_cast<double>(total) * 100.0;
    const unsigned step = percent >= 100.0 ? 100u : static_cast<unsigned>(percent) / 25u * 25u;
    if (step == 0 || step <= logged_) return;
    logged_ = step;
    orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Download progress: {}%", step);
  }

 private:
  unsigned logged_ = 0;
};

}  // namespace

bool handle_update(shell::App& app, bool install) {
  orvane_utils::log::info(
      kTrayUpdateTarget, "{}",
      install ? "[Tray] Installing pending update..." : "[Tray] Checking for updates...");
  bool idle = false;
  if (!update_running().compare_exchange_strong(idle, true)) {
    orvane_utils::log::info(kTrayUpdateTarget, "[Tray] An update run is already in progress");
    return false;
  }
  std::string language;
  if (auto settings = app.state<tvl_db::Settings>()) {
    if (auto config = (*settings)->get_config()) language = config->language;
  }
  app.runtime().spawn([&app, language = std::move(language), install] {
    const RunningFlag flag;
    run_update(app, language, install);
  });
  return true;
}

void run_update(shell::App& app, std::string language, bool install) {
  const auto texts = i18n::get_update_texts(language);
  const auto slots = tray::slots_of(app);
  std::unique_ptr<updater::Updater> up;
  try {
    up = slots->make_updater ? slots->make_updater()
                             : std::make_unique<updater::Updater>(updater::default_config(app.identity().version));
  } catch (const std::exception& e) {
    orvane_utils::log::error(kTrayUpdateTarget, "[Tray] Updater init failed: {}", e.what());
    return;
  }
  if (!up) {
    orvane_utils::log::error(kTrayUpdateTarget, "[Tray] Updater init failed: no updater");
    return;
  }
  auto found = up->check();
  if (!found) {
    orvane_utils::log::error(kTrayUpdateTarget, "[Tray] Update check failed: {}", found.error());
    // The user asked and waits for an answer: a build without a feed says
    // that no check can be made, any other failure what stopped this one.
    tell_user(app, up->config().endpoints.empty() ? texts.unavailable
                                                  : fill_placeholder(texts.check_failed, found.error()));
    return;
  }
  if (!*found) {
    orvane_utils::log::info(kTrayUpdateTarget, "{}",
                            install ? "[Tray] No update available" : "[Tray] Already up to date");
    tray::clear_update_state();
    if (!install) show_notification(app, texts.up_to_date);
    return;
  }
  const auto& release = **found;
  if (install) {
    orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Installing update v{}", release.version);
  } else {
    orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Update available: v{}", release.version);
    tray::set_update_available(release.version);
  }
  // Installing restarts the program: whatever the user has open would go
  // without a word, so they choose the moment.
  const auto question = i18n::get_confirm_texts(language).install_update;
  if (!app.dialogs().confirm("Tavrel", fill_placeholder(question, release.version))) {
    orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Update v{} declined", release.version);
    return;
  }
  show_notification(app, fill_placeholder(texts.downloading, release.version));
  ProgressLog progress;
  auto bytes = up->download(
      release, [&progress](std::uint64_t received, std::uint64_t total) { progress(received, total); },
      [install] {
        orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Download complete, installing...");
        if (!install) tray::set_update_downloaded();
      });
  auto installed = bytes ? up->install(*bytes) : std::unexpected(bytes.error());
  if (!installed) {
    orvane_utils::log::error(kTrayUpdateTarget, "[Tray] Update install failed: {}", installed.error());
    show_notification(app, fill_placeholder(texts.failed, installed.error()));
    return;
  }
  orvane_utils::log::info(kTrayUpdateTarget, "[Tray] Update installed, restarting...");
  tray::clear_update_state();
  if (slots->stop_plugin_backends) slots->stop_plugin_backends();
  if (slots->restart) {
    slots->restart(app);
  } else {
    app_reset::request_restart(app);
  }
}

}  // namespace tavrel_lib::tray::handler

#include "app_paths_core/paths.h"
#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/data_effects.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tvl_sync/debounce.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kDataEffectsTarget = "tavrel_lib::commands::data";

// Until the plug-in part lands: nothing is installed from npm, so no
// snippet has a package; the rest is logged so a run shows what would have
// happened. Snippet hot keys are registered, file lists go to the
// clipboard the expansion engine writes to, and the pages' notices of a
// change stamp the data-change clock.
class LoggingDataEffects final : public DataEffects {
 public:
  explicit LoggingDataEffects(std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock)
      : clock_(std::move(clock)) {}

  std::expected<std::optional<std::string>, std::string> find_npm_package(
      std::string_view /*snippet_key*/) override {
    return std::nullopt;
  }

  std::expected<void, std::string> uninstall_npm_package(tvl_db::Database& /*db*/,
                                                         std::string_view package) override {
    orvane_utils::log::warn(kDataEffectsTarget, "[Plugin] npm uninstall of {} is not available yet", package);
    return std::unexpected(
        std::string("npm uninstall failed: plug-in packages are not available yet"));
  }

  void set_clipboard_file_list(shell::App& app,
                               const std::vector<std::filesystem::path>& paths) override {
    const auto engine = app.state<keyboard::Engine>();
    if (!engine) {
      orvane_utils::log::warn(
          kDataEffectsTarget, "[Clipboard] No clipboard yet; file list of {} path(s) not set", paths.size());
      return;
    }
    std::vector<std::string> files;
    files.reserve(paths.size());
    for (const auto& path : paths) files.push_back(path.string());
    (void)(*engine)->clipboard().copy_files(files);
  }

  void notify_data_change() override {
    if (clock_) {
      clock_->notify_data_change();
    } else {
      orvane_utils::log::trace(kDataEffectsTarget, "[AutoSync] data changed (no data-change clock given)");
    }
  }

  std::expected<std::filesystem::path, std::string> npm_plugin_dir() override {
    auto data_dir = app_paths_core::get_app_data_dir(app_paths_core::AppPathsConfig{});
    if (!data_dir) return std::unexpected(std::string("App data dir not available"));
    return *data_dir / "plugins-npm";
  }

 private:
  const std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock_;
};

}  // namespace

std::shared_ptr<DataEffects> make_logging_data_effects(
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock) {
  return std::make_shared<LoggingDataEffects>(std::move(clock));
}

}  // namespace tavrel_lib::commands

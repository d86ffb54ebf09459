#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/data_effects.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/plugin/npm_folder.h"
#include "tavrel_lib/plugin/npm_plugins.h"
#include "tavrel_lib/plugin/npm_snippet.h"
#include "tvl_db/library.h"
#include "tvl_sync/debounce.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kDataEffectsTarget = "tavrel_lib::commands::data";

// The npm plug-in folder's snippet map names a snippet's package, whose
// removal goes through npm (or, on a machine without npm, removes the
// package's folder itself, so that deleting never stops half-way). Snippet
// hot keys are registered, file lists go to the clipboard the expansion
// engine writes to, and the pages' notices of a change stamp the
// data-change clock.
class LoggingDataEffects final : public DataEffects {
 public:
  LoggingDataEffects(std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock,
                     std::shared_ptr<const plugin::npm::NpmPlugins> npm)
      : clock_(std::move(clock)), npm_(std::move(npm)) {}

  std::expected<std::optional<std::string>, std::string> find_npm_package(std::string_view snippet_key) override {
    if (!npm_->folder) return std::unexpected(npm_->folder.error());
    return plugin::npm::find_package_by_snippet_key(*npm_->folder, snippet_key);
  }

  std::expected<void, std::string> uninstall_npm_package(tvl_db::Library& library,
                                                         std::string_view package) override {
    if (!npm_->folder) return std::unexpected(npm_->folder.error());
    return plugin::npm::uninstall_for_package(library, *npm_->folder, npm_->npm, package,
                                              plugin::npm::WithoutNpm::RemoveFolder);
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

  std::expected<std::filesystem::path, std::string> npm_plugin_dir() override { return npm_->folder; }

 private:
  const std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock_;
  const std::shared_ptr<const plugin::npm::NpmPlugins> npm_;
};

}  // namespace

std::shared_ptr<DataEffects> make_logging_data_effects(
    std::shared_ptr<tvl_sync::debounce::DataChangeClock> clock, std::shared_ptr<const plugin::npm::NpmPlugins> npm) {
  if (!npm) npm = std::make_shared<const plugin::npm::NpmPlugins>(plugin::npm::NpmPlugins::system());
  return std::make_shared<LoggingDataEffects>(std::move(clock), std::move(npm));
}

}  // namespace tavrel_lib::commands

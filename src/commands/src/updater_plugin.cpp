// The updater as pages reach it: "plugin:updater|check", "download",
// "install" and "download_and_install". A release that `check` finds is
// held by number for the page that asked; `download` fetches and verifies
// its package and keeps it, `install` puts a verified package in place.
// Nothing unverified is ever kept or installed.
#include <mutex>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/updater_commands.h"
#include "tvl_models/json/io.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

constexpr std::string_view kUpdaterPluginTarget = "tavrel_lib::commands::updater";

class FoundUpdate : public shell::Resource {
 public:
  explicit FoundUpdate(updater::Release found) : release(std::move(found)) {}
  const updater::Release release;

  void keep(std::string verified) {
    std::lock_guard lock(mutex_);
    package_ = std::move(verified);
  }
  std::optional<std::string> package() const {
    std::lock_guard lock(mutex_);
    return package_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> package_;
};

// The page's arguments, read under the rules of stored records, so that
// malformed text gets the reader's error and nesting stays within the
// records' limit; a payload that is not an object has no arguments.
std::expected<json, std::string> updater_arguments(const shell::PluginCall& call) {
  auto args = tvl_models::json::parse_tree(call.payload);
  if (!args) return std::unexpected(args.error().text());
  if (!args->is_object()) return json::object();
  return std::move(*args);
}

std::expected<std::shared_ptr<FoundUpdate>, std::string> found_update(
    shell::App& app, const shell::PluginCall& call) {
  const auto args = updater_arguments(call);
  if (!args) return std::unexpected(args.error());
  const auto rid = args->find("rid");
  if (rid == args->end() || !rid->is_number_unsigned()) {
    return std::unexpected(std::string("missing or invalid argument rid"));
  }
  // Read through the object, not the iterator: GCC 12 sees a null there.
  return app.resources().get<FoundUpdate>(shell::page_label(call.origin), args->at("rid").get<shell::ResourceId>());
}

// Downloads and verifies the update's package, telling the calling page how
// far it got when the answer announced its length.
std::expected<std::string, std::string> fetch(shell::App& app, const updater::Updater& updater,
                                              const shell::PluginCall& call, FoundUpdate& update,
                                              std::string_view finished_line) {
  const std::string page = shell::page_label(call.origin);
  // The arguments read when the release was looked up.
  const auto rid = updater_arguments(call).value_or(json::object())["rid"];
  const auto progress = [&app, &page, &rid](std::uint64_t received, std::uint64_t total) {
    if (total == 0) return;
    app.emit_to(page, "updater://progress",
                json{{"rid", rid}, {"received", received}, {"total", total}}.dump());
  };
  return updater.download(update.release, progress, [finished_line] {
    orvane_utils::log::info(kUpdaterPluginTarget, "{}", finished_line);
  });
}

}  // namespace

void install_updater_plugin(shell::App& app, updater::Config config) {
  auto shared = std::make_shared<const updater::Updater>(std::move(config));
  app.register_blocking_plugin_command(
      "plugin:updater|check",
      [&app, shared](const shell::PluginCall& call) -> shell::CommandResult {
        auto found = shared->check();
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::string("null");
        const auto& release = **found;
        json answer{{"currentVersion", shared->config().current_version},
                    {"version", release.version},
                    {"body", release.notes}};
        answer["rid"] =
            app.resources().add(shell::page_label(call.origin), std::make_shared<FoundUpdate>(release));
        return answer.dump(-1, ' ', false, json::error_handler_t::replace);
      });
  app.register_blocking_plugin_command(
      "plugin:updater|download",
      [&app, shared](const shell::PluginCall& call) -> shell::CommandResult {
        auto update = found_update(app, call);
        if (!update) return std::unexpected(update.error());
        auto bytes = fetch(app, *shared, call, **update, "Update download complete");
        if (!bytes) return std::unexpected(bytes.error());
        (*update)->keep(std::move(*bytes));
        return std::string("null");
      });
  app.register_blocking_plugin_command(
      "plugin:updater|install",
      [&app, shared](const shell::PluginCall& call) -> shell::CommandResult {
        auto update = found_update(app, call);
        if (!update) return std::unexpected(update.error());
        const auto package = (*update)->package();
        if (!package) return std::unexpected(std::string("the update has not been downloaded"));
        if (auto installed = shared->install(*package); !installed) {
          return std::unexpected(installed.error());
        }
        return std::string("null");
      });
  app.register_blocking_plugin_command(
      "plugin:updater|download_and_install",
      [&app, shared](const shell::PluginCall& call) -> shell::CommandResult {
        auto update = found_update(app, call);
        if (!update) return std::unexpected(update.error());
        auto bytes = fetch(app, *shared, call, **update,
                           "Update download complete, preparing to install...");
        if (!bytes) return std::unexpected(bytes.error());
        if (auto installed = shared->install(*bytes); !installed) {
          return std::unexpected(installed.error());
        }
        return std::string("null");
      });
}

}  // namespace tavrel_lib::commands

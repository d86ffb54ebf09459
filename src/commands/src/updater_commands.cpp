#include "tavrel_lib/commands/updater_commands.h"

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "shell/app.h"
#include "tavrel_lib/commands/bind.h"

namespace tavrel_lib::commands {
namespace {

constexpr std::string_view kUpdaterTarget = "tavrel_lib::commands::updater";

struct Fetched {
  updater::Release release;
  std::string bytes;
};

// Whether a newer release is out, its version and its notes, as the
// pages read it: a list of the three, the last two empty when there is none.
struct UpdateCheckAnswer {
  bool available = false;
  std::string version;
  std::string notes;
};

void write_json(tvl_models::json::Writer& w, const UpdateCheckAnswer& value) {
  w.begin_array();
  w.boolean(value.available);
  w.string(value.version);
  w.string(value.notes);
  w.end_array();
}

std::string describe_json(tvl_models::json::TypeScript&, const UpdateCheckAnswer*) {
  return "[boolean, string, string]";
}

// The newest release, downloaded and verified, with "selfupdate-progress"
// sent to the pages on the way; "NO_UPDATE_AVAILABLE" when there is none.
std::expected<Fetched, std::string> fetch_release(const updater::Updater& updater, shell::App* app,
                                                  std::string_view finished_line) {
  auto found = updater.check();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("NO_UPDATE_AVAILABLE"));
  // The fraction received so far, when the answer announced its length.
  const auto progress = [app](std::uint64_t received, std::uint64_t total) {
    if (total == 0) return;
    nlohmann::json payload{{"data", static_cast<double>(received) / static_cast<double>(total)}};
    app->emit("selfupdate-progress", payload.dump());
  };
  auto bytes = updater.download(**found, progress, [finished_line] {
    orvane_utils::log::info(kUpdaterTarget, "{}", finished_line);
  });
  if (!bytes) return std::unexpected(bytes.error());
  return Fetched{std::move(**found), std::move(*bytes)};
}

}  // namespace

void bind_updater_commands(Dispatcher& d, updater::Config config) {
  auto shared = std::make_shared<const updater::Updater>(std::move(config));
  must(bind_command(d, "check_for_update", CommandKind::Async,
                    [shared]() -> std::expected<UpdateCheckAnswer, std::string> {
                      auto found = shared->check();
                      if (!found) return std::unexpected(found.error());
                      if (!*found) return UpdateCheckAnswer{};
                      return UpdateCheckAnswer{true, (*found)->version, (*found)->notes};
                    }));
  must(bind_command(
      d, "download_update", CommandKind::Async,
      [shared](shell::App* app) -> TextAnswer {
        auto fetched = fetch_release(*shared, app, "Update download complete");
        if (!fetched) return std::unexpected(Refusal{fetched.error()});
        // The page gets a path, not megabytes of numbers over the bridge.
        auto path = shared->save(fetched->release, fetched->bytes);
        if (!path) return std::unexpected(Refusal{path.error()});
        return path->string();
      },
      AppHandle{}));
  must(bind_command(
      d, "download_and_install_update", CommandKind::Async,
      [shared](shell::App* app) -> std::expected<void, std::string> {
        auto fetched =
            fetch_release(*shared, app, "Update download complete, preparing to install...");
        if (!fetched) return std::unexpected(fetched.error());
        if (auto installed = shared->install(fetched->bytes); !installed) {
          return std::unexpected(installed.error());
        }
        return {};
      },
      AppHandle{}));
}

}  // namespace tavrel_lib::commands

// The commands that change the whole library at once: bringing in a back-up
// document and wiping the library. Both run on the blocking pool: a large
// document or library keeps them busy far longer than a page command should
// hold the main loop.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "data_commands_support.h"
#include "store_concern.h"
#include "tavrel_lib/commands/bind.h"
#include "tvl_db/backups.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/record.h"

namespace tavrel_lib::commands::data {
namespace {

namespace fs = std::filesystem;

// What the import stored, as the page reads it.
struct ImportCounts {
  std::uint32_t groups = 0;
  std::uint32_t snippets = 0;
  std::uint32_t files = 0;
  std::uint32_t clipboard_items = 0;
};

constexpr auto kImportCountsSchema = tvl_models::json::schema<ImportCounts>(
    "ImportCounts", tvl_models::json::required("groups", &ImportCounts::groups),
    tvl_models::json::required("snippets", &ImportCounts::snippets),
    tvl_models::json::required("files", &ImportCounts::files),
    tvl_models::json::required("clipboardItems", &ImportCounts::clipboard_items));

void write_json(tvl_models::json::Writer& w, const ImportCounts& value) {
  tvl_models::json::write_record(w, value, kImportCountsSchema);
}
std::string describe_json(tvl_models::json::TypeScript& ts, const ImportCounts*) {
  return tvl_models::json::describe_record(ts, kImportCountsSchema);
}

// Wipes the library; with `clear_plugins` also the npm plug-in folder. A
// failure after the wipe is answered although the library is gone already.
Answer<void> delete_all_data(DataEffects& effects, tvl_db::Backups& backups, bool clear_plugins) {
  if (auto wiped = backups.delete_all_data(); !wiped) return std::unexpected(wiped.error().text());
  if (!clear_plugins) return {};
  auto dir = effects.npm_plugin_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  const auto found = fs::status(*dir, ec);
  if (ec || !fs::exists(found)) return {};  // no folder, nothing to remove
  fs::remove_all(*dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace

void bind_bulk_commands(Dispatcher& d, const std::shared_ptr<DataEffects>& effects) {
  // The database reads and checks the whole document before it changes
  // anything, then flushes and rebuilds the trigger list.
  must(bind_blocking_command(
      d, "import_data", CommandKind::Sync,
      [](BackupsState backups, std::string document,
         bool overwrite) -> std::expected<ImportCounts, std::string> {
        auto stats = backups->import_backup(document, overwrite);
        if (!stats) return std::unexpected(stats.error().text());
        return ImportCounts{stats->groups, stats->snippets, stats->files, stats->clipboard_items};
      },
      kStoreBackups, Arg<std::string>{"backupJson"}, Arg<bool>{"overwrite"}));
  must(bind_blocking_command(
      d, "delete_all_data", CommandKind::Sync,
      [effects](BackupsState backups, std::optional<bool> clear_plugins) {
        return delete_all_data(*effects, *backups, clear_plugins.value_or(false));
      },
      kStoreBackups, OptArg<bool>{"clearPluginsNpm"}));
}

}  // namespace tavrel_lib::commands::data

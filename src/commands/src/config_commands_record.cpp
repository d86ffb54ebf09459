// The whole settings record: read it, and replace it from the settings
// page, keeping what the sync engines own.

#include <nlohmann/json.hpp>

#include <optional>

#include "config_commands_internal.h"
#include "orvane_utils/log.h"
#include "tavrel_lib/service/service.h"
#include "tvl_models/sync_owned_fields.h"

namespace tavrel_lib::commands::config {
namespace {

// The page's record replaces the stored one, except the fields the sync
// engines write themselves; then each service follows the fields it owns.
// The settings are stored whatever happens to a service: a service that
// cannot follow (a server port that cannot be bound, a trigger list that
// cannot be built) is the page's answer, once every service has followed
// the record.
Done set_config(Settings& db, service::Services& services, const nlohmann::json& value) {
  auto incoming = Config::from_value(value);
  if (!incoming) return std::unexpected(incoming.error().text());
  Config next = std::move(*incoming);
  next.normalize_voice_local_asr();

  // A stored record that cannot be read is replaced by the page's record
  // as it is, and every service follows it as wholly changed.
  auto before = db.get_config();
  if (!before) {
    orvane_utils::log::warn(kTarget, "[set_config] Stored settings unreadable ({}); storing the given record",
                            before.error().text());
  }
  std::optional<Config> replaced;
  Config written;
  if (before) {
    auto changed = change_config(db, [&](Config& stored) -> Done {
      tvl_models::keep_sync_owned_fields(stored, next);
      replaced = std::exchange(stored, next);
      return {};
    });
    if (!changed) return std::unexpected(changed.error());
    written = std::move(*changed);
  } else {
    if (auto done = db.set_config(next); !done) return std::unexpected(done.error().text());
    written = std::move(next);
  }
  return services.reload(replaced, written);
}

}  // namespace

void bind_record_commands(Dispatcher& d, const Services& services) {
  must(bind_command(
      d, "get_config", CommandKind::Sync,
      [](const SettingsState& db) { return db->get_config(); }, kSettings));
  must(bind_command(
      d, "set_config", CommandKind::Sync,
      [services](shell::App*, const SettingsState& db, const nlohmann::json& config) {
        return set_config(*db, *services, config);
      },
      // Pages send back the whole record they read: a key left out would
      // be stored as its default.
      AppHandle{}, kSettings, Arg<nlohmann::json, AsWritten<Config>>{"config"}));
}

}  // namespace tavrel_lib::commands::config

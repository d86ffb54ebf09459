#pragma once

// Shared by the files of the settings commands: the locked read-change-write
// of the settings record, the change announcement, the white-space rules of
// the text settings, and the binders of each family.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavrel_lib/commands/bind.h"
#include "store_concern.h"
#include "tavrel_lib/commands/settings_effects.h"
#include "tvl_db/settings.h"
#include "orvane_utils/text.h"

namespace tavrel_lib::service {
class Services;
}

namespace tavrel_lib::commands::config {

using tvl_db::Settings;
using tvl_models::Config;
using orvane_utils::text::is_blank;
using orvane_utils::text::trim;
using Effects = std::shared_ptr<SettingsEffects>;
// Nothing, or the text the page is answered with.
using Done = std::expected<void, std::string>;

inline constexpr std::string_view kTarget = "tavrel_lib::commands::config";

// The settings of the store every settings command reads, under the key "db".
inline constexpr StoreConcern<Settings> kSettings{"db"};

// Reads the settings record, applies `change` and writes the record back,
// all under the store's settings lock; returns the record as written.
// `change` may refuse with a text: nothing is written then and the text is
// answered. A database failure answers its text. `change` runs only after
// a successful read and must not call the database's settings operations.
// A changed field whose text is longer than the settings record allows a
// page to set is refused with "<key>: text longer than <bound> bytes".
using Change = std::function<Done(Config&)>;
std::expected<Config, std::string> change_config(Settings& db, const Change& change);
// The same for a change that never refuses itself.
Done write_setting(Settings& db, const std::function<void(Config&)>& change);
// `write_setting`, then `services` follow the record as written (the
// services that own a changed field react; their first error is answered,
// the record staying stored).
using Services = std::shared_ptr<service::Services>;
Done store_and_follow(Settings& db, service::Services& services, const std::function<void(Config&)>& change);

// Sends "config:changed" to every window: {"scope": scope, "keys": [key]}.
void emit_config_changed(shell::App& app, std::string_view scope, std::string_view key);

// The first `count` characters (code points) of `text`.
std::string_view first_characters(std::string_view text, std::size_t count);

// Binds a setting that stores its argument unchanged and does nothing else.
template <class T>
void bind_plain_setting(Dispatcher& d, std::string_view command, std::string_view key,
                        T Config::*field) {
  must(bind_command(
      d, command, CommandKind::Sync,
      [field](const SettingsState& db, T value) {
        return write_setting(*db, [&](Config& c) { c.*field = std::move(value); });
      },
      kSettings, Arg<T>{key}));
}

// Binds a setting that a service follows: stores its argument as `keep`
// makes it, then has the services follow the record (`store_and_follow`).
template <class T, class Keep = std::identity>
void bind_followed_setting(Dispatcher& d, const Services& services, std::string_view command, std::string_view key,
                           T Config::*field, Keep keep = {}) {
  must(bind_command(
      d, command, CommandKind::Sync,
      [services, field, keep](const SettingsState& db, const T& value) {
        return store_and_follow(*db, *services, [&](Config& c) { c.*field = keep(value); });
      },
      kSettings, Arg<T>{key}));
}

// The families, one file each.
void bind_record_commands(Dispatcher& d, const Services& services);   // whole record
void bind_general_commands(Dispatcher& d, const Effects& effects);     // appearance, general
void bind_expansion_commands(Dispatcher& d, const Services& services);  // triggers, fill-in, suggestions
void bind_search_commands(Dispatcher& d, const Effects& effects,       // search window, inline search
                          const Services& services);
void bind_hotkey_commands(Dispatcher& d, const Effects& effects,       // global hot keys
                          const Services& services);
void bind_account_commands(Dispatcher& d, const Effects& effects);     // account, code hosts, WebDAV, auto-sync
void bind_startup_commands(Dispatcher& d, const Effects& effects,      // login item, start-up switches, keyboard start
                           const Services& services);
void bind_capture_commands(Dispatcher& d, const Effects& effects);     // capture settings, last expansion

}  // namespace tavrel_lib::commands::config

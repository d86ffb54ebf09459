#pragma once

// The settings commands: read and change the settings record and the
// capture settings, one setting or the whole record at a time, and tell
// the running application what changed (see settings_effects.h).
//
// Every change of the settings record is one read-change-write under the
// database's settings lock, so a command never undoes a change that another
// command or a sync made at the same time. A check that refuses a value
// writes nothing. Effects that need the new value run only after the write
// succeeded; a failure among them is answered while the new value stays
// stored.

#include <memory>

namespace tavrel_lib::service {
class Services;
}

namespace tavrel_lib::commands {

class Dispatcher;
class SettingsEffects;

// Binds every settings command. They read the database from the managed
// state `tvl_db::Database` (answering the state-lookup text until it is
// registered) and reach the rest of the application through `effects`;
// `set_config` and the commands of settings a service owns (the hot keys,
// the trigger, inline-search and suggestion settings, the login item)
// reload `services` once after they have stored the record, and answer the
// first error of a reload. Throws std::logic_error when the
// registry refuses a binding, which is a programming error to be caught at
// start-up.
void bind_config_commands(Dispatcher& dispatcher, std::shared_ptr<SettingsEffects> effects,
                          std::shared_ptr<service::Services> services);

}  // namespace tavrel_lib::commands

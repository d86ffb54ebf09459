#include "tavrel_lib/commands/config_commands.h"

#include "config_commands_internal.h"

namespace tavrel_lib::commands {

void bind_config_commands(Dispatcher& dispatcher, std::shared_ptr<SettingsEffects> effects,
                          std::shared_ptr<service::Services> services) {
  config::bind_record_commands(dispatcher, services);
  config::bind_general_commands(dispatcher, effects);
  config::bind_expansion_commands(dispatcher, services);
  config::bind_search_commands(dispatcher, effects, services);
  config::bind_hotkey_commands(dispatcher, effects, services);
  config::bind_account_commands(dispatcher, effects);
  config::bind_startup_commands(dispatcher, effects, services);
  config::bind_capture_commands(dispatcher, effects);
}

}  // namespace tavrel_lib::commands

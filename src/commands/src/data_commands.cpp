#include "tavrel_lib/commands/data_commands.h"

#include <array>

#include "data_commands_support.h"

namespace tavrel_lib::commands {

bool is_system_key(std::string_view key) {
  // The union of every prefix the program keeps for itself: a page that
  // could write one of these could change settings, forge sync state or
  // edit a read-only shared copy behind the guards of the other commands.
  // "code_approved_" and "plugin_backend_approved_": this machine's consent
  // to run a snippet's code and a plug-in's back end.
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "config_", "machine_id", "sync_", "shared_", "daily_usage", "code_approved_", "plugin_backend_approved_"};
  for (auto prefix : kPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

void bind_data_commands(Dispatcher& d, std::shared_ptr<DataEffects> effects) {
  if (!effects) effects = make_logging_data_effects();
  data::bind_group_commands(d, effects);
  data::bind_snippet_commands(d, effects);
  data::bind_file_commands(d);
  data::bind_trigger_commands(d);
  data::bind_raw_key_commands(d);
  data::bind_clipboard_export_command(d, effects);
  data::bind_search_commands(d);
  data::bind_sync_status_commands(d, effects);
  data::bind_bulk_commands(d, effects);
  data::bind_sync_log_commands(d);
}

}  // namespace tavrel_lib::commands

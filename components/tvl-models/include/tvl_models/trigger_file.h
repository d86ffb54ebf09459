#pragma once

// One element of the trigger list: a file with the context of the group that
// directly holds its snippet, resolved against the settings.

#include <optional>
#include <string>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/snippet.h"

namespace tvl_models {

struct TriggerFile {
  File file;
  std::string group_key;                    // "groupKey"
  std::string prefix;                       // "prefix": the group's
  ExpandIn expand_in;                       // "expandIn": the effective scope
  std::optional<std::string> expand_when;   // "expandWhen": the group's
  std::string abbr_prefix;                  // "abbrPrefix": prefix + abbr, no separator
  std::vector<std::string> effective_trigger_keys;  // "effectiveTriggerKeys"
  bool effective_enable_trigger_key = false;        // "effectiveEnableTriggerKey"
  std::optional<std::string> hotkey;        // "hotkey": the file's
  std::string snippet_title;                // "snippetTitle": the snippet's description

  bool operator==(const TriggerFile&) const = default;

  // Fills the entry of `file` of `snippet` in `group`, with the settings'
  // `triggerKeys` and `enableNeedTriggerKey`: the file's own scope or else the
  // group's; the group's trigger-key switch or else the settings'; the group's
  // trigger keys when set (even empty) or else the settings', and the
  // settings' when a trigger key is required and that list is empty.
  static TriggerFile make(const File& file, const Group& group, const Snippet& snippet,
                          const std::vector<std::string>& settings_trigger_keys,
                          bool settings_enable_need_trigger_key);
  // The same, taking the file over.
  static TriggerFile make(File&& file, const Group& group, const Snippet& snippet,
                          const std::vector<std::string>& settings_trigger_keys,
                          bool settings_enable_need_trigger_key);

  // The 14 keys of the file, then the context keys; `expandIn` and `hotkey`
  // therefore appear twice, the later `expandIn` being the effective scope.
  std::string serialize() const;
};

void write_json(json::Writer& w, const TriggerFile& value);
std::string describe_json(json::TypeScript& ts, const TriggerFile*);

}  // namespace tvl_models

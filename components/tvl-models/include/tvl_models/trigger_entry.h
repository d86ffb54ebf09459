#pragma once

// One element of the trigger list as the library keeps it: what the key path,
// the executor, the hot keys, voice and the inline search read of one
// expandable file, and no more. The content and the rest of the file record
// stay in the store, read when a snippet expands; the options of the group
// are resolved once per group and shared by its entries.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tvl_models/expand_in.h"
#include "tvl_models/file.h"
#include "tvl_models/group.h"
#include "tvl_models/snippet.h"
#include "tvl_models/trigger_file.h"

namespace tvl_models {

// The options an entry takes from the group that directly holds its snippet,
// resolved against the settings; one value for every file of the group that
// has no scope of its own.
struct TriggerContext {
  std::string group_key;
  std::string prefix;                      // the group's
  ExpandIn expand_in;                      // the effective scope
  std::optional<std::string> expand_when;  // the group's
  std::vector<std::string> effective_trigger_keys;
  bool effective_enable_trigger_key = false;

  bool operator==(const TriggerContext&) const = default;

  // The context of `group` with the settings' `triggerKeys` and
  // `enableNeedTriggerKey`: the group's trigger-key switch or else the
  // settings'; the group's trigger keys when set (even empty) or else the
  // settings', and the settings' when a trigger key is required and that
  // list is empty.
  static std::shared_ptr<const TriggerContext> of(const Group& group,
                                                  const std::vector<std::string>& settings_trigger_keys,
                                                  bool settings_enable_need_trigger_key);
};

// The fields of the file an entry keeps.
struct TriggerFileFields {
  std::string key;
  std::string super_key;  // the snippet's key
  std::string filename;
  std::string env;
  std::string abbr;
  std::optional<std::string> abbr_match;
  std::vector<std::string> voice_alias;

  bool operator==(const TriggerFileFields&) const = default;
};

struct TriggerEntry {
  TriggerFileFields file;
  std::string abbr_prefix;            // the group's prefix + the file's abbr, no separator
  std::optional<std::string> hotkey;  // the file's
  std::string snippet_title;          // the snippet's description
  // Shared with the other entries of the group; never null in an entry the
  // library made (an entry without one reads as in a group without options).
  std::shared_ptr<const TriggerContext> context;

  // Equal when every field and the context's values are.
  bool operator==(const TriggerEntry& other) const;

  const TriggerContext& options() const;
  const std::string& group_key() const { return options().group_key; }
  const std::string& prefix() const { return options().prefix; }
  const ExpandIn& expand_in() const { return options().expand_in; }
  const std::optional<std::string>& expand_when() const { return options().expand_when; }
  const std::vector<std::string>& effective_trigger_keys() const { return options().effective_trigger_keys; }
  bool effective_enable_trigger_key() const { return options().effective_enable_trigger_key; }

  // The entry of `file` of `snippet` in the group whose context is
  // `group_context`: a file with a scope of its own gets a context of its own.
  static TriggerEntry make(const File& file, const std::shared_ptr<const TriggerContext>& group_context,
                           const Snippet& snippet);

  // The whole record the entry was made from, as the trigger commands
  // answer it, with `stored` the file as the store holds it.
  TriggerFile whole(File stored) const;
};

}  // namespace tvl_models

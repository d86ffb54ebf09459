#include "tvl_models/trigger_file.h"

#include "file_fields.h"
#include "tvl_models/json/codec.h"
#include "tvl_models/json/io.h"

namespace tvl_models {

TriggerFile TriggerFile::make(const File& file, const Group& group, const Snippet& snippet,
                              const std::vector<std::string>& settings_trigger_keys,
                              bool settings_enable_need_trigger_key) {
  TriggerFile entry;
  entry.file = file;
  entry.group_key = group.key;
  entry.prefix = group.prefix;
  entry.expand_in = file.expand_in ? *file.expand_in : group.expand_in;
  entry.expand_when = group.expand_when;
  entry.abbr_prefix = group.prefix + file.abbr;
  entry.effective_enable_trigger_key =
      group.enable_need_trigger_key.value_or(settings_enable_need_trigger_key);
  entry.effective_trigger_keys = group.trigger_keys.value_or(settings_trigger_keys);
  if (entry.effective_enable_trigger_key && entry.effective_trigger_keys.empty()) {
    entry.effective_trigger_keys = settings_trigger_keys;
  }
  entry.hotkey = file.hotkey;
  entry.snippet_title = snippet.description;
  return entry;
}

void write_json(json::Writer& w, const TriggerFile& value) {
  w.begin_object();
  detail::write_file_fields(w, value.file);
  w.key("groupKey");
  w.string(value.group_key);
  w.key("prefix");
  w.string(value.prefix);
  w.key("expandIn");
  write_json(w, value.expand_in);
  w.key("expandWhen");
  json::Codec<std::optional<std::string>>::write(w, value.expand_when);
  w.key("abbrPrefix");
  w.string(value.abbr_prefix);
  w.key("effectiveTriggerKeys");
  json::Codec<std::vector<std::string>>::write(w, value.effective_trigger_keys);
  w.key("effectiveEnableTriggerKey");
  w.boolean(value.effective_enable_trigger_key);
  w.key("hotkey");
  json::Codec<std::optional<std::string>>::write(w, value.hotkey);
  w.key("snippetTitle");
  w.string(value.snippet_title);
  w.end_object();
}

std::string TriggerFile::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models

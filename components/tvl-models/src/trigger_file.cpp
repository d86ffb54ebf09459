#include "tvl_models/trigger_file.h"

#include "tvl_models/trigger_entry.h"

#include "file_fields.h"
#include "library_fields.h"
#include "tvl_models/json/codec.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"

namespace tvl_models {

TriggerFile TriggerFile::make(const File& file, const Group& group, const Snippet& snippet,
                              const std::vector<std::string>& settings_trigger_keys,
                              bool settings_enable_need_trigger_key) {
  return make(File(file), group, snippet, settings_trigger_keys, settings_enable_need_trigger_key);
}

TriggerFile TriggerFile::make(File&& file, const Group& group, const Snippet& snippet,
                              const std::vector<std::string>& settings_trigger_keys,
                              bool settings_enable_need_trigger_key) {
  TriggerFile entry;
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
  entry.file = std::move(file);
  return entry;
}

namespace {

// The keys written after the file's: the context of its group.
constexpr auto kContextSchema = json::schema<TriggerFile>(
    "TriggerFile",
    json::required("groupKey", &TriggerFile::group_key),
    json::required("prefix", &TriggerFile::prefix),
    json::required("expandIn", &TriggerFile::expand_in),
    json::required("expandWhen", &TriggerFile::expand_when),
    json::required("abbrPrefix", &TriggerFile::abbr_prefix),
    json::required("effectiveTriggerKeys", &TriggerFile::effective_trigger_keys),
    json::required("effectiveEnableTriggerKey", &TriggerFile::effective_enable_trigger_key),
    json::required("hotkey", &TriggerFile::hotkey),
    json::required("snippetTitle", &TriggerFile::snippet_title));

}  // namespace

void write_json(json::Writer& w, const TriggerFile& value) {
  w.begin_object();
  detail::write_file_fields(w, value.file);
  json::write_fields(w, value, kContextSchema);
  w.end_object();
}

// The keys of `kContextSchema` in its order, from the entry's views and
// its group's context.
void TriggerEntry::write_whole(json::Writer& w, const File& stored) const {
  const TriggerContext& o = options();
  const auto optional_text = [&](std::optional<std::string_view> text) {
    if (text) {
      w.string(*text);
    } else {
      w.null();
    }
  };
  w.begin_object();
  detail::write_file_fields(w, stored);
  w.key("groupKey");
  json::Codec<std::string>::write(w, o.group_key);
  w.key("prefix");
  json::Codec<std::string>::write(w, o.prefix);
  w.key("expandIn");
  json::Codec<ExpandIn>::write(w, o.expand_in);
  w.key("expandWhen");
  json::Codec<std::optional<std::string>>::write(w, o.expand_when);
  w.key("abbrPrefix");
  w.string(abbr_prefix());
  w.key("effectiveTriggerKeys");
  json::Codec<std::vector<std::string>>::write(w, o.effective_trigger_keys);
  w.key("effectiveEnableTriggerKey");
  json::Codec<bool>::write(w, o.effective_enable_trigger_key);
  w.key("hotkey");
  optional_text(hotkey());
  w.key("snippetTitle");
  w.string(snippet_title());
  w.end_object();
}

std::string describe_json(json::TypeScript& ts, const TriggerFile*) {
  return ts.record(kContextSchema.name, &kContextSchema, [&] {
    return json::followed_by(json::record_members(ts, fields::kFileSchema),
                             json::record_members(ts, kContextSchema));
  });
}

std::string TriggerFile::serialize() const { return json::write_text(*this); }

}  // namespace tvl_models

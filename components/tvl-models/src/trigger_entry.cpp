#include "tvl_models/trigger_entry.h"

#include <utility>

namespace tvl_models {

std::shared_ptr<const TriggerContext> TriggerContext::of(const Group& group,
                                                         const std::vector<std::string>& settings_trigger_keys,
                                                         bool settings_enable_need_trigger_key) {
  auto context = std::make_shared<TriggerContext>();
  context->group_key = group.key;
  context->prefix = group.prefix;
  context->expand_in = group.expand_in;
  context->expand_when = group.expand_when;
  context->effective_enable_trigger_key = group.enable_need_trigger_key.value_or(settings_enable_need_trigger_key);
  context->effective_trigger_keys = group.trigger_keys.value_or(settings_trigger_keys);
  if (context->effective_enable_trigger_key && context->effective_trigger_keys.empty()) {
    context->effective_trigger_keys = settings_trigger_keys;
  }
  return context;
}

const TriggerContext& TriggerEntry::options() const {
  static const TriggerContext kNone;
  return context ? *context : kNone;
}

bool TriggerEntry::operator==(const TriggerEntry& other) const {
  return file == other.file && abbr_prefix == other.abbr_prefix && hotkey == other.hotkey &&
         snippet_title == other.snippet_title && options() == other.options();
}

TriggerEntry TriggerEntry::make(const File& file, const std::shared_ptr<const TriggerContext>& group_context,
                                const Snippet& snippet) {
  TriggerEntry entry{.file = {.key = file.key,
                              .super_key = file.super_key,
                              .filename = file.filename,
                              .env = file.env,
                              .abbr = file.abbr,
                              .abbr_match = file.abbr_match,
                              .voice_alias = file.voice_alias},
                     .abbr_prefix = group_context->prefix + file.abbr,
                     .hotkey = file.hotkey,
                     .snippet_title = snippet.description,
                     .context = group_context};
  if (file.expand_in && *file.expand_in != group_context->expand_in) {
    auto own = std::make_shared<TriggerContext>(*group_context);
    own->expand_in = *file.expand_in;
    entry.context = std::move(own);
  }
  return entry;
}

TriggerFile TriggerEntry::whole(File stored) const {
  const TriggerContext& o = options();
  return TriggerFile{.file = std::move(stored),
                     .group_key = o.group_key,
                     .prefix = o.prefix,
                     .expand_in = o.expand_in,
                     .expand_when = o.expand_when,
                     .abbr_prefix = abbr_prefix,
                     .effective_trigger_keys = o.effective_trigger_keys,
                     .effective_enable_trigger_key = o.effective_enable_trigger_key,
                     .hotkey = hotkey,
                     .snippet_title = snippet_title};
}

}  // namespace tvl_models

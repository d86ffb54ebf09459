#include "tvl_models/clipboard_config.h"

#include "member_default.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

using detail::member_default;
using Clipboard = ClipboardConfig;

// An absent key takes the value of the default settings.
constexpr auto kClipboardSchema = json::schema<Clipboard>(
    "ClipboardConfig",
    json::defaulted("enabled", &Clipboard::enabled, member_default<&Clipboard::enabled>),
    json::defaulted("autoPaste", &Clipboard::auto_paste, clipboard::default_auto_paste),
    json::defaulted("copyPlain", &Clipboard::copy_plain, member_default<&Clipboard::copy_plain>),
    json::defaulted("pastePlain", &Clipboard::paste_plain, member_default<&Clipboard::paste_plain>),
    json::defaulted("autoSort", &Clipboard::auto_sort, member_default<&Clipboard::auto_sort>),
    json::defaulted("maxCount", &Clipboard::max_count, member_default<&Clipboard::max_count>),
    json::defaulted("duration", &Clipboard::duration, member_default<&Clipboard::duration>),
    json::defaulted("position", &Clipboard::position, clipboard::default_position),
    json::defaulted("maxSize", &Clipboard::max_size, member_default<&Clipboard::max_size>),
    json::defaulted("pasteThenReturnFocus", &Clipboard::paste_then_return_focus,
                    member_default<&Clipboard::paste_then_return_focus>),
    json::defaulted("preserveClipboardOnSelect", &Clipboard::preserve_clipboard_on_select,
                    member_default<&Clipboard::preserve_clipboard_on_select>),
    json::defaulted("alwaysOnTop", &Clipboard::always_on_top,
                    member_default<&Clipboard::always_on_top>));

}  // namespace

std::string clipboard::default_auto_paste() { return "single"; }
std::string clipboard::default_position() { return "cursor"; }

json::Result<void> read_json(json::Reader& r, ClipboardConfig& out) {
  return json::read_record(r, out, kClipboardSchema);
}

void write_json(json::Writer& w, const ClipboardConfig& value) {
  json::write_record(w, value, kClipboardSchema);
}
std::string describe_json(json::TypeScript& ts, const ClipboardConfig*) {
  return json::describe_record(ts, kClipboardSchema);
}

json::Result<ClipboardConfig> ClipboardConfig::from_json(std::string_view bytes) {
  return json::read_text<ClipboardConfig>(bytes);
}

json::Result<ClipboardConfig> ClipboardConfig::from_value(const nlohmann::json& value) {
  return json::read_tree<ClipboardConfig>(value);
}

std::string ClipboardConfig::serialize() const { return json::write_text(*this); }

nlohmann::json ClipboardConfig::to_value() const { return json::write_tree(*this); }

}  // namespace tvl_models

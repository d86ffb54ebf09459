#include "tvl_models/clipboard_config.h"

#include "member_default.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace tvl_models {

namespace {

using detail::member_default;
using C = ClipboardConfig;

// An absent key takes the value of the default settings.
constexpr auto kSchema = json::schema<C>(
    "ClipboardConfig",
    json::defaulted("enabled", &C::enabled, member_default<&C::enabled>),
    json::defaulted("autoPaste", &C::auto_paste, clipboard::default_auto_paste),
    json::defaulted("copyPlain", &C::copy_plain, member_default<&C::copy_plain>),
    json::defaulted("pastePlain", &C::paste_plain, member_default<&C::paste_plain>),
    json::defaulted("autoSort", &C::auto_sort, member_default<&C::auto_sort>),
    json::defaulted("maxCount", &C::max_count, member_default<&C::max_count>),
    json::defaulted("duration", &C::duration, member_default<&C::duration>),
    json::defaulted("position", &C::position, clipboard::default_position),
    json::defaulted("maxSize", &C::max_size, member_default<&C::max_size>),
    json::defaulted("pasteThenReturnFocus", &C::paste_then_return_focus,
                    member_default<&C::paste_then_return_focus>),
    json::defaulted("preserveClipboardOnSelect", &C::preserve_clipboard_on_select,
                    member_default<&C::preserve_clipboard_on_select>),
    json::defaulted("alwaysOnTop", &C::always_on_top, member_default<&C::always_on_top>));

}  // namespace

std::string clipboard::default_auto_paste() { return "single"; }
std::string clipboard::default_position() { return "cursor"; }

json::Result<void> read_json(json::Reader& r, ClipboardConfig& out) {
  return json::read_record(r, out, kSchema);
}

void write_json(json::Writer& w, const ClipboardConfig& value) {
  json::write_record(w, value, kSchema);
}
std::string describe_json(json::TypeScript& ts, const ClipboardConfig*) {
  return json::describe_record(ts, kSchema);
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

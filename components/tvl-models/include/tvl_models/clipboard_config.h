#pragma once

// The clipboard history settings, one record per installation, kept apart
// from the settings record. Every key has a default, so `{}` reads as the
// default settings.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

// The store key of the settings.
inline constexpr std::string_view kClipboardConfigKey = "clipboard_config";

namespace clipboard {

// "single": an entry of the history window is pasted on a single click.
std::string default_auto_paste();
// "cursor": the history window opens at the mouse pointer.
std::string default_position();

}  // namespace clipboard

// A default-constructed `ClipboardConfig` is the default settings, the same
// values an absent key reads as.
struct ClipboardConfig {
  bool enabled = true;                          // "enabled": record new clipboard contents
  std::string auto_paste = clipboard::default_auto_paste();  // "autoPaste": "single" or "double"
  bool copy_plain = false;                      // "copyPlain"
  bool paste_plain = false;                     // "pastePlain"
  bool auto_sort = true;                        // "autoSort"
  std::uint32_t max_count = 500;                // "maxCount": most entries kept; 0 no limit
  std::uint32_t duration = 30;                  // "duration": days kept; 0 no age limit
  std::string position = clipboard::default_position();  // "position": "cursor", "center", "remember"
  std::uint32_t max_size = 50;                  // "maxSize": megabytes
  bool paste_then_return_focus = false;         // "pasteThenReturnFocus"
  bool preserve_clipboard_on_select = true;     // "preserveClipboardOnSelect"
  bool always_on_top = true;                    // "alwaysOnTop"

  bool operator==(const ClipboardConfig&) const = default;

  // Reads the stored bytes: an object (every key optional), or an array of
  // up to 12 values whose missing trailing values take their defaults ("struct
  // ClipboardConfig"). A string that is not valid UTF-8 fails the read.
  static json::Result<ClipboardConfig> from_json(std::string_view bytes);
  static json::Result<ClipboardConfig> from_value(const nlohmann::json& value);
  // All twelve keys, in order.
  std::string serialize() const;
  nlohmann::json to_value() const;
};

json::Result<void> read_json(json::Reader& r, ClipboardConfig& out);
void write_json(json::Writer& w, const ClipboardConfig& value);
std::string describe_json(json::TypeScript& ts, const ClipboardConfig*);

}  // namespace tvl_models

#pragma once

// The switches of the start-up sequence; each is on unless turned off. A
// default-constructed `StartupConfig` has all five on.

#include <nlohmann/json_fwd.hpp>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/reader.h"
#include "tvl_models/json/writer.h"

namespace tvl_models {

struct StartupConfig {
  bool preheat_capture_window = true;   // "preheatCaptureWindow": create the capture window early
  bool preheat_search_window = true;    // "preheatSearchWindow": create the search window early
  bool enable_clipboard_index = true;   // "enableClipboardIndex": build the clipboard search index
  bool enable_stats = true;             // "enableStats": start the usage statistics
  bool enable_periodic_cleanup = true;  // "enablePeriodicCleanup": the daily temporary-file clean-up

  bool operator==(const StartupConfig&) const = default;

  // Reads the argument of the command that replaces the switches.
  static json::Result<StartupConfig> from_value(const nlohmann::json& value);
};

// Every key true when absent; the array form holds up to 5 booleans.
json::Result<void> read_json(json::Reader& r, StartupConfig& out);
void write_json(json::Writer& w, const StartupConfig& value);
std::string describe_json(json::TypeScript& ts, const StartupConfig*);

}  // namespace tvl_models

#pragma once

// The save dialog of a recording export: its one file-type filter follows
// the export's format, read from the command's optional "format" argument
// by the models' reader ("gif", "apng", "mp4", "webp", or an object with
// one of them as its only key and a null value).

#include <optional>
#include <string_view>
#include <vector>

#include "tvl_models/gif_editor_requests.h"

namespace tvl_capture_encode {

struct SaveFilter {
  std::string_view name;                     // "GIF Image"
  std::vector<std::string_view> extensions;  // without dots
  friend bool operator==(const SaveFilter&, const SaveFilter&) = default;
};

// No format filters as GIF does.
SaveFilter save_dialog_filter(std::optional<tvl_models::ExportFormat> format);

}  // namespace tvl_capture_encode

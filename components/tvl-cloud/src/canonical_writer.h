#pragma once

// What the personal documents and checksums write alike: the writer's
// compact text escapes exactly as they want (`"`, `\` and the characters
// below U+0020, the named five by name and the rest as \u00xx; "/", U+007F
// and every other byte unchanged), and absent values are written as null.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tvl_models/json/writer.h"

namespace tvl_cloud::personal::detail {

template <class T>
void optional_value(tvl_models::json::TextWriter& w, const std::optional<T>& value) {
  if (!value) {
    w.null();
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(*value);
  } else {
    w.string(*value);
  }
}

inline void text_list(tvl_models::json::TextWriter& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

}  // namespace tvl_cloud::personal::detail

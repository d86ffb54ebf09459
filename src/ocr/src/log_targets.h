#pragma once

#include <string_view>

namespace tavrel_lib::ocr {

// The log targets: the engine's dispatch, and what runs around an engine.
inline constexpr std::string_view kEngineTarget = "tavrel_lib::ocr::engine";
inline constexpr std::string_view kPluginTarget = "tavrel_lib::ocr";

}  // namespace tavrel_lib::ocr

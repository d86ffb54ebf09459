#pragma once

// What every recognition answers: the text, an engine's detail text, the
// overall confidence and the recognised blocks with their boxes in pixels
// of the recognised image (origin top left, y downward). Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrel_lib::ocr {

struct OcrTextBlock {
  std::string text;
  double confidence = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const OcrTextBlock&) const = default;
};

struct OcrResult {
  std::string text;
  std::string details;
  std::optional<double> confidence;
  std::vector<OcrTextBlock> blocks;

  bool operator==(const OcrResult&) const = default;
};

// The pages' form, compact: {"text","details","confidence","blocks"} and
// each block {"text","confidence","x","y","width","height"}, in these
// orders. A confidence that is absent or not finite is null; a whole one
// keeps a fraction ("1.0").
std::string to_json_text(const OcrResult& result);

// The blocks as MCP clients get them: an array of objects whose keys are in
// ascending order; a confidence that is not finite is null.
nlohmann::json blocks_to_json(const std::vector<OcrTextBlock>& blocks);

}  // namespace tavrel_lib::ocr

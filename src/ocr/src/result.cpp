#include "tavrel_lib/ocr/result.h"

#include <cmath>

namespace tavrel_lib::ocr {
namespace {

template <typename Json>
Json number_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

template <typename Json>
Json block_object(const OcrTextBlock& block) {
  Json object = Json::object();
  object["text"] = block.text;
  object["confidence"] = number_or_null<Json>(block.confidence);
  object["x"] = block.x;
  object["y"] = block.y;
  object["width"] = block.width;
  object["height"] = block.height;
  return object;
}

}  // namespace

std::string to_json_text(const OcrResult& result) {
  using Ordered = nlohmann::ordered_json;
  Ordered object = Ordered::object();
  object["text"] = result.text;
  object["details"] = result.details;
  object["confidence"] = number_or_null<Ordered>(result.confidence);
  Ordered blocks = Ordered::array();
  for (const OcrTextBlock& block : result.blocks) blocks.push_back(block_object<Ordered>(block));
  object["blocks"] = std::move(blocks);
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json blocks_to_json(const std::vector<OcrTextBlock>& blocks) {
  nlohmann::json array = nlohmann::json::array();
  for (const OcrTextBlock& block : blocks) array.push_back(block_object<nlohmann::json>(block));
  return array;
}

}  // namespace tavrel_lib::ocr

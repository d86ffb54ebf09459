#include "tavrel_lib/ocr/result.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavrel_lib::ocr {
namespace {

TEST(OcrResultJson, PagesFormKeepsKeyOrderAndWritesNumbersAsFloats) {
  const OcrResult result{.text = "Hi \"you\"\n",
                         .details = "",
                         .confidence = 1.0,
                         .blocks = {{.text = "é", .confidence = std::numeric_limits<double>::quiet_NaN(), .x = 0,
                                     .y = 4294967295U, .width = 3, .height = 4}}};
  EXPECT_EQ(to_json_text(result),
            R"({"text":"Hi \"you\"\n","details":"","confidence":1.0,"blocks":[{"text":"é","confidence":null,)"
            R"("x":0,"y":4294967295,"width":3,"height":4}]})");
  EXPECT_EQ(to_json_text(OcrResult{}), R"({"text":"","details":"","confidence":null,"blocks":[]})");
  EXPECT_EQ(to_json_text(OcrResult{.confidence = std::numeric_limits<double>::infinity()}),
            R"({"text":"","details":"","confidence":null,"blocks":[]})");
}

TEST(OcrResultJson, McpFormSortsBlockKeys) {
  const std::vector<OcrTextBlock> blocks{{.text = "a", .confidence = 0.5, .x = 1, .y = 2, .width = 3, .height = 4},
                                         {.text = "b", .confidence = std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(blocks_to_json(blocks).dump(),
            R"([{"confidence":0.5,"height":4,"text":"a","width":3,"x":1,"y":2},)"
            R"({"confidence":null,"height":0,"text":"b","width":0,"x":0,"y":0}])");
}

}  // namespace
}  // namespace tavrel_lib::ocr

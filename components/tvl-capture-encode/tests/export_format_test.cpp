#include "tvl_capture_encode/export_format.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tvl_models/json/codec.h"
#include "tvl_models/json/io.h"

namespace {

using tvl_capture_encode::SaveFilter;
using tvl_models::ExportFormat;

// The argument as the command reads it: missing or null is none, anything
// else goes through the models' reader.
std::expected<std::optional<ExportFormat>, std::string> format_argument(const nlohmann::json& arguments) {
  const auto it = arguments.find("format");
  if (it == arguments.end() || it->is_null()) return std::optional<ExportFormat>{};
  auto value = tvl_models::json::read_tree<ExportFormat>(*it);
  if (!value) return std::unexpected(value.error().text());
  return std::optional<ExportFormat>(*value);
}

TEST(ExportFormat, TheArgumentAndTheDialogsFilter) {
  struct Case {
    std::string arguments;
    std::optional<SaveFilter> filter;  // none: refused
    std::string error;
  };
  const SaveFilter gif{"GIF Image", {"gif"}};
  const std::vector<Case> cases = {
      {R"({"format":"gif"})", gif, ""},
      {R"({"format":"apng"})", SaveFilter{"APNG Image", {"png", "apng"}}, ""},
      {R"({"format":"mp4"})", SaveFilter{"MP4 Video", {"mp4"}}, ""},
      {R"({"format":{"webp":null}})", SaveFilter{"WebP Image", {"webp"}}, ""},
      {R"({})", gif, ""},
      {R"({"format":null})", gif, ""},
      {R"({"format":"GIF"})", std::nullopt, "unknown variant `GIF`, expected one of `gif`, `apng`, `mp4`, `webp`"},
      {R"({"format":"png"})", std::nullopt, "unknown variant `png`, expected one of `gif`, `apng`, `mp4`, `webp`"},
      {R"({"format":1})", std::nullopt, "invalid type: integer `1`, expected string or map"},
  };
  for (const auto& c : cases) {
    const auto format = format_argument(nlohmann::json::parse(c.arguments));
    if (!c.filter) {
      ASSERT_FALSE(format.has_value()) << c.arguments;
      EXPECT_EQ(format.error(), c.error);
      continue;
    }
    ASSERT_TRUE(format.has_value()) << c.arguments << ": " << format.error();
    EXPECT_EQ(tvl_capture_encode::save_dialog_filter(*format), *c.filter) << c.arguments;
  }
}

}  // namespace

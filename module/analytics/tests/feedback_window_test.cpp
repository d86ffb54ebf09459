// The feedback page: options from its query, its configuration, the page
// built from the template.
#include "tvl_analytics/feedback_window.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace analytics::feedback_window {
namespace {

using tvl_models::FeedbackWindowLocale;
using tvl_models::FeedbackWindowOptions;
using tvl_models::FeedbackWindowTheme;

TEST(FeedbackQuery, LocaleAndThemePieces) {
  constexpr auto kEn = FeedbackWindowLocale::kEn;
  constexpr auto kZh = FeedbackWindowLocale::kZh;
  constexpr auto kDark = FeedbackWindowTheme::kDark;
  const struct {
    const char* query;
    FeedbackWindowOptions options;
  } cases[] = {
      {"locale=zh&theme=dark", {kZh, kDark}},
      {"locale=zh-CN", {}},
      {"locale=ZH", {}},
      {"locale=", {}},
      {"locale", {}},
      {"", {}},
      {"theme=dark&theme=blue", {std::nullopt, std::nullopt}},
      {"x=1&locale=zh", {kZh, std::nullopt}},
      {"=zh&&locale=en", {kEn, std::nullopt}},
      {"locale=zh%20", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_feedback_query(c.query), c.options) << c.query;
}

TEST(FeedbackPage, ConfigurationOrderAndTexts) {
  const auto en = nlohmann::ordered_json::parse(feedback_config_json({}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : en.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "theme", "title", "typeLabel", "ratingLabel", "contactLabel", "contactPlaceholder",
                      "contentLabel", "contentPlaceholder", "contentHint", "imagesLabel", "imagesHint", "cancel",
                      "submit", "submitting", "success", "removeImage", "chooseFiles", "errorType", "errorContent",
                      "errorContentLength", "errorImageCount", "errorImageSize", "errorImageType", "errorSubmit",
                      "types"}));
  EXPECT_TRUE(feedback_config_json({}).starts_with(R"({"theme":"light","title":"Send Feedback",)"));
  EXPECT_TRUE(feedback_config_json({}).ends_with(R"("other":"Other"}})"));
  EXPECT_EQ(en["contentPlaceholder"], "Describe your feedback\u2026");
  const auto zh = nlohmann::json::parse(feedback_config_json({FeedbackWindowLocale::kZh, FeedbackWindowTheme::kDark}));
  EXPECT_EQ(zh["theme"], "dark");
  EXPECT_EQ(zh["title"], "发送反馈");
  EXPECT_EQ(zh["types"]["bug"], "Bug");
  EXPECT_EQ(zh["types"]["other"], "其他");
  EXPECT_EQ(zh["errorImageSize"], "图片 \"{name}\" 超过 5 MB。");
}

TEST(FeedbackPage, TemplateFilledOnce) {
  const auto page = serve_feedback_page("locale=zh&theme=dark");
  EXPECT_NE(page.find("<title>发送反馈</title>"), std::string::npos);
  EXPECT_NE(page.find(R"(window.__FEEDBACK_CONFIG__ = {"theme":"dark","title":"发送反馈",)"), std::string::npos);
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_EQ(feedback_title({}), "Send Feedback");
  EXPECT_EQ(feedback_url({FeedbackWindowLocale::kZh, std::nullopt}),
            "orvaneanalytics-feedback://localhost/?locale=zh&theme=light");
}

}  // namespace
}  // namespace analytics::feedback_window

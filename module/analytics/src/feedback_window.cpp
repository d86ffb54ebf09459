#include "tvl_analytics/feedback_window.h"

#include <nlohmann/json.hpp>

#include "feedback_page.h"

namespace analytics::feedback_window {
namespace {

using tvl_models::FeedbackWindowLocale;
using tvl_models::FeedbackWindowOptions;
using tvl_models::FeedbackWindowTheme;

struct Label {
  const char* key;
  const char* en;
  const char* zh;
};

// Every visible text of the page, in the order the page's configuration
// lists them.
constexpr Label kLabels[] = {
    {"title", "Send Feedback", "发送反馈"},
    {"typeLabel", "Type", "类型"},
    {"ratingLabel", "Rating", "评分"},
    {"contactLabel", "Contact (optional)", "联系方式（可选）"},
    {"contactPlaceholder", "you@example.com", "you@example.com"},
    {"contentLabel", "Content", "内容"},
    {"contentPlaceholder", "Describe your feedback\u2026", "请描述您的反馈\u2026"},
    {"contentHint", "Up to 5,000 characters.", "最多 5,000 个字符。"},
    {"imagesLabel", "Screenshots (optional)", "截图（可选）"},
    {"imagesHint", "Up to 5 images, 5 MB each (JPEG, PNG, WebP, GIF).", "最多 5 张图片，每张 5 MB（JPEG、PNG、WebP、GIF）。"},
    {"cancel", "Cancel", "取消"},
    {"submit", "Submit", "提交"},
    {"submitting", "Submitting\u2026", "提交中\u2026"},
    {"success", "Thank you! Your feedback has been submitted.", "感谢您的反馈！"},
    {"removeImage", "Remove image", "删除图片"},
    {"chooseFiles", "Choose Files", "选择文件"},
    {"errorType", "Please select a feedback type.", "请选择反馈类型。"},
    {"errorContent", "Please enter feedback content.", "请输入反馈内容。"},
    {"errorContentLength", "Content must not exceed 5,000 characters.", "内容不能超过 5,000 个字符。"},
    {"errorImageCount", "Please select at most 5 images.", "最多选择 5 张图片。"},
    {"errorImageSize", "Image \"{name}\" exceeds 5 MB.", "图片 \"{name}\" 超过 5 MB。"},
    {"errorImageType", "Skipped non-image files: {name}", "已跳过非图片文件：{name}"},
    {"errorSubmit", "Failed to submit: {message}", "提交失败：{message}"},
};

constexpr Label kTypes[] = {
    {"bug", "Bug", "Bug"},
    {"suggestion", "Suggestion", "建议"},
    {"complaint", "Complaint", "投诉"},
    {"other", "Other", "其他"},
};

bool chinese(const FeedbackWindowOptions& o) { return o.locale == FeedbackWindowLocale::kZh; }
bool dark(const FeedbackWindowOptions& o) { return o.theme == FeedbackWindowTheme::kDark; }

void replace_first(std::string& text, std::string_view placeholder, std::string_view value) {
  if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

FeedbackWindowOptions parse_feedback_query(std::string_view query) {
  FeedbackWindowOptions options;
  std::size_t start = 0;
  while (true) {
    const auto amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "locale") {
      options.locale = value == "en"   ? std::optional(FeedbackWindowLocale::kEn)
                       : value == "zh" ? std::optional(FeedbackWindowLocale::kZh)
                                       : std::nullopt;
    } else if (key == "theme") {
      options.theme = value == "light"  ? std::optional(FeedbackWindowTheme::kLight)
                      : value == "dark" ? std::optional(FeedbackWindowTheme::kDark)
                                        : std::nullopt;
    }
    if (amp == std::string_view::npos) return options;
    start = amp + 1;
  }
}

std::string_view feedback_title(const FeedbackWindowOptions& options) {
  return chinese(options) ? kLabels[0].zh : kLabels[0].en;
}

std::string feedback_url(const FeedbackWindowOptions& options) {
  return std::string(kScheme) + "://localhost/?locale=" + (chinese(options) ? "zh" : "en") +
         "&theme=" + (dark(options) ? "dark" : "light");
}

std::string feedback_config_json(const FeedbackWindowOptions& options) {
  const bool zh = chinese(options);
  nlohmann::ordered_json config;
  config["theme"] = dark(options) ? "dark" : "light";
  for (const auto& label : kLabels) config[label.key] = zh ? label.zh : label.en;
  nlohmann::ordered_json types;
  for (const auto& type : kTypes) types[type.key] = zh ? type.zh : type.en;
  config["types"] = std::move(types);
  return config.dump();
}

std::expected<std::string, std::string> build_feedback_html(const FeedbackWindowOptions& options) {
  std::string config;
  try {
    config = feedback_config_json(options);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("failed to serialize feedback config: ") + e.what());
  }
  std::string page(page_template());
  replace_first(page, "{{title}}", feedback_title(options));
  replace_first(page, "{{config}}", config);
  return page;
}

std::string serve_feedback_page(std::string_view query) {
  auto page = build_feedback_html(parse_feedback_query(query));
  if (!page) return "<html><body>Error: " + page.error() + "</body></html>";
  return std::move(*page);
}

}  // namespace analytics::feedback_window

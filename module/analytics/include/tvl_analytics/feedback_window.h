#pragma once

// The feedback page: the options read from its URL's query, and the page
// built from the template with the texts of its locale. Pure functions.

#include <expected>
#include <string>
#include <string_view>

#include "tvl_models/feedback.h"

namespace analytics::feedback_window {

inline constexpr const char* kLabel = "feedback-window";
inline constexpr const char* kScheme = "orvaneanalytics-feedback";
inline constexpr int kWidth = 520;
inline constexpr int kHeight = 640;

// Reads "locale" ("en", "zh") and "theme" ("light", "dark") from the query
// (without "?"); anything else leaves the option absent. A later piece of
// the same key wins. Never fails.
tvl_models::FeedbackWindowOptions parse_feedback_query(std::string_view query);

// The window title of the options' locale.
std::string_view feedback_title(const tvl_models::FeedbackWindowOptions& options);

// The page URL that opens with these options.
std::string feedback_url(const tvl_models::FeedbackWindowOptions& options);

// The configuration object the page reads (compact JSON, keys in the
// page's order).
std::string feedback_config_json(const tvl_models::FeedbackWindowOptions& options);

// The template with its title and configuration filled in.
std::expected<std::string, std::string> build_feedback_html(const tvl_models::FeedbackWindowOptions& options);

// What the scheme answers for a request with this query: the page, or an
// error page.
std::string serve_feedback_page(std::string_view query);

}  // namespace analytics::feedback_window

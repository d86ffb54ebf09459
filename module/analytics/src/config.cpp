#include "tvl_analytics/config.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "orvane_utils/log.h"

namespace analytics {
namespace {

constexpr std::string_view kConfigTarget = "analytics_plugin::config";

std::vector<std::string_view> split_dashes(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = key.find('-', start);
    parts.push_back(key.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) return parts;
    start = dash + 1;
  }
}

// The URL as the parser normalises it; an error for anything that is not an
// absolute URL of a scheme the HTTP client speaks.
std::expected<std::string, std::string> parse_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::unexpected(std::string("out of memory"));
  if (const auto rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::unexpected(std::string("no scheme"));
  }
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return std::unexpected("unsupported scheme " + s);
  return text;
}

void log_invalid(const std::string& key) {
  orvane_utils::log::debug(kConfigTarget, "The Orvaneanalytics App Key '{}' is invalid. Tracking will be disabled.", key);
}

}  // namespace

AnalyticsConfig AnalyticsConfig::disabled() {
  return {.app_key = {}, .events_url = kDevelopmentBase, .feedback_url = kDevelopmentBase,
          .flush_interval = kDefaultFlushInterval};
}

std::expected<AnalyticsConfig, std::string> AnalyticsConfig::from_key(const std::string& app_key,
                                                                      const AnalyticsOptions& options) {
  const auto parts = split_dashes(app_key);
  if (parts.size() != 3) {
    log_invalid(app_key);
    return disabled();
  }
  std::string base;
  if (parts[1] == "RV") {
    if (!options.host) {
      orvane_utils::log::debug(kConfigTarget,
                               "Host parameter must be defined when using Self-Hosted App Key. "
                               "Tracking will be disabled.");
      return disabled();
    }
    base = *options.host;
  } else if (parts[1] == "DEV") {
    // The development base is written without its root slash here: the
    // API paths bring their own.
    base = options.host.value_or("http://localhost:3000");
  } else {
    log_invalid(app_key);
    return disabled();
  }
  auto events = parse_url(base + "/api/v0/events");
  if (!events) return std::unexpected("invalid analytics host " + base + ": " + events.error());
  auto feedback = parse_url(base + "/api/v0/feedback");
  if (!feedback) return std::unexpected("invalid analytics host " + base + ": " + feedback.error());
  return AnalyticsConfig{.app_key = app_key, .events_url = std::move(*events),
                         .feedback_url = std::move(*feedback),
                         .flush_interval = options.flush_interval.value_or(kDefaultFlushInterval)};
}

}  // namespace analytics

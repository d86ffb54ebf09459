#pragma once

// What the application hands the analytics plug-in (its App Key and
// options) and the configuration derived from them once, at set-up: whether
// tracking is on, where events and feedback go, how often the queue is
// flushed. Plain values; safe to copy between threads.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace analytics {

struct AnalyticsOptions {
  // Base URL of the service, without a trailing "/": the API paths are
  // appended to it as text.
  std::optional<std::string> host;
  std::optional<std::chrono::nanoseconds> flush_interval;       // 60 s when absent
  std::optional<std::chrono::nanoseconds> exit_flush_timeout;  // 3 s when absent
};

// Built during start-up only. No panic callback: this application installs
// no analytics panic hook.
struct AnalyticsBuilder {
  std::string app_key;
  AnalyticsOptions options;

  explicit AnalyticsBuilder(std::string key) : app_key(std::move(key)) {}
  // Replaces all options together (a host given before is dropped).
  AnalyticsBuilder& with_options(AnalyticsOptions replacement) {
    options = std::move(replacement);
    return *this;
  }
};

inline constexpr std::chrono::seconds kDefaultFlushInterval{60};
inline constexpr std::chrono::seconds kDefaultExitFlushTimeout{3};
// Where a development key sends without a host; also both URLs of the
// disabled configuration.
inline constexpr const char* kDevelopmentBase = "http://localhost:3000/";

struct AnalyticsConfig {
  std::string app_key;  // empty: tracking disabled
  std::string events_url;
  std::string feedback_url;
  std::chrono::nanoseconds flush_interval = kDefaultFlushInterval;

  bool enabled() const { return !app_key.empty(); }

  // The disabled configuration.
  static AnalyticsConfig disabled();
  // Reads the App Key ("<any>-RV-<any>" self-hosted, needs `host`;
  // "<any>-DEV-<any>" development). A key of neither kind, or a
  // self-hosted key without host, gives the disabled configuration after a
  // Debug line. Fails only when the host does not make an absolute URL: a
  // build fault the set-up must not hide.
  static std::expected<AnalyticsConfig, std::string> from_key(const std::string& app_key,
                                                              const AnalyticsOptions& options);
};

}  // namespace analytics

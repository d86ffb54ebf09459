// Reading the App Key into the configuration: which keys enable tracking,
// where they send, and that every refused key gives the same disabled
// configuration whatever the options asked for.
#include "tvl_analytics/config.h"

#include <gtest/gtest.h>

namespace analytics {
namespace {

using namespace std::chrono_literals;

struct KeyCase {
  const char* name;
  std::string key;
  std::optional<std::string> host;
  bool enabled;
  std::string events_url;
  std::string feedback_url;
};

TEST(AnalyticsConfig, KeysAndHosts) {
  const std::string host = "https://stats.example.org";
  const std::string dev = "http://localhost:3000";
  const KeyCase cases[] = {
      {"development key without host", "A-DEV-1", std::nullopt, true, dev + "/api/v0/events", dev + "/api/v0/feedback"},
      {"development key with host", "A-DEV-1", host, true, host + "/api/v0/events", host + "/api/v0/feedback"},
      {"self-hosted key with host", "K-RV-2604950273", host, true, host + "/api/v0/events", host + "/api/v0/feedback"},
      {"self-hosted key without host", "K-RV-2604950273", std::nullopt, false, kDevelopmentBase, kDevelopmentBase},
      {"two parts", "K-RV", host, false, kDevelopmentBase, kDevelopmentBase},
      {"four parts", "K-RV-1-2", host, false, kDevelopmentBase, kDevelopmentBase},
      {"lower-case self-hosted marker", "K-rv-1", host, false, kDevelopmentBase, kDevelopmentBase},
      {"lower-case development marker", "K-dev-1", host, false, kDevelopmentBase, kDevelopmentBase},
      {"empty key", "", host, false, kDevelopmentBase, kDevelopmentBase},
      {"empty middle part", "K--1", host, false, kDevelopmentBase, kDevelopmentBase},
      {"marker between two dashes", "-RV-", host, true, host + "/api/v0/events", host + "/api/v0/feedback"},
      {"host ending in a slash", "K-RV-1", host + "/", true, host + "//api/v0/events", host + "//api/v0/feedback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = AnalyticsConfig::from_key(c.key, {.host = c.host, .flush_interval = 5s});
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->enabled(), c.enabled);
    EXPECT_EQ(config->app_key, c.enabled ? c.key : "");
    EXPECT_EQ(config->events_url, c.events_url);
    EXPECT_EQ(config->feedback_url, c.feedback_url);
    // The disabled configuration keeps its own interval.
    EXPECT_EQ(config->flush_interval, c.enabled ? std::chrono::nanoseconds(5s) : std::chrono::nanoseconds(60s));
  }
}

TEST(AnalyticsConfig, DefaultIntervalAndBadHost) {
  const auto config = AnalyticsConfig::from_key("A-DEV-1", {});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->flush_interval, std::chrono::nanoseconds(60s));
  // A host that makes no absolute URL is a build fault, not a quiet
  // disabled client.
  EXPECT_FALSE(AnalyticsConfig::from_key("K-RV-1", {.host = "stats.example.org"}).has_value());
  EXPECT_FALSE(AnalyticsConfig::from_key("K-RV-1", {.host = "file:///etc"}).has_value());
}

TEST(AnalyticsBuilder, OptionsReplacedTogether) {
  AnalyticsBuilder builder("K-RV-1");
  builder.with_options({.host = "https://a"}).with_options({.flush_interval = 1s});
  EXPECT_FALSE(builder.options.host.has_value());
  EXPECT_EQ(builder.options.flush_interval, std::chrono::nanoseconds(1s));
}

}  // namespace
}  // namespace analytics

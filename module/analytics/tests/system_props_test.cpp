// The machine's properties: the object's key order, the user agent, the
// locale read from the environment.
#include "tvl_analytics/system_props.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tvl_testing/scoped_env.h"

namespace analytics {
namespace {

TEST(SystemProps, ObjectKeysInByteOrder) {
  const SystemProps props{.os_name = "Linux", .os_version = "12", .locale = "de-DE", .engine_version = "2.40.5",
                          .is_debug = true};
  const auto object = system_props_object(props, "0.9.1");
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "engineName", "engineVersion", "isDebug", "locale",
                                            "osName", "osVersion", "sdkVersion"}));
  EXPECT_EQ(object["isDebug"], true);
  EXPECT_EQ(object["sdkVersion"], "orvaneanalytics@1.0.0");
  EXPECT_EQ(props.user_agent(), "Linux/12 WebKit/2.40.5 de-DE");
  // No locale: the agent ends with the blank after the engine.
  EXPECT_EQ((SystemProps{.os_name = "Linux", .os_version = "12"}).user_agent(), "Linux/12 WebKit/ ");
}

TEST(SystemProps, LocaleFromEnvironment) {
  const struct {
    const char* posix;
    const char* tag;
  } cases[] = {{"zh_CN.UTF-8", "zh-CN"}, {"de_DE@euro", "de-DE"}, {"en", "en"}, {"C", ""}, {"POSIX", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(locale_tag(c.posix), c.tag) << c.posix;

  tvl_testing::ScopedEnv env;
  env.set("LC_ALL", "fr_FR.UTF-8");
  env.set("LANG", "en_US.UTF-8");
  const auto props = SystemProps::collect("2.42.0");
  EXPECT_EQ(props.locale, "fr-FR");
  EXPECT_EQ(props.os_name, "Linux");
  EXPECT_FALSE(props.os_version.empty());
  EXPECT_EQ(props.engine_name, "WebKit");
  EXPECT_EQ(props.engine_version, "2.42.0");
}

}  // namespace
}  // namespace analytics

// The manifest of a plug-in snippet in a real store on a temp dir, and the
// height it asks for its page in the search window.
#include "tavrel_lib/plugin/plugin_manifest.h"

#include <gtest/gtest.h>

#include "plugin_store.h"

namespace tavrel_lib::plugin {
namespace {

using nlohmann::json;

class PluginManifest : public PluginStore {};

TEST_F(PluginManifest, TheHeightIsAPositiveFiniteNumberOfThePluginSetting) {
  struct Case {
    const char* manifest;
    std::optional<double> height;
  };
  const Case cases[] = {
      {R"({"pluginSetting":{"height":420}})", 420},
      {R"({"pluginSetting":{"height":420.5,"width":10}})", 420.5},
      {R"({"pluginSetting":{"height":5000}})", 5000},  // the window holds it to its range
      {R"({"pluginSetting":{"height":0}})", std::nullopt},
      {R"({"pluginSetting":{"height":-3}})", std::nullopt},
      {R"({"pluginSetting":{"height":"420"}})", std::nullopt},
      {R"({"pluginSetting":{"width":420}})", std::nullopt},
      {R"({"pluginSetting":[420]})", std::nullopt},
      {R"({"height":420})", std::nullopt},
      {R"([{"pluginSetting":{"height":420}}])", std::nullopt},
      {R"({"pluginSetting":{"height":420}} x)", std::nullopt},
      {R"({"pluginSetting":{"height":1e999}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto key = snippet({{"index.html", "<p></p>"}, {"plugin.json", c.manifest}});
    EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, key), c.height);
  }
}

TEST_F(PluginManifest, TheFirstManifestFileOfEitherNameCounts) {
  const auto meta = snippet({{"plugin.meta.json", R"({"pluginSetting":{"height":300}})"},
                             {"plugin.json", R"({"pluginSetting":{"height":700}})"}});
  EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, meta), 300);
  const auto plain = snippet({{"plugin.json", R"({"pluginSetting":{"height":700}})"},
                              {"plugin.meta.json", R"({"pluginSetting":{"height":300}})"}});
  EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, plain), 700);
  // A later manifest does not stand in for a broken first one.
  const auto broken = snippet({{"plugin.json", "{"}, {"plugin.meta.json", R"({"pluginSetting":{"height":300}})"}});
  EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, broken), std::nullopt);

  EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, snippet({{"index.html", "{}"}})), std::nullopt);
  EXPECT_EQ(get_plugin_setting_height_from_snippet(*db_, "no-such-snippet"), std::nullopt);
  EXPECT_FALSE(read_stored_manifest(*db_, "no-such-snippet").has_value());
  EXPECT_EQ(read_stored_manifest(*db_, meta), json({{"pluginSetting", {{"height", 300}}}}));
}

}  // namespace
}  // namespace tavrel_lib::plugin

// The manifest of a plug-in snippet in a real store on a temp dir: the
// height it asks for its page in the search window, the options of its own
// window, its entry file and the permissions it asks for.
#include "tavrel_lib/plugin/plugin_manifest.h"

#include <gtest/gtest.h>

#include "plugin_store.h"
#include "tavrel_lib/plugin/plugin_permissions.h"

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

// Options as a comparable tuple: size, limits, then the four flags.
auto fields(const PluginWindowOptions& o) {
  return std::tuple(o.width, o.height, o.min_width, o.min_height, o.max_width, o.max_height, o.always_on_top,
                    o.transparent, o.decorations, o.resizable);
}

TEST_F(PluginManifest, TheWindowOptionsAreHeldToTheWindowsBounds) {
  struct Case {
    const char* manifest;
    PluginWindowOptions options;
  };
  const Case cases[] = {
      {R"({"main":"index.html"})", {}},
      {R"({"pluginSetting":[1]})", {}},
      {R"({"pluginSetting":{"width":100,"height":2000}})", {.width = 320, .height = 900}},
      // Zero, negative, infinite and quoted sizes are absent, not the nearest bound.
      {R"({"pluginSetting":{"width":0,"height":-5,"maxWidth":"800","maxHeight":1e999}})", {}},
      {R"({"pluginSetting":{"width":700.5,"minWidth":0,"minHeight":5000,"maxWidth":100}})",
       {.width = 320, .height = 900, .min_width = 0, .min_height = 900, .max_width = 320}},
      // The minimums come down to the maximums, and the size between them.
      {R"({"pluginSetting":{"minWidth":1000,"maxWidth":800,"minHeight":600,"height":300}})",
       {.width = 800, .height = 600, .min_width = 800, .min_height = 600, .max_width = 800}},
      {R"({"pluginSetting":{"width":2000}})", {.width = 1200}},
      {R"({"pluginSetting":{"width":"800"}})", {}},
      {R"({"pluginSetting":{"minWidth":-1}})", {}},
      {R"({"pluginSetting":{"minWidth":5000}})", {.width = 1200, .min_width = 1200}},
      {R"({"pluginSetting":{"maxWidth":500}})", {.width = 500, .max_width = 500}},
      {R"({"pluginSetting":{"minWidth":800,"maxWidth":600}})", {.width = 600, .min_width = 600, .max_width = 600}},
      {R"({"pluginSetting":{"alwaysOnTop":true,"transparent":true,"decorations":false,"resizable":false}})",
       {.always_on_top = true, .transparent = true, .decorations = false, .resizable = false}},
      {R"({"pluginSetting":{"alwaysOnTop":1,"decorations":"no","resizable":null}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto key = snippet({{"plugin.json", c.manifest}});
    EXPECT_EQ(fields(get_plugin_setting_window_options(*db_, key)), fields(c.options));
  }
  EXPECT_EQ(fields(get_plugin_setting_window_options(*db_, "no-such-snippet")), fields(PluginWindowOptions{}));
}

TEST_F(PluginManifest, TheEntryFileIsTheManifestsMainWhenItIsAString) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"main":"dist/index.html"})", "dist/index.html"},
      {R"({"main":" spaced "})", " spaced "},
      {R"({"main":""})", ""},
      {R"({"main":5})", std::nullopt},
      {R"({"name":"p"})", std::nullopt},
      {R"({"main":"a.html"} x)", std::nullopt},
  };
  for (const auto& [manifest, main] : cases) {
    SCOPED_TRACE(manifest);
    EXPECT_EQ(resolve_main_from_snippet(*db_, snippet({{"plugin.json", manifest}})), main);
  }
  EXPECT_EQ(resolve_main_from_snippet(*db_, "no-such-snippet"), std::nullopt);
}

TEST_F(PluginManifest, ThePermissionsAreTheTrimmedIdentifiersWithAColon) {
  using List = std::vector<std::string>;
  const std::string long_one = "a:" + std::string(254, 'b');  // 256 bytes
  const std::pair<std::string, List> cases[] = {
      {R"({"pluginSetting":{"permissions":[" a:b ", "", "no-colon", 7, "\u3000c:d\t", "a:b"]}})",
       {"a:b", "c:d", "a:b"}},
      {R"({"pluginSetting":{"permissions":["a:)" + std::string(253, 'b') + R"(", ")" + long_one + R"("]}})",
       {"a:" + std::string(253, 'b')}},
      {R"({"pluginSetting":{"permissions":"a:b"}})", {}},
      {R"({"permissions":["a:b"]})", {}},
  };
  for (const auto& [manifest, list] : cases) {
    SCOPED_TRACE(manifest);
    EXPECT_EQ(get_plugin_permissions_from_manifest(*db_, snippet({{"plugin.json", manifest}})), list);
  }
}

}  // namespace
}  // namespace tavrel_lib::plugin

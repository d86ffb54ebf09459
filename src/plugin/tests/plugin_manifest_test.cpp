// The manifest of a plug-in snippet in a real store on a temp dir, and the
// height it asks for its page in the search window.
#include "tavrel_lib/plugin/plugin_manifest.h"

#include <gtest/gtest.h>

#include "tvl_db/database.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::plugin {
namespace {

using nlohmann::json;

class PluginManifest : public testing::Test {
 protected:
  PluginManifest() {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open((dir_ / "db").string(), options);
    EXPECT_TRUE(opened.has_value());
    db_ = std::move(*opened);
    auto root = db_->create_root_group();
    EXPECT_TRUE(root.has_value());
    auto group = db_->create_group("plug-ins", *root);
    EXPECT_TRUE(group.has_value());
    group_ = group->key;
  }

  // A snippet holding files of these names and contents, in this order.
  std::string snippet(const std::vector<std::pair<std::string, std::string>>& files) {
    json raw = {{"description", "p"}, {"public", false}, {"files", json::array()}};
    for (const auto& [name, content] : files) {
      raw["files"].push_back({{"filename", name}, {"content", content}, {"env", ""}, {"abbr", ""}});
    }
    auto made = db_->create_snippet(group_, raw.dump());
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
    return made ? made->key : std::string();
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<tvl_db::Database> db_;
  std::string group_;
};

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

// The upload command as the pages call it, through the application's own
// access table: its windows upload, a plug-in's page cannot, and a bad
// argument is named.
#include "tavrel_lib/commands/image_host_plugin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "shell/app.h"
#include "tavrel_lib/context/app_context.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

using nlohmann::json;

class ImageHostPlugin : public testing::Test {
 protected:
  void SetUp() override {
    app_.configure(context::build_app_context());
    ASSERT_TRUE(app_.create_window({.label = "main"}).has_value());
    install_image_host_plugin(app_);
    std::ofstream(dir_ / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "rest";
  }
  std::string call(const json& args, const shell::CallOrigin& origin = {"main", "main", true, "app://localhost/"}) {
    const auto result = app_.call_from_page(origin, "plugin:image-host|upload_image", args.dump());
    return result ? *result : "refused: " + result.error();
  }
  json folder() const { return {{"id", "h"}, {"name", "Folder"}, {"type", "local"}, {"localDir", (dir_ / "out").string()}}; }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(ImageHostPlugin, TheApplicationsWindowsUploadAndAPluginsPageCannot) {
  const auto answer = json::parse(call({{"filePath", (dir_ / "shot.png").string()}, {"host", folder()}}));
  EXPECT_EQ(answer["provider"], "local");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / answer["key"].get<std::string>()));

  const std::string from_plugin =
      call({{"filePath", (dir_ / "shot.png").string()}, {"host", folder()}},
           {"search", "search_plugin_content", false, "tavrel-plugin://p/K/index.html"});
  EXPECT_TRUE(from_plugin.starts_with("refused: ")) << from_plugin;

  const struct {
    json args;
    std::string answer;
  } refused[] = {
      {{{"host", folder()}},
       "refused: invalid args `filePath` for command `upload_image`: command upload_image missing required key filePath"},
      {{{"filePath", 7}, {"host", folder()}},
       "refused: invalid args `filePath` for command `upload_image`: invalid type: number, expected a string"},
      {{{"filePath", "/x.png"}}, "refused: invalid args `host` for command `upload_image`: command upload_image missing "
                                 "required key host"},
      {{{"filePath", "/x.png"}, {"host", {{"id", "h"}, {"name", "F"}, {"type", "ftp"}}}}, ""},
  };
  for (const auto& c : refused) {
    const std::string got = call(c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(got.starts_with("refused: invalid args `host` for command `upload_image`: ")) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
}

}  // namespace
}  // namespace tavrel_lib::commands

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
    install_image_host_plugin(app_, dir_ / "known_hosts");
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

// The host record is read as the pages' settings write it, and each fault
// is named the same way whatever the reader met.
TEST_F(ImageHostPlugin, TheHostRecordIsReadByItsOwnRules) {
  const std::string png = (dir_ / "shot.png").string();
  const std::string prefix = "refused: invalid args `host` for command `upload_image`: ";
  const std::string variants =
      "expected one of `smms`, `github`, `qiniu`, `aliyun`, `tencent`, `upyun`, `imgur`, `s3`, `webdav`, `local`, "
      "`sftp`";
  json long_array = json::array();
  for (int i = 0; i < 32; ++i) long_array.push_back(nullptr);
  long_array[0] = "h";
  long_array[1] = "H";
  long_array[2] = "webdav";
  long_array[3] = true;
  const struct {
    json host;
    std::string answer;
  } cases[] = {
      {json::object(), prefix + "missing field `id`"},
      {{{"id", "h"}}, prefix + "missing field `name`"},
      {{{"id", 5}, {"name", "H"}}, prefix + "invalid type: integer `5`, expected a string"},
      {{{"id", "h"}, {"name", "H"}, {"type", "GitHub"}}, prefix + "unknown variant `GitHub`, " + variants},
      {{{"id", "h"}, {"name", "H"}, {"type", "WebDAV"}}, prefix + "unknown variant `WebDAV`, " + variants},
      {{{"id", "h"}, {"name", "H"}, {"type", nullptr}}, prefix + "invalid type: null, expected string or map"},
      {{{"id", "h"}, {"name", "H"}, {"enabled", nullptr}}, prefix + "invalid type: null, expected a boolean"},
      {{{"id", "h"}, {"name", "H"}, {"port", 70000}}, prefix + "invalid value: integer `70000`, expected u16"},
      {{{"id", "h"}, {"name", "H"}, {"port", -1}}, prefix + "invalid value: integer `-1`, expected u16"},
      {{{"id", "h"}, {"name", "H"}, {"port", 22.5}}, prefix + "invalid type: floating point `22.5`, expected u16"},
      {{{"id", "h"}, {"name", "H"}, {"port", "22"}}, prefix + "invalid type: string \"22\", expected u16"},
      {json::array({"h"}), prefix + "invalid length 1, expected struct ImageHostConfig with 31 elements"},
      {long_array, prefix + "invalid length 32, expected fewer elements in array"},
      {"h", prefix + "invalid type: string \"h\", expected struct ImageHostConfig"},
      // Read, then stopped where the record's own values lead: a GitHub
      // host by default, a present but empty setting counted as missing.
      {json::array({"h", "H"}), "refused: GitHub owner is required"},
      {{{"id", "h"}, {"name", "H"}, {"type", {{"webdav", nullptr}}}, {"Endpoint", "https://x"}},
       "refused: WebDAV endpoint is required"},
      {{{"id", "h"}, {"name", "H"}, {"type", "webdav"}, {"endpoint", ""}}, "refused: WebDAV endpoint is required"},
  };
  for (const auto& c : cases) EXPECT_EQ(call({{"filePath", png}, {"host", c.host}}), c.answer) << c.host.dump();
}

}  // namespace
}  // namespace tavrel_lib::commands

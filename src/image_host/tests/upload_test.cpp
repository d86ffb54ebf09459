// The upload command as a page calls it, and the local folder host writing
// real files under a temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "tavrel_lib/image_host/upload.h"
#include "tvl_image_testing/pictures.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::image_host {
namespace {

namespace fs = std::filesystem;
using tvl_models::ImageHostType;

class UploadTest : public testing::Test {
 protected:
  UploadTest() {
    std::ofstream(png_, std::ios::binary) << tvl_image_testing::png_bytes();
    fs::create_directory(dir_ / "folder");
  }
  tvl_models::ImageHostConfig folder_host(std::optional<std::string> local_dir) const {
    tvl_models::ImageHostConfig host{.id = "h", .name = "Folder", .type = ImageHostType::kLocal};
    host.local_dir = std::move(local_dir);
    return host;
  }
  std::string text_of(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  tvl_testing::TempDir dir_;
  fs::path png_ = dir_ / "Screen Shot.png";
};

TEST_F(UploadTest, TheCommandChecksInItsOrder) {
  auto disabled = folder_host(std::nullopt);
  disabled.enabled = false;
  const auto no_folder = folder_host(std::nullopt);
  auto webdav = folder_host(std::nullopt);
  webdav.type = ImageHostType::kWebdav;
  auto s3 = folder_host(std::nullopt);
  s3.type = ImageHostType::kS3;
  const struct {
    const char* name;
    std::string window;
    std::string webview;
    std::string path;
    tvl_models::ImageHostConfig host;
    std::string error;
  } cases[] = {
      {"a plug-in view, before all else", "search", "search_plugin_content", "/no/such", disabled,
       "Image host upload is not available in plugin windows"},
      {"a plug-in window", "plugin_content", "main", png_.string(), no_folder,
       "Image host upload is not available in plugin windows"},
      {"disabled, before the path", "search", "search_main", "/no/such", disabled, "Selected image host is disabled"},
      {"a NUL in the path", "main", "main", std::string("a\0b", 3), no_folder, "Invalid image file path"},
      {"an empty path", "main", "main", "", no_folder, "Image file not found: "},
      {"a missing file", "main", "main", "/no/such.png", no_folder, "Image file not found: /no/such.png"},
      {"a folder meets the host's own check first", "main", "main", (dir_ / "folder").string(), no_folder,
       "Local directory is required"},
      {"then the preparation refuses it", "main", "main", (dir_ / "folder").string(),
       folder_host((dir_ / "out").string()), "Image path is not a file"},
      {"another host's check for the same folder", "main", "main", (dir_ / "folder").string(), webdav,
       "WebDAV endpoint is required"},
      {"the S3 host's own check", "main", "main", png_.string(), s3, "S3 endpoint is required"},
  };
  for (const auto& c : cases) {
    const auto result = upload_image(c.window, c.webview, c.path, c.host);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST_F(UploadTest, TheLocalFolderKeepsACopyAndAnswersItsLink) {
  const fs::path root = dir_ / "new images/under";
  const auto result = upload_image("main", "main", png_.string(), folder_host("  " + root.string() + "\t"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->key.starts_with("tavrel/")) << result->key;
  EXPECT_EQ(text_of(root / result->key), tvl_image_testing::png_bytes());
  EXPECT_EQ(result->url, "file://" + fs::canonical(dir_.path()).string() + "/new%20images/under/" + result->key);
  const auto json = nlohmann::json::parse(result->to_json());
  EXPECT_EQ(result->to_json().substr(0, 8), R"({"url":")");
  EXPECT_EQ(json["provider"], "local");
  EXPECT_EQ(json["width"], 3);
  EXPECT_EQ(json["height"], 2);
  EXPECT_EQ(json["mime"], "image/png");
  // No half-written copy is left beside it.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }

  auto published = folder_host(root.string());
  published.public_base_url = "https://img.example/pics/";
  published.base_path = "{{filename}}";
  const fs::path svg = dir_ / "logo.svg";
  std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  const auto shared = upload_image("main", "main", svg.string(), published);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_TRUE(shared->key.starts_with("logo/logo-")) << shared->key;
  EXPECT_EQ(shared->url, "https://img.example/pics/" + shared->key);
  EXPECT_EQ(nlohmann::json::parse(shared->to_json())["width"], nullptr);
}

TEST_F(UploadTest, ALinkPlantedInTheFolderCannotSendTheCopyElsewhere) {
  const fs::path root = dir_ / "root";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, root / "out");
  auto host = folder_host(root.string());
  host.base_path = "out";
  const auto result = upload_image("main", "main", png_.string(), host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Local image path escapes configured directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A file where the key wants a folder is a write failure, said as one.
  std::ofstream(root / "blocked") << "x";
  host.base_path = "blocked";
  const auto blocked = upload_image("main", "main", png_.string(), host);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Local image path escapes configured directory");
}

}  // namespace
}  // namespace tavrel_lib::image_host

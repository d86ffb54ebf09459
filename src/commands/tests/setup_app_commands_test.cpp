// The image download of the app commands against a loopback server, and
// the name and filter its save dialog proposes.
#include <gtest/gtest.h>

#include "tavrel_lib/commands/app_commands.h"
#include "tvl_testing/files.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

TEST(ImageSaveChoice, ExtensionFilterAndName) {
  struct Case {
    std::string url, name, filter, file;
  };
  const std::vector<Case> cases = {
      {"https://x.test/a/photo.JPG?size=2", "pic", "JPEG Image", "pic.jpg"},
      {"https://x.test/a/", "pic", "PNG Image", "pic.png"},
      {"https://x.test/a/image", "pic", "Image", "pic.image"},
      {"https://x.test/a/b.webp", "my.file", "WebP Image", "my.file"},
  };
  for (const auto& c : cases) {
    const auto choice = image_save_choice(c.url, c.name);
    EXPECT_EQ(choice.filter_name, c.filter) << c.url;
    EXPECT_EQ(choice.file_name, c.file) << c.url;
  }
}

class DownloadImage : public testing::Test {
 protected:
  DownloadImage() {
    auto& s = server_.server();
    s.Get("/ok.png", [](const httplib::Request&, httplib::Response& r) { r.set_content("PNGDATA", "image/png"); });
    s.Get("/missing.png", [](const httplib::Request&, httplib::Response& r) {
      r.status = 404;
      r.set_content("<html>not found</html>", "text/html");
    });
    s.Get("/big.png", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(4096, 'x'), "image/png");
    });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
    EXPECT_TRUE(server_.start());
  }
  tvl_testing::LoopbackServer server_;
  tvl_testing::TempDir dir_;
};

TEST_F(DownloadImage, SavesTheBodyOfASuccessfulAnswer) {
  const auto target = (dir_ / "a.png").string();
  ASSERT_TRUE(download_image_to(server_.url("/ok.png"), target));
  EXPECT_EQ(tvl_testing::read_file(target), "PNGDATA");
}

TEST_F(DownloadImage, FailuresAnswerAnErrorAndLeaveNoFile) {
  struct Case {
    std::string path;
    std::size_t cap;
  };
  for (const auto& c : std::vector<Case>{{"/missing.png", kMaxImageBytes}, {"/big.png", 1024}, {"/loop", kMaxImageBytes}}) {
    const auto target = dir_ / "b.png";
    auto saved = download_image_to(server_.url(c.path), target.string(), c.cap);
    ASSERT_FALSE(saved) << c.path;
    EXPECT_TRUE(saved.error().starts_with("Failed to download image: ")) << saved.error();
    EXPECT_FALSE(std::filesystem::exists(target)) << c.path;
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part")) << c.path;
  }
}

}  // namespace
}  // namespace tavrel_lib::commands

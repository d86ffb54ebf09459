// The image download of the app commands against a loopback server, the
// name and filter its save dialog proposes, and the filters the app's save
// dialogs offer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/dialogs.h"
#include "shell/headless_dialogs.h"
#include "tavrel_lib/commands/app_commands.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_testing/files.h"
#include "tvl_testing/loopback_server.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
// A filter as a failing check shows it.
void PrintTo(const FileFilter& filter, std::ostream* out) {
  *out << filter.name << " (";
  for (const auto& extension : filter.extensions) *out << " " << extension;
  *out << " )";
}
}  // namespace shell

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

// The save dialogs of a page's text and of a downloaded picture offer the
// one filter they were given, by its name.
TEST(AppSaveDialogs, OfferTheirNamedFilter) {
  shell::App app{shell::make_headless_backend(), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  bind_app_commands(dispatcher);
  struct Case {
    std::string command;
    nlohmann::json args;
    shell::FileDialogOptions asked;
  };
  const std::vector<Case> cases = {
      {"save_file_dialog",
       {{"defaultName", "notes.md"}, {"content", "x"}, {"filterName", "Markdown"}, {"extensions", {"md", "markdown"}}},
       {.file_name = "notes.md", .filters = {{"Markdown", {"md", "markdown"}}}}},
      // No extension: every file is listed.
      {"save_file_dialog",
       {{"defaultName", "notes"}, {"content", "x"}, {"filterName", "Any"}, {"extensions", nlohmann::json::array()}},
       {.file_name = "notes"}},
      {"download_image", {{"url", "http://127.0.0.1:9/a/b.JPEG?x=1"}, {"defaultName", "pic"}},
       {.file_name = "pic.jpeg", .filters = {{"JPEG Image", {"jpg", "jpeg"}}}}},
      {"download_image", {{"url", "http://127.0.0.1:9/a/b.gif"}, {"defaultName", "pic"}},
       {.file_name = "pic.gif", .filters = {{"GIF Image", {"gif"}}}}},
  };
  auto& dialogs = dynamic_cast<shell::HeadlessDialogs&>(app.dialogs());
  for (const auto& c : cases) {
    // The headless dialog is cancelled: nothing is written or fetched.
    const auto answer = dispatcher.invoke_and_wait({.command = c.command, .payload = c.args.dump()});
    EXPECT_EQ(answer, CommandResult(std::string("false"))) << c.args;
    const auto asked = dialogs.file_dialogs_asked();
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().save);
    EXPECT_EQ(asked.back().options.file_name, c.asked.file_name) << c.args;
    EXPECT_EQ(asked.back().options.filters, c.asked.filters) << c.args;
  }
  EXPECT_EQ(dialogs.file_dialogs_asked().size(), cases.size());
}

}  // namespace
}  // namespace tavrel_lib::commands

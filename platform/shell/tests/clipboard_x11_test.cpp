// The clipboard commands on a real X display: a copy made in another
// program reaches the pages as a change, marked secret when a password
// manager says so and transient when it is this program's own paste
// write; a picture copied elsewhere is kept as one private PNG file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/headless_window.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/eventually.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
namespace {

using nlohmann::json;

using tvl_testing::eventually;

class ClipboardX11 : public testing::Test {
 protected:
  ClipboardX11() : app_(make_headless_backend(), tvl_runtime::global()) {
    std::map<std::string, Manifest> manifests;
    std::vector<Grant> grants;
    for (const char* command : {"start_listening", "stop_listening", "read_text", "read_image"}) {
      manifests["clipboard-x"].permissions.push_back({std::string("allow-") + command, {command}, {}, {}});
      grants.push_back({std::string("clipboard-x:allow-") + command, {}});
    }
    auto access = AccessTable::build(manifests, {{"main", {"main"}, {}, true, {}, grants}});
    EXPECT_TRUE(access.has_value());
    Context context;
    context.access = std::move(*access);
    context.identity.identifier = "com.tavrel.pro";
    context.path_variables = {{"APPDATA", dir_ / "data"}};
    app_.configure(std::move(context));
    EXPECT_TRUE(app_.create_window({.label = "main"}).has_value());
    install_clipboard(app_, *board_);
  }

  json answer(const std::string& command, const json& args = json::object()) {
    auto r = app_.call_from_page({"main", "main", true, "app://localhost/index.html"}, command, args.dump());
    EXPECT_TRUE(r.has_value()) << command << ": " << r.error();
    return r ? json::parse(*r) : json();
  }

  // The last change the pages were told of, once its count is past `after`.
  std::optional<json> change_after(std::uint64_t after) {
    std::optional<json> seen;
    eventually([&] {
      const auto events = std::dynamic_pointer_cast<HeadlessWindow>(*app_.window("main"))->events();
      for (auto e = events.rbegin(); e != events.rend(); ++e) {
        if (e->event != kClipboardChangedEvent) continue;
        auto payload = json::parse(e->payload);
        if (payload["changeCount"].get<std::uint64_t>() > after) seen = payload;
        break;
      }
      return seen.has_value();
    });
    return seen;
  }

  // Another program copying `file` as `target`, holding the clipboard.
  std::unique_ptr<tvl_testing::ChildProcess> xclip(const std::filesystem::path& file, const std::string& target) {
    return std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()},
        tvl_testing::ChildProcess::Options{.env = {}, .output_file = (dir_ / "xclip.out").string()});
  }

  tvl_testing::TempDir dir_;
  std::unique_ptr<pasteboard::Pasteboard> board_ = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  App app_;
};

TEST_F(ClipboardX11, CopiesElsewhereReachThePagesMarkedAsTheyAre) {
  EXPECT_EQ(answer("plugin:clipboard-x|start_listening"), nullptr);

  std::ofstream(dir_ / "note.txt") << "copied in another program";
  auto other = xclip(dir_ / "note.txt", "UTF8_STRING");
  auto change = change_after(0);
  ASSERT_TRUE(change) << "a copy in another program was not seen";
  EXPECT_EQ((*change)["transient"], false);
  EXPECT_EQ((*change)["secret"], false);
  EXPECT_EQ(answer("plugin:clipboard-x|read_text"), "copied in another program");

  // A password manager is another client offering the hint beside the text.
  auto manager = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  const auto before_secret = (*change)["changeCount"].get<std::uint64_t>();
  ASSERT_TRUE(manager->write({.text = "hunter2", .extra = pasteboard::ExtraTarget{"x-kde-passwordManagerHint", "secret"}}));
  change = change_after(before_secret);
  ASSERT_TRUE(change) << "the password manager's copy was not seen";
  EXPECT_EQ((*change)["secret"], true);
  EXPECT_EQ((*change)["transient"], false);

  // This program's own paste write, on the board the commands watch.
  const auto before_paste = (*change)["changeCount"].get<std::uint64_t>();
  ASSERT_TRUE(board_->write(pasteboard::as_transient({.text = "expanded"})));
  change = change_after(before_paste);
  ASSERT_TRUE(change) << "our own write was not seen";
  EXPECT_EQ((*change)["transient"], true);
  EXPECT_EQ((*change)["secret"], false);
  EXPECT_EQ(answer("plugin:clipboard-x|stop_listening"), nullptr);
}

TEST_F(ClipboardX11, APictureCopiedElsewhereIsKeptAsOnePrivateFile) {
  pasteboard::Image picture{.width = 4, .height = 3, .rgba = {}};
  for (int i = 0; i < 12; ++i) picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(i * 20), 9, 99, 255});
  const auto png = pasteboard::encode_png(picture);
  ASSERT_TRUE(png);
  std::ofstream(dir_ / "shot.png", std::ios::binary) << *png;
  auto other = xclip(dir_ / "shot.png", "image/png");
  json saved;
  ASSERT_TRUE(eventually([&] {
    auto r = app_.call_from_page({"main", "main", true, "app://localhost/index.html"}, "plugin:clipboard-x|read_image",
                                 json{{"save", true}}.dump());
    if (r) saved = json::parse(*r);
    return r.has_value();
  }));
  const std::filesystem::path path = saved["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), dir_ / "data/clipboard-images");
  EXPECT_EQ(saved["width"], 4);
  EXPECT_EQ(saved["height"], 3);
  EXPECT_EQ(saved["size"], std::filesystem::file_size(path));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Read twice, still one file.
  EXPECT_EQ(answer("plugin:clipboard-x|read_image", {{"save", true}}), saved);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "data/clipboard-images"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace shell

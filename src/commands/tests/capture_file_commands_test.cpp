// The screenshot file commands through the dispatcher: the clipboard kept
// when a copy fails, the save dialog over an always-on-top editor, what
// each file dialog offers, the captures' answers and argument refusals.
#include "tavrel_lib/commands/capture_file_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>

#include "pasteboard/headless_pasteboard.h"
#include "pixgrab/headless_screens.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/headless_dialogs.h"
#include "shell/window.h"
#include "tavrel_lib/capture/background_files.h"
#include "tavrel_lib/capture/monitor_registry.h"
#include "tavrel_lib/capture/screen_permission.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tvl_testing/temp_dir.h"

namespace shell {
// A dialog's request as a failing check shows it.
void PrintTo(const AskedFileDialog& asked, std::ostream* out) {
  *out << (asked.save ? "save" : "open") << " in '" << asked.options.folder.string() << "' named '"
       << asked.options.file_name << "' with";
  for (const auto& filter : asked.options.filters) {
    *out << " " << filter.name << " (";
    for (const auto& extension : filter.extensions) *out << " " << extension;
    *out << " )";
  }
}
}  // namespace shell

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  Fixture() {
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "tmp");
    CaptureFileCommandPorts ports;
    ports.environment.places = {fs::canonical(dir.path() / "home"), fs::weakly_canonical(dir.path() / "captures"),
                                fs::canonical(dir.path() / "tmp")};
    ports.environment.temp_dir = [this]() -> std::expected<fs::path, std::string> { return dir.path() / "tmp"; };
    ports.environment.captures_dir = [this] { return capture::basic::ensure_captures_dir(dir.path() / "captures"); };
    ports.files.captures_dir = ports.environment.captures_dir;
    ports.thumbnail_folder = [this]() -> std::expected<fs::path, std::string> { return dir.path() / "tmp"; };
    ports.clipboard = [this](shell::App&) { return board; };
    bind_capture_file_commands(dispatcher, std::move(ports));
    screens->set_monitors({{.id = 3, .name = "a", .width = 4, .height = 2, .is_primary = true}});
    screens->set_pixel(3, 1, 1, 0x11223344);
    auto permission =
        std::make_shared<capture::scap_wrapper::ScreenCapturePermission>([s = screens] { return s->monitors(); });
    app.manage(std::make_shared<capture::scap_wrapper::MonitorRegistry>(screens, permission));
  }
  std::string call(std::string command, nlohmann::json args, std::string window = "main") {
    // The answer's JSON, or the error text as it is.
    auto answer = dispatcher.invoke_and_wait({.command = std::move(command), .payload = args.dump(), .window = window, .webviews = {window}});
    return answer ? *answer : answer.error();
  }
  tvl_testing::TempDir dir;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher{app};
  std::shared_ptr<pasteboard::HeadlessPasteboard> board = std::make_shared<pasteboard::HeadlessPasteboard>();
  std::shared_ptr<pixgrab::HeadlessScreens> screens = std::make_shared<pixgrab::HeadlessScreens>();
};

TEST(CaptureFileCommands, TheClipboardKeepsItsContentWhenACopyFails) {
  Fixture f;
  const pasteboard::Image image{2, 1, {1, 2, 3, 255, 4, 5, 6, 0}};
  const auto png = f.dir.path() / "home" / "a.png";
  std::ofstream(png, std::ios::binary) << *pasteboard::encode_png(image);
  fs::copy_file(png, f.dir.path() / "home" / "png.jpg");
  const pasteboard::Contents before{.text = "copied before", .html = {}, .files = {}, .image = {}, .extra = {}};
  f.board->copy_from_elsewhere(before);
  for (const auto& [path, error] : std::vector<std::pair<fs::path, std::string>>{
           {f.dir.path() / "home" / "png.jpg", "Failed to load image: "},
           {"/etc/passwd", "Failed to load image: "},
           {f.dir.path() / "home" / "none.png", "Failed to load image: "}}) {
    EXPECT_TRUE(f.call("copy_image_to_clipboard", {{"path", path}}).starts_with(error)) << path;
    EXPECT_EQ(f.board->contents(), before);
  }
  f.board->set_reachable(false);
  EXPECT_TRUE(f.call("copy_image_to_clipboard", {{"path", png}}).starts_with("Failed to copy to clipboard: "));
  EXPECT_TRUE(f.call("copy_screenshot_to_clipboard", {{"base64", "data:image/png;base64,AAAA"}})
                  .starts_with("Base64 decode failed: "));
  f.board->set_reachable(true);
  EXPECT_EQ(f.board->contents(), before);
  EXPECT_EQ(f.call("copy_image_to_clipboard", {{"path", png}}), "null");
  EXPECT_EQ(f.board->contents().image, image);
  EXPECT_FALSE(f.board->contents().text.has_value());
  EXPECT_EQ(f.call("set_clipboard_text", {{"text", "after"}}), "null");
  EXPECT_EQ(f.board->contents().text, "after");
}

TEST(CaptureFileCommands, TheSaveDialogLeavesAnEditorOnTop) {
  Fixture f;
  shell::WindowConfig config;
  config.label = "editor_1";
  config.always_on_top = true;
  const auto editor = f.app.create_window(config);
  ASSERT_TRUE(editor.has_value());
  // The headless dialog is cancelled: null.
  EXPECT_EQ(f.call("show_save_dialog", {{"defaultName", "shot.png"}, {"defaultDirectory", "/no/such"}}, "editor_1"),
            "null");
  EXPECT_TRUE((*editor)->always_on_top());
  EXPECT_EQ(f.call("show_open_image_dialog_from_capture", nlohmann::json::object()), "null");
}

TEST(CaptureFileCommands, EachDialogOffersItsNamedFiltersInOrder) {
  Fixture f;
  const auto folder = f.dir.path() / "home";
  std::ofstream(folder / "a.png") << "a";
  const std::vector<shell::FileFilter> save_filters = {
      {"PNG Image", {"png"}}, {"JPEG Image", {"jpg", "jpeg"}}, {"WebP Image", {"webp"}}};
  const std::vector<shell::FileFilter> open_filters = {
      {"Images", {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"}}};
  struct Case {
    std::string command;
    nlohmann::json args;
    shell::AskedFileDialog asked;
  };
  const std::vector<Case> cases = {
      {"show_save_dialog", {{"defaultName", "shot.png"}, {"defaultDirectory", folder}},
       {.save = true, .options = {.folder = folder, .file_name = "shot.png", .filters = save_filters}}},
      // A folder that is not there, or a file, leaves the start to the system.
      {"show_save_dialog", {{"defaultName", "shot.jpg"}, {"defaultDirectory", folder / "none"}},
       {.save = true, .options = {.file_name = "shot.jpg", .filters = save_filters}}},
      {"show_save_dialog", {{"defaultName", ""}, {"defaultDirectory", folder / "a.png"}},
       {.save = true, .options = {.filters = save_filters}}},
      {"show_save_dialog", {{"defaultName", "x"}, {"defaultDirectory", nullptr}},
       {.save = true, .options = {.file_name = "x", .filters = save_filters}}},
      {"show_open_image_dialog", nlohmann::json::object(), {.save = false, .options = {.filters = open_filters}}},
      {"show_open_image_dialog_from_capture", nlohmann::json::object(),
       {.save = false, .options = {.filters = open_filters}}},
  };
  auto& dialogs = dynamic_cast<shell::HeadlessDialogs&>(f.app.dialogs());
  for (const auto& c : cases) {
    const auto before = dialogs.file_dialogs_asked().size();
    EXPECT_EQ(f.call(c.command, c.args), "null") << c.command << " " << c.args;
    const auto asked = dialogs.file_dialogs_asked();
    ASSERT_EQ(asked.size(), before + 1) << c.command << " " << c.args;
    EXPECT_EQ(asked.back(), c.asked) << c.command << " " << c.args;
  }
}

TEST(CaptureFileCommands, CapturesAnswerTheirFileAndRefuseBadArguments) {
  Fixture f;
  const auto answer = nlohmann::ordered_json::parse(f.call("capture_monitor", {{"monitorId", 3}}));
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer.begin().key(), "width");
  EXPECT_EQ(answer["width"], 4);
  EXPECT_EQ(answer["height"], 2);
  EXPECT_EQ(capture::basic::read_background_lz4(answer["path"].get<std::string>())->pixels,
            f.screens->capture_monitor(3)->rgba);
  EXPECT_EQ(f.call("capture_monitor", {{"monitorId", 4242}}), "Monitor not found: 4242");
  EXPECT_EQ(f.call("capture_window", {{"windowId", 4711}}), "Window not found: 4711");
  for (const auto& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("7")}) {
    EXPECT_TRUE(f.call("capture_window", {{"windowId", bad}}).starts_with("invalid args `windowId`")) << bad;
  }
  // A bad region is refused before anything is captured.
  const auto captures = [&] {
    return std::distance(fs::directory_iterator(f.dir.path() / "captures"), fs::directory_iterator());
  };
  const auto files_before = captures();
  for (const auto& bad : {nlohmann::json{1, 2, 3}, nlohmann::json{{"x", 1.5}, {"y", 0}, {"width", 2}, {"height", 1}},
                          nlohmann::json{{"x", 0}, {"y", 0}, {"width", -2}, {"height", 1}}}) {
    EXPECT_TRUE(f.call("capture_region", {{"region", bad}}).starts_with("invalid args `region` for command `capture_region`: "))
        << bad;
  }
  EXPECT_EQ(captures(), files_before);
  EXPECT_EQ(f.call("read_image_thumbnail", {{"path", f.dir.path() / "home" / "none.png"}}),
            "invalid args `maxSize` for command `read_image_thumbnail`: command read_image_thumbnail missing required key maxSize");
  const auto region = nlohmann::json::parse(f.call("capture_region", {{"region", {{"x", 1}, {"y", 1}, {"width", 2}, {"height", 1}}}}));
  EXPECT_EQ(region["width"], 2);
  EXPECT_TRUE(f.call("get_background_thumbnail_path", {{"config", {nullptr, nullptr}}, {"size", 10}})
                  .starts_with("invalid args `config`"));
  const auto thumb = f.call("get_background_thumbnail_path", {{"config", {{"presetId", "none"}}}, {"size", 12}});
  EXPECT_TRUE(thumb.starts_with('"') && thumb.ends_with("_12.png\"")) << thumb;
  const auto url = f.call("read_image_thumbnail_png", {{"path", nlohmann::json::parse(thumb)}, {"maxSize", 6}});
  EXPECT_TRUE(url.starts_with("\"data:image/png;base64,")) << url.substr(0, 60);
  EXPECT_TRUE(f.call("get_background_thumbnail_path", {{"config", {{"presetValue", "x"}, {"presetId", "p"}}}, {"size", 12}})
                  .starts_with("Failed to generate thumbnail: Unsupported color format: x"));
}

// The base64 writers answer the file they wrote: the code image as its
// record, keys in the order the page has always had them; the others as
// the JSON string of the path.
TEST(CaptureFileCommands, TheBase64WritersAnswerTheFilesTheyWrote) {
  Fixture f;
  const std::string payload = "iVBORw0K";  // the first bytes of a PNG
  const auto code = f.call("save_code_image", {{"base64", payload}, {"width", 3}, {"height", 2}});
  const auto image = nlohmann::ordered_json::parse(code, nullptr, false);
  ASSERT_TRUE(image.is_object() && image["path"].is_string()) << code;
  EXPECT_EQ(code, nlohmann::ordered_json({{"path", image["path"]}, {"width", 3}, {"height", 2}}).dump());
  EXPECT_EQ(fs::path(image["path"].get<std::string>()).parent_path(), f.dir.path() / "tmp");
  for (const char* command : {"save_temp_screenshot_base64", "write_temp_image_from_base64"}) {
    const auto answer = f.call(command, {{"base64", payload}});
    const auto path = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(path.is_string()) << command << ": " << answer;
    EXPECT_TRUE(fs::is_regular_file(path.get<std::string>())) << command;
  }
  EXPECT_TRUE(f.call("save_code_image", {{"base64", "@@"}, {"width", 1}, {"height", 1}}).starts_with("Base64 decode failed: "));
}

}  // namespace
}  // namespace tavrel_lib::commands

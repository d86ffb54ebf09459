// The clipboard commands pages call, through the program's own access
// table, on the in-memory clipboard.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call_origins.h"
#include "pasteboard/headless_pasteboard.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "tavrel_lib/context/app_context.h"

namespace tavrel_lib::context {
namespace {

using nlohmann::json;
using pasteboard::Contents;
using shell::CallOrigin;

using test::local;

const pasteboard::Image kImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};

class ClipboardCommands : public testing::Test {
 protected:
  ClipboardCommands() : app_(shell::make_headless_backend(), tvl_runtime::global()) {
    app_.configure(build_app_context());
    shell::install_clipboard(app_, board_);
  }

  shell::CommandResult call(const CallOrigin& origin, const std::string& command, const json& args = json::object()) {
    return app_.call_from_page(origin, "plugin:clipboard-x|" + command, args.dump());
  }
  json answer(const std::string& command, const json& args = json::object(), const char* window = "main") {
    auto r = call(local(window), command, args);
    EXPECT_TRUE(r.has_value()) << command << ": " << r.error();
    return r ? json::parse(*r) : json();
  }
  std::string refusal(const std::string& command, const json& args = json::object()) {
    auto r = call(local("main"), command, args);
    EXPECT_FALSE(r.has_value()) << command << " " << args.dump();
    return r ? std::string() : r.error();
  }

  pasteboard::HeadlessPasteboard board_;  // outlives the application's commands
  shell::App app_;
};

TEST_F(ClipboardCommands, WritesReachTheClipboardAndReadsSeeOtherPrograms) {
  EXPECT_EQ(answer("write_text", {{"text", "héllo\n"}}), nullptr);
  EXPECT_EQ(board_.contents(), (Contents{.text = "héllo\n"}));
  EXPECT_EQ(answer("write_html", {{"html", "<b>x</b>"}, {"text", "x"}}, "editor_1"), nullptr);
  EXPECT_EQ(board_.contents(), (Contents{.text = "x", .html = "<b>x</b>"}));
  EXPECT_EQ(answer("write_html", {{"html", "<i>y</i>"}}), nullptr);
  EXPECT_EQ(board_.contents(), (Contents{.html = "<i>y</i>"}));
  EXPECT_EQ(answer("write_files", {{"files", {"/tmp/a b.txt", "/home/u/ü"}}}), nullptr);
  EXPECT_EQ(board_.contents().files, (std::vector<std::string>{"/tmp/a b.txt", "/home/u/ü"}));

  board_.copy_from_elsewhere({.text = "t", .html = "<p>t</p>", .files = {"/x/y"}, .image = kImage});
  EXPECT_EQ(answer("read_text"), "t");
  EXPECT_EQ(answer("read_html"), "<p>t</p>");
  EXPECT_EQ(answer("read_files"), json({"/x/y"}));
  // The image travels as the base64 text of a PNG file, both ways.
  const json png = answer("read_image");
  ASSERT_TRUE(png.is_string());
  EXPECT_TRUE(png.get<std::string>().starts_with("iVBORw0KGgo")) << png;
  board_.copy_from_elsewhere({});
  EXPECT_EQ(answer("write_image", {{"image", png}}), nullptr);
  EXPECT_EQ(board_.contents(), (Contents{.image = kImage}));
  EXPECT_EQ(answer("write_image", {{"image", "data:image/png;base64," + png.get<std::string>()}}), nullptr);
  EXPECT_EQ(board_.contents(), (Contents{.image = kImage}));
}

TEST_F(ClipboardCommands, ChecksFollowWhatTheClipboardHolds) {
  struct Case {
    Contents contents;
    bool text, html, image, files;
  };
  const Case cases[] = {
      {{}, false, false, false, false},
      {{.text = ""}, true, false, false, false},
      {{.text = "a", .html = "<b>a</b>"}, true, true, false, false},
      {{.files = {"/a"}}, false, false, false, true},
      {{.image = kImage}, false, false, true, false},
  };
  for (const auto& c : cases) {
    board_.copy_from_elsewhere(c.contents);
    EXPECT_EQ(answer("has_text"), c.text);
    EXPECT_EQ(answer("has_html"), c.html);
    EXPECT_EQ(answer("has_image"), c.image);
    EXPECT_EQ(answer("has_files"), c.files);
    EXPECT_EQ(answer("has_rtf"), false);
  }
  // Reading a kind that is not there says which.
  board_.copy_from_elsewhere({.image = kImage});
  EXPECT_EQ(refusal("read_text"), "the clipboard holds no text");
  EXPECT_EQ(refusal("read_html"), "the clipboard holds no HTML");
  EXPECT_EQ(refusal("read_files"), "the clipboard holds no file list");
  EXPECT_EQ(answer("clear"), nullptr);
  EXPECT_EQ(board_.contents(), Contents{});
  EXPECT_EQ(refusal("read_image"), "the clipboard holds no image");
  EXPECT_EQ(refusal("read_rtf"), "RTF is not supported by the clipboard on this desktop");

  board_.set_reachable(false);
  EXPECT_EQ(refusal("has_text"), "cannot read the clipboard: the clipboard cannot be reached");
  EXPECT_EQ(refusal("write_text", {{"text", "a"}}), "cannot write the clipboard: the clipboard cannot be reached");
}

TEST_F(ClipboardCommands, BadArgumentsWriteNothing) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"write_text", json::object(), "missing or invalid argument text"},
      {"write_text", {{"text", 5}}, "missing or invalid argument text"},
      {"write_html", {{"text", "x"}}, "missing or invalid argument html"},
      {"write_html", {{"html", "<b>x</b>"}, {"text", 1}}, "missing or invalid argument text"},
      {"write_image", json::object(), "missing or invalid argument image"},
      {"write_image", {{"image", {137, 80}}}, "missing or invalid argument image"},
      {"write_image", {{"image", "not base64!"}}, "image is not base64 text"},
      {"write_image", {{"image", "aGVsbG8="}}, "image is not a readable PNG"},
      {"write_files", {{"files", json::array()}}, "missing or invalid argument files"},
      {"write_files", {{"files", "/a"}}, "missing or invalid argument files"},
      {"write_files", {{"files", {"/a", 3}}}, "missing or invalid argument files"},
      {"write_files", {{"files", {"/a", "b/c"}}}, "path must be absolute: b/c"},
      {"write_rtf", {{"rtf", "{\\rtf1 x}"}}, "RTF is not supported"},
  };
  for (const auto& c : cases) {
    const std::string error = refusal(c.command, c.args);
    EXPECT_TRUE(error.starts_with(c.error)) << c.command << " " << c.args.dump() << ": " << error;
  }
  EXPECT_TRUE(board_.writes().empty());
}

TEST_F(ClipboardCommands, WindowsWithoutTheGrantAreRefused) {
  const CallOrigin plugin_page{"plugin_content_only", "plugin_content_only", false,
                               "tavrel-plugin://p/k/index.html"};
  const CallOrigin web_page{"main", "main", false, "https://example.org/"};
  board_.copy_from_elsewhere({.text = "secret"});
  for (const auto& origin : {local("pin_1"), local("voice"), local("plugin_content"), plugin_page, web_page}) {
    for (const char* command : {"read_text", "has_text", "write_text", "clear"}) {
      auto r = call(origin, command, {{"text", "x"}});
      ASSERT_FALSE(r.has_value()) << origin.window << " " << command;
      EXPECT_NE(r.error().find("not allowed"), std::string::npos) << r.error();
    }
  }
  EXPECT_TRUE(board_.writes().empty());
  EXPECT_EQ(board_.contents(), (Contents{.text = "secret"}));
}

}  // namespace
}  // namespace tavrel_lib::context

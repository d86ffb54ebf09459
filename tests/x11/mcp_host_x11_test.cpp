// The MCP tools' desktop on a real X server, as an MCP client meets it: the
// text a client inserts lands in the GTK text window in front, a text it
// writes to the clipboard is what xclip reads, and the text selected in the
// window in front is what it reads back. The screen a client asks for is
// the monitor under the pointer, as painted, in a file of the user's own.
#include "support/x11_test_support.h"
#include "support/text_window_client.h"
#include "support/monitors.h"
#include "support/painted_window.h"
#include "support/text_picture.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"
#include "pasteboard/pasteboard.h"
#include "shell/app.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/mcp/app_host.h"
#include "tavrel_lib/setup/platform.h"
#include "tvl_mcp/dispatcher.h"
#include "tvl_mcp/host.h"
#include "tvl_mcp/mcp_server.h"
#include "tvl_http/client.h"
#include "tvl_testing/base64.h"
#include "tvl_testing/ports.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xvfb_display.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tvl_x11_test::eventually;

void control(tvl_x11_test::Keyboard& keyboard, KeySym key) {
  keyboard.press(XK_Control_L);
  keyboard.tap(key);
  keyboard.release(XK_Control_L);
}

class McpHostX11Test : public ::testing::Test {
 protected:
  void SetUp() override { tvl_x11_test::log_at_info(); }
  void TearDown() override { engine_->shutdown(); }

  // What xclip reads of the clipboard as text; nothing when it reads none.
  std::optional<std::string> xclip_text() {
    const auto out = dir_.path() / "xclip.out";
    std::filesystem::remove(out);
    tvl_testing::ChildProcess reader({"xclip", "-o", "-selection", "clipboard"},
                                     {.env = {}, .output_file = out.string()});
    if (reader.wait_for(10s) != 0) return std::nullopt;
    return tvl_testing::read_file(out);
  }
  // The window in front, with `text` in it.
  std::unique_ptr<tvl_x11_test::TextWindow> editor(const std::string& text = {}) {
    auto window = std::make_unique<tvl_x11_test::TextWindow>(
        TEXT_WINDOW_BINARY, dir_.path(), text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text});
    EXPECT_TRUE(window->wait_focused());
    EXPECT_TRUE(eventually([&] { return focus::is_pid_active(engine_->workspace(), window->pid()); }));
    return window;
  }

  tvl_testing::TempDir dir_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::shared_ptr<keyboard::Engine> engine_ = std::make_shared<keyboard::Engine>(
      app_, keyboard::test::open_empty_store(dir_.path() / "db"), setup::engine_platform(setup::Platform::X11));
  std::shared_ptr<tvl_mcp::hooks::McpHost> host_ = mcp::make_app_host(app_, engine_);
};

TEST_F(McpHostX11Test, InsertedTextLandsInTheWindowInFrontAndRefusalsChangeNothing) {
  const auto window = editor();
  for (const std::string& refused : {std::string(" \t\n "), std::string(mcp::kMaxInsertBytes + 1, 'x')}) {
    const auto answer = host_->insert_text(refused);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), refused.size() > 10 ? "Text is too long: 1048577 bytes (max 1048576)."
                                                  : "Text to insert cannot be empty.");
  }
  const std::string text = "  Grüße, é  ";
  const auto answer = host_->insert_text(text);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (json{{"chars", 12}, {"outcome", "inserted"}}));
  EXPECT_TRUE(eventually([&] { return window->text() == text; }, 10s)) << window->text();
}

TEST_F(McpHostX11Test, AClientsClipboardTextIsTheUsersToPaste) {
  const auto written = host_->clipboard_write("written by a client, é");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, (json{{"chars", 22}, {"written", true}}));
  EXPECT_TRUE(eventually([&] { return xclip_text() == "written by a client, é"; }, 10s));
}

TEST_F(McpHostX11Test, TheSelectionOfTheWindowInFrontIsRead) {
  tvl_x11_test::Keyboard keyboard;
  const auto window = editor("picked words");
  control(keyboard, XK_a);
  EXPECT_TRUE(eventually([&] {
    const auto read = host_->read_selection();
    return read && *read == json{{"chars", 12}, {"text", "picked words"}};
  }, 10s));
  control(keyboard, XK_End);
  EXPECT_TRUE(eventually([&] {
    const auto read = host_->read_selection();
    return !read && read.error() ==
                        "No text is selected in the foreground app (or the app does not expose its selection).";
  }, 10s));
}

TEST_F(McpHostX11Test, ASnippetCannotBeQueuedOnceTheEngineHasStopped) {
  tvl_models::File file;
  file.content = "never typed";
  file.env = "plain";
  engine_->shutdown();
  const auto queued = host_->insert_file(file, tvl_models::Config{});
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error(), "The snippet could not be inserted: the program is shutting down");
  EXPECT_FALSE(host_->capture_screen().has_value());
  EXPECT_EQ(host_->capture_screen().error(), "screen capture is not available yet");
}

TEST_F(McpHostX11Test, TheScreenIsTheMonitorUnderThePointerInAFileOnlyTheUserCanRead) {
  ASSERT_TRUE(tvl_x11_test::split_screen());
  setup::install_screens(app_, setup::Platform::X11);
  const std::string display = tvl_testing::XvfbDisplay::shared()->name();
  tvl_x11_test::PaintedWindow cover(display, 0, 0, 1920, 1080, true, 0, 0);
  ASSERT_TRUE(eventually([&] { return cover.viewable(); }));
  Display* dpy = XOpenDisplay(display.c_str());
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1500, 300);  // the right-hand monitor
  XSync(dpy, False);
  XCloseDisplay(dpy);

  const auto want = tvl_x11_test::expected_rgba(960, 0, 960, 1080);
  json shot;
  pasteboard::Image png;
  EXPECT_TRUE(eventually([&] {
    const auto answer = host_->capture_screen();
    if (!answer) return false;
    shot = *answer;
    const std::filesystem::path path = shot.at("path").get<std::string>();
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    png = pasteboard::decode_png(bytes).value_or(pasteboard::Image{});
    const auto mode = std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    const auto folder = std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all;
    std::filesystem::remove(path);
    return png.rgba == want && mode == (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) &&
           folder == std::filesystem::perms::owner_all;
  })) << shot.dump();
  EXPECT_EQ(shot.at("width"), 960);
  EXPECT_EQ(shot.at("height"), 1080);
  EXPECT_TRUE(shot.at("path").get<std::string>().find("screenshot_") != std::string::npos) << shot.dump();

  // As a client's tool call reaches it.
  auto store = keyboard::test::open_empty_store(dir_.path() / "mcp-db");
  tvl_mcp::JsonRpcRequest call;
  call.id = 7;
  call.method = "tools/call";
  call.params = json{{"name", "capture_screen"}, {"arguments", json::object()}};
  const auto response = tvl_mcp::handle_jsonrpc(*store, host_, call);
  ASSERT_TRUE(response && response->result) << (response && response->error ? response->error->message : "");
  const json& result = *response->result;
  ASSERT_EQ(result.at("isError"), false) << result.dump();
  const json called = json::parse(result.at("content").at(0).at("text").get<std::string>());
  const std::filesystem::path path = called.at("path").get<std::string>();
  EXPECT_EQ(called.at("width"), 960);
  EXPECT_TRUE(std::filesystem::exists(path)) << called.dump();
  std::filesystem::remove(path);
}

// What a tool call answers through the MCP server on 127.0.0.1: the reply
// object of a success, or the error text of a failure.
std::expected<json, std::string> call_tool_over_http(std::uint16_t port, const std::string& tool,
                                                     const json& arguments) {
  tvl_http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  request.body = json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", arguments}}}}
                     .dump();
  request.timeout = 60s;
  auto reply = tvl_http::Client().send(request);
  if (!reply) return std::unexpected("no answer: " + reply.error().text());
  const json answer = json::parse(reply->body, nullptr, false);
  if (!answer.contains("result")) return std::unexpected("no result: " + reply->body);
  const json& result = answer.at("result");
  const std::string text = result.at("content").at(0).at("text").get<std::string>();
  if (result.at("isError") == true) return std::unexpected(text);
  return json::parse(text);
}

TEST_F(McpHostX11Test, TextInImagesAndOnTheScreenIsRecognisedForClients) {
  setup::install_screens(app_, setup::Platform::X11);
  const pasteboard::Image text = tvl_x11_test::draw_text(dir_.path() / "hello.png", "Hello 123");
  ASSERT_GT(text.width, 0U);
  const auto window = tvl_x11_test::text_picture_window(tvl_testing::XvfbDisplay::shared()->name(), text, 0, 0, 1920,
                                                        1080, true);
  ASSERT_TRUE(eventually([&] { return window->viewable(); }));
  Display* dpy = XOpenDisplay(tvl_testing::XvfbDisplay::shared()->name().c_str());
  XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 200, 200);
  XSync(dpy, False);
  XCloseDisplay(dpy);

  // The host's operation called directly.
  const auto recognise = [&](tvl_models::OcrProviderType provider, bool blocks) {
    tvl_mcp::hooks::OcrImage image{.width = text.width, .height = text.height, .channels = 4, .pixels = text.rgba};
    return host_->ocr_recognize(std::move(image), std::vector<std::string>{"en"}, provider, std::nullopt, blocks)();
  };
  const auto direct = recognise(tvl_models::OcrProviderType::kAuto, true);
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(direct->at("text"), "Hello 123");
  EXPECT_EQ(direct->at("blockCount"), 1);
  EXPECT_EQ(direct->at("blocks").size(), 1U);
  const auto by_program = recognise(tvl_models::OcrProviderType::kTesseract, false);
  ASSERT_TRUE(by_program.has_value()) << by_program.error();
  EXPECT_EQ(by_program->at("text"), "Hello 123");
  EXPECT_FALSE(by_program->contains("blocks"));
  EXPECT_EQ(recognise(tvl_models::OcrProviderType::kPaddle, false).error(),
            "PaddleOCR is not supported on this platform (e.g. x86_64 macOS). Call ocr_status for details, or use "
            "provider 'auto' for native OCR.");
  EXPECT_EQ(recognise(tvl_models::OcrProviderType::kWindows, false).error(),
            "OCR failed: OCR failed: Windows OCR is not available on this platform. Hint: call ocr_status to check "
            "engine/model availability.");
  EXPECT_EQ(host_->ocr_status()->at("cpuArch"), "x86_64");

  // The same through the running server, as a client calls the tools.
  auto store = std::shared_ptr<tvl_db::Database>(keyboard::test::open_empty_store(dir_.path() / "mcp-db"));
  tvl_mcp::McpServer server({}, host_);
  const std::uint16_t port = tvl_testing::free_loopback_port();
  tvl_models::Config config;
  config.mcp_server_enabled = true;
  config.mcp_server_port = port;
  ASSERT_TRUE(server.reload_with_config(store, config).has_value());
  const std::string png = (dir_.path() / "hello.png").string();
  const struct {
    const char* name;
    std::string tool;
    json arguments;
    std::expected<std::string, std::string> text;
  } cases[] = {
      {"by path", "ocr_recognize", {{"path", png}, {"languages", {"en"}}}, "Hello 123"},
      {"by base64", "ocr_recognize",
       {{"imageBase64", tvl_testing::base64(tvl_testing::read_file(png))}, {"provider", "tesseract"}}, "Hello 123"},
      {"no provider is auto", "ocr_recognize", {{"path", png}}, "Hello 123"},
      {"paddle", "ocr_recognize", {{"path", png}, {"provider", "paddle"}},
       std::unexpected("PaddleOCR is not supported on this platform (e.g. x86_64 macOS). Call ocr_status for details, "
                       "or use provider 'auto' for native OCR.")},
      {"windows", "ocr_recognize", {{"path", png}, {"provider", "windows"}},
       std::unexpected("OCR failed: OCR failed: Windows OCR is not available on this platform. Hint: call ocr_status "
                       "to check engine/model availability.")},
      {"the screen", "screenshot_and_ocr", {{"includeBlocks", true}}, "Hello 123"},
  };
  for (const auto& c : cases) {
    const auto answer = call_tool_over_http(port, c.tool, c.arguments);
    if (!c.text) {
      ASSERT_FALSE(answer.has_value()) << c.name << ": " << answer->dump();
      EXPECT_EQ(answer.error(), c.text.error()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    const json& reply = c.tool == "screenshot_and_ocr" ? answer->at("ocr") : *answer;
    EXPECT_EQ(reply.at("text"), *c.text) << c.name << ": " << answer->dump();
    if (c.tool == "screenshot_and_ocr") {
      ASSERT_EQ(reply.at("blocks").size(), 1U) << answer->dump();
      EXPECT_GE(reply.at("blocks").at(0).at("x"), 40);  // where the window shows it
      EXPECT_GE(reply.at("blocks").at(0).at("y"), 40);
      std::filesystem::remove(answer->at("path").get<std::string>());
    }
  }
  (void)server.reload_with_config(store, tvl_models::Config{});
}

}  // namespace
}  // namespace tavrel_lib

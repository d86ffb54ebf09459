// The tavrel program on an X display: its main window opens at the
// configured size, a second start hands over and ends, and it ends cleanly
// on SIGTERM, SIGINT and SIGHUP. A screenshot of the window is kept as a test artefact. A page
// of a development server stands in for the front end to call commands and
// hear events.
#include <gtest/gtest.h>
// Before X11's headers, whose macros (Success, Status) clash with it.
#include "tvl_testing/loopback_server.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/wm_windows.h"
#include "support/screenshot.h"
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

using tvl_x11_test::find_window;
using tvl_x11_test::save_screenshot;

class ProgramOnDisplay : public testing::Test {
 protected:
  ProgramOnDisplay() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"};
  }

  std::unique_ptr<tvl_testing::ChildProcess> start(const std::string& output,
                                                   std::vector<std::string> args = {},
                                                   const std::string& dev_server = "") {
    args.insert(args.begin(), TAVREL_BINARY);
    auto environment = env();
    if (!dev_server.empty()) environment.push_back("TAVREL_DEV_SERVER=" + dev_server);
    return std::make_unique<tvl_testing::ChildProcess>(
        args, tvl_testing::ChildProcess::Options{environment, (dir_ / output).string()});
  }

  // From a shell's command line, with a library that has a thread of its
  // own from before main, as the web engine's may.
  std::unique_ptr<tvl_testing::ChildProcess> start_from_shell(const std::string& output) {
    return std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{.env = env(),
                                           .output_file = (dir_ / output).string(),
                                           .through_shell = true,
                                           .preload_library = EARLY_THREAD_LIBRARY});
  }

  // The desktop entries in the autostart folder.
  int autostart_entries() const {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "config/autostart", ec)) {
      if (entry.path().extension() == ".desktop" &&
          read_file(entry.path()).find(TAVREL_BINARY) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  bool wait_for_output(const std::string& output, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(dir_ / output).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  tvl_testing::TempDir dir_;
};

TEST_F(ProgramOnDisplay, MainWindowHandOverScreenshotAndCleanExit) {
  auto first = start("first.out");
  ASSERT_TRUE(wait_for_output("first.out", "[Setup] Backend ready flag set to true")) << read_file(dir_ / "first.out");
  EXPECT_NE(read_file(dir_ / "first.out").find("starting the GTK shell"), std::string::npos);
  // A line of the GTK back end's module reaches the program's one log.
  EXPECT_TRUE(wait_for_output("first.out", "[Shell] a web view waits for the next window"))
      << read_file(dir_ / "first.out");

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window main = 0;
  for (int i = 0; i < 200 && main == 0; ++i) {
    main = find_window(dpy, "Tavrel");
    if (main == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(main, 0u) << "no window titled Tavrel";

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy, main, &attrs));
  EXPECT_EQ(attrs.width, 1280);
  EXPECT_EQ(attrs.height, 800);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, main, &hints, &supplied));
  ASSERT_TRUE((hints.flags & PMinSize) != 0);
  EXPECT_EQ(hints.min_width, 728);
  EXPECT_EQ(hints.min_height, 650);
  // The window carries the program's default icon, 32 by 32 pixels.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* icon = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy, main, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                               &type, &format, &count, &after, &icon),
            Success);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(count, 2u);
  const auto* size = reinterpret_cast<const unsigned long*>(icon);
  EXPECT_EQ(size[0], 32u);
  EXPECT_EQ(size[1], 32u);
  XFree(icon);
  // Centred on the display, give or take the window manager's frame.
  int x = 0;
  int y = 0;
  ::Window child = 0;
  ASSERT_TRUE(XTranslateCoordinates(dpy, main, DefaultRootWindow(dpy), 0, 0, &x, &y, &child));
  const int screen_width = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screen_height = DisplayHeight(dpy, DefaultScreen(dpy));
  EXPECT_NEAR(x, (screen_width - 1280) / 2, 40);
  EXPECT_NEAR(y, (screen_height - 800) / 2, 60);

#ifdef TVL_FRONTEND_BUILT
  // The built front end runs in the window: its readiness wait reaches the
  // back end, and its log line reaches the program's log.
  EXPECT_TRUE(wait_for_output("first.out", "[orvane-log] [Setup] Backend ready (attempt"))
      << read_file(dir_ / "first.out");
#endif
  // The page renders and asks the back end for its version.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(save_screenshot(dpy, main, TVL_ARTIFACT_DIR "/main-window.png"));
  XCloseDisplay(dpy);

  // A second start with a search link hands it to the first and ends; the
  // first opens its search window with the query.
  auto second = start("second.out", {"tavrel://search?q=abc"});
  EXPECT_EQ(second->wait_for(60s), 0) << read_file(dir_ / "second.out");
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] Deep link handled; not focusing main"));
  EXPECT_TRUE(wait_for_output("first.out", R"([Setup] Deep link search: q=Some("abc"))"));
  Display* shown = XOpenDisplay(nullptr);
  ASSERT_NE(shown, nullptr);
  ::Window search = 0;
  XWindowAttributes search_attrs{};
  for (int i = 0; i < 200; ++i) {
    search = find_window(shown, "Search");
    if (search != 0 && XGetWindowAttributes(shown, search, &search_attrs) && search_attrs.map_state == IsViewable) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(search, 0u) << "no window titled Search";
  EXPECT_EQ(search_attrs.map_state, IsViewable);
  EXPECT_EQ(search_attrs.width, 720);
  XCloseDisplay(shown);
  // Without one, the first shows its main window.
  auto third = start("third.out");
  EXPECT_EQ(third->wait_for(60s), 0) << read_file(dir_ / "third.out");
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] New instance launched, focusing main window"));

  // On a desktop the program is the handler of its links.
  EXPECT_NE(read_file(dir_ / "config/mimeapps.list").find("x-scheme-handler/tavrel=tavrel-url-handler.desktop"),
            std::string::npos);

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_for(60s), 0) << read_file(dir_ / "first.out");
  // Nothing the page did ended in the crash log.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data", ec)) {
    if (entry.path().filename() == "panic.log") ADD_FAILURE() << read_file(entry.path());
  }
}

TEST_F(ProgramOnDisplay, EachQuitSignalRunsTheWholeExit) {
  const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [sig, name] : signals) {
    SCOPED_TRACE(name);
    const std::string out = "quit-" + name + ".out";
    auto program = start_from_shell(out);
    ASSERT_TRUE(wait_for_output(out, "[Setup] Backend ready flag set to true")) << read_file(dir_ / out);
    program->signal(sig);
    EXPECT_EQ(program->wait_for(60s), 0) << read_file(dir_ / out);
    const std::string output = read_file(dir_ / out);
    EXPECT_NE(output.find("starting the GTK shell"), std::string::npos);
    std::size_t at = 0;
    for (const std::string& line : {"[Shell] received " + name + ", exiting", std::string("[Setup] shutting down"),
                                   std::string("[Setup] Expansion engine detached"),
                                   std::string("[Setup] exited with code 0")}) {
      at = output.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << output;
    }
  }
}

// The page reports each step through the log command; the program writes
// those lines to its standard output. The search window and the capture
// overlay, built ahead at start-up, load the same page on routes of their
// own and leave the steps to the main window's, which has none.
constexpr char kDevPage[] = R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[page] " + text });
if (location.hash === "" || location.hash === "#/") (async () => {
  try {
    let status = await T.invoke("get_setup_status");
    while (!status.backendReady) {
      await new Promise((r) => setTimeout(r, 100));
      status = await T.invoke("get_setup_status");
    }
    await say("ready " + JSON.stringify(status));
    try { await T.invoke("plugin:window|set_size", { width: 10, height: 10 }); await say("resized"); }
    catch (e) { await say("refused " + e); }
    await T.listen("config:changed", (e) => say("event " + JSON.stringify(e.payload)));
    await T.invoke("set_custom_css", { css: "body { color: teal; }" });
    await T.invoke("set_autostart", { autostart: true });
    await say("autostart on, entry " + (await (await fetch("/entry")).text()));
    await T.invoke("set_autostart", { autostart: false });
    await say("autostart off, entry " + (await (await fetch("/entry")).text()));
  } catch (e) {
    await say("failed " + e);
  }
})();
</script></body></html>)HTML";

TEST_F(ProgramOnDisplay, DevelopmentServerPageCallsCommandsAndHearsEvents) {
  tvl_testing::LoopbackServer dev;
  std::atomic<int> page_loads{0};
  dev.server().Get("/index.html", [&](const httplib::Request&, httplib::Response& res) {
    ++page_loads;
    res.set_content(kDevPage, "text/html");
  });
  // What the autostart folder holds at the moment the page asks.
  dev.server().Get("/entry", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(autostart_entries() == 1 ? "present" : "absent", "text/plain");
  });
  ASSERT_TRUE(dev.start());

  auto program = start("dev.out", {}, dev.url("/"));
  ASSERT_TRUE(wait_for_output("dev.out", "[page] autostart off")) << read_file(dir_ / "dev.out");
  const auto out = read_file(dir_ / "dev.out");
  EXPECT_NE(out.find("pages come from the development server " + dev.url("/")), std::string::npos);
  // The hidden search window and the capture overlay, made ahead at start,
  // may load their copies after the main window's page is done.
  for (int i = 0; i < 600 && page_loads.load() < 3; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(page_loads.load(), 3) << "the main window, the search window and the capture overlay each load it once";
  // A command's answer reaches the page.
  EXPECT_NE(out.find(R"([page] ready {"backendReady":true})"), std::string::npos) << out;
  // The page counts as the application's own, with no more than its grants.
  EXPECT_NE(out.find("[page] refused plugin:window|set_size not allowed"), std::string::npos) << out;
  // An event of the back end reaches the page.
  EXPECT_NE(out.find(R"([page] event {"scope":"theme","keys":["customCss"]})"), std::string::npos) << out;
  // The login item is written and removed.
  EXPECT_NE(out.find("[page] autostart on, entry present"), std::string::npos) << out;
  EXPECT_NE(out.find("[page] autostart off, entry absent"), std::string::npos) << out;
  EXPECT_EQ(autostart_entries(), 0);
  EXPECT_EQ(out.find("[page] failed"), std::string::npos) << out;

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_for(60s), 0) << read_file(dir_ / "dev.out");
}

// On a display, with the GTK back end's module missing or broken, the
// program runs on without windows and says why where it was started. The
// shell's library is loaded from a folder of the test's, where the module
// is looked for first.
TEST_F(ProgramOnDisplay, WithoutItsGtkModuleItRunsHeadlessAndSaysWhy) {
#ifndef TVL_SHELL_LIBRARY
  GTEST_SKIP() << "the shell is not a library of its own in this build";
#else
  struct Case {
    const char* what;
    const char* module;  // the module file's content; null: no such file
    const char* why;
  };
  const std::string text(256, '#');
  const Case cases[] = {{"no module", nullptr, "libtvl_shell_gtk.so: no such file"},
                        {"a module that is no library", text.c_str(), "invalid ELF header"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lib = dir_ / ("lib" + std::to_string(n));
    const std::string out = "no-module-" + std::to_string(n++) + ".out";
    std::filesystem::create_directories(lib);
    const std::filesystem::path shell_library = TVL_SHELL_LIBRARY;
    std::filesystem::copy_file(shell_library, lib / shell_library.filename());
    if (c.module != nullptr) std::ofstream(lib / "libtvl_shell_gtk.so") << c.module;
    auto environment = env();
    environment.push_back("LD_LIBRARY_PATH=" + lib.string());
    tvl_testing::ChildProcess program({TAVREL_BINARY},
                                      tvl_testing::ChildProcess::Options{environment, (dir_ / out).string()});
    ASSERT_TRUE(wait_for_output(out, "[Setup] Backend ready flag set to true")) << read_file(dir_ / out);
    const std::string output = read_file(dir_ / out);
    const auto said =
        output.find("[Shell] cannot load the GTK shell module (" + (lib / "libtvl_shell_gtk.so").string());
    ASSERT_NE(said, std::string::npos) << output;
    const auto end = output.find('\n', said);
    const std::string line = output.substr(said, end - said);
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("; starting headless: no windows, no tray")) << line;
    EXPECT_EQ(output.find("starting the GTK shell"), std::string::npos) << output;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for(60s), 0) << read_file(dir_ / out);
  }
#endif
}

TEST_F(ProgramOnDisplay, DevelopmentServerOfAnotherHostIsRefused) {
  auto program = start("far.out", {}, "http://example.org:1440/");
  ASSERT_TRUE(wait_for_output("far.out", "[Setup] Backend ready flag set to true")) << read_file(dir_ / "far.out");
  const auto out = read_file(dir_ / "far.out");
  EXPECT_NE(out.find("development server refused, it is not on this machine: http://example.org:1440/"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("pages come from the development server"), std::string::npos);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_for(60s), 0) << out;
}

}  // namespace

// The main window of the real program with its built front end, worked with
// the keyboard as a person works it: a new group made from its button, a
// new snippet from the create-snippet hot key, its abbreviation and content
// typed into the editor's fields. The abbreviation then expands in another
// program's text window. Nothing is called on the page's behalf.
#include <gtest/gtest.h>
// clang-format off
#include "support/x11_test_support.h"
#include "support/text_window_client.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "support/wm_windows.h"
#include "support/screenshot.h"
// clang-format on
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

// What the running program has stored: the store is opened beside it for
// each look.
class StoreLook {
 public:
  explicit StoreLook(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The group titled `title`, once stored.
  std::optional<tvl_models::Group> group(const std::string& title) const {
    auto db = open();
    if (!db) return std::nullopt;
    auto groups = db->get_groups();
    if (!groups) return std::nullopt;
    for (auto& group : *groups) {
      if (group.title == title) return std::move(group);
    }
    return std::nullopt;
  }

  // The content of the file with abbreviation `abbr`, from a trigger list
  // built from what is stored now.
  std::optional<std::string> content_of(const std::string& abbr) const {
    auto db = open();
    if (!db) return std::nullopt;
    const auto triggers = db->reset_triggers();
    if (!triggers || !*triggers) return std::nullopt;
    for (const auto& entry : **triggers) {
      if (entry.abbr() != abbr) continue;
      auto content = db->current_content(entry);
      return content ? std::move(*content) : std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<tvl_db::Database> open() const {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = tvl_db::Database::open(dir_.string(), options);
    if (!db) return nullptr;
    return std::move(*db);
  }

  std::filesystem::path dir_;
};

std::vector<unsigned long> picture_of(Display* dpy, ::Window window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return {};
  return tvl_x11_test::window_pixels(dpy, window, 0, 0, attrs.width, attrs.height);
}

// Waits, as a person watching does, until the window shows something other
// than `before` and has stopped changing for a quarter of a second.
bool shows_new_picture(Display* dpy, ::Window window, const std::vector<unsigned long>& before) {
  return eventually([&] {
    const auto first = picture_of(dpy, window);
    if (first.empty() || first == before) return false;
    std::this_thread::sleep_for(250ms);
    return picture_of(dpy, window) == first;
  }, 30s);
}

TEST(MainWindowInProgram, AGroupAndASnippetMadeInThePageExpandElsewhere) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
  const auto output = dir / "program.out";
  tvl_testing::ChildProcess program(
      {TAVREL_BINARY},
      {.env = {"HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
               "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
               "LANG=C.UTF-8", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
       .output_file = output.string()});
  const auto program_says = [&](const std::string& text) {
    return eventually([&] { return read_file(output).find(text) != std::string::npos; }, 90s);
  };
  // The main window's page past its readiness wait and showing the
  // library (the first-run guide beside it asks for the permissions), and
  // the listener the expansion needs.
  ASSERT_TRUE(program_says("[webview:main] [orvane-log] [Setup] Backend ready (attempt")) << read_file(output);
  ASSERT_TRUE(program_says("[Command] check_accessibility result")) << read_file(output);
  ASSERT_TRUE(program_says("[Listener] About to call keyhook::listen")) << read_file(output);
  const StoreLook store(dir / "data" / "com.tavrel" / "db");

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window main = 0;
  ASSERT_TRUE(eventually([&] {
    main = tvl_x11_test::find_window(dpy, "Tavrel");
    return main != 0 && tvl_x11_test::viewable(dpy, main);
  }, 30s));
  tvl_x11_test::activate(dpy, main);
  ASSERT_TRUE(eventually([&] { return tvl_x11_test::has_focus(dpy, main); }, 30s));

  // The first stop of the page is the group tree's "New group"; its form
  // takes the focus in the name field, and Enter sends it.
  tvl_x11_test::Keyboard keyboard;
  keyboard.tap(XK_Tab);
  auto before = picture_of(dpy, main);
  keyboard.tap(XK_space);
  ASSERT_TRUE(shows_new_picture(dpy, main, before));
  keyboard.type("letters", 40ms);
  keyboard.tap(XK_Return);
  const bool grouped = eventually([&] { return store.group("letters").has_value(); }, 30s);
  EXPECT_TRUE(tvl_x11_test::save_screenshot(dpy, main, TVL_ARTIFACT_DIR "/main-window-new-group.png"));
  ASSERT_TRUE(grouped) << read_file(output);

  // The create-snippet hot key opens a new snippet in the chosen group, its
  // name field focused. Past the file's tab and "Add file" is the
  // abbreviation; past the match, name, language, scope, hot key, voice
  // names and the insert menu is the content. Leaving a field saves it.
  before = picture_of(dpy, main);
  keyboard.press(XK_Control_L);
  keyboard.press(XK_Alt_L);
  keyboard.tap(XK_j);
  keyboard.release(XK_Alt_L);
  keyboard.release(XK_Control_L);
  ASSERT_TRUE(eventually([&] { return store.group("letters").value_or(tvl_models::Group{}).children.size() == 1; }, 30s)) << read_file(output);
  ASSERT_TRUE(shows_new_picture(dpy, main, before));
  keyboard.type("greeting", 40ms);
  for (int i = 0; i < 3; ++i) keyboard.tap(XK_Tab);
  keyboard.type("zqw", 40ms);
  for (int i = 0; i < 8; ++i) keyboard.tap(XK_Tab);
  keyboard.type("sent from the page", 40ms);
  keyboard.tap(XK_Tab);
  const bool saved = eventually([&] { return store.content_of("zqw") == "sent from the page"; }, 30s);
  EXPECT_TRUE(tvl_x11_test::save_screenshot(dpy, main, TVL_ARTIFACT_DIR "/main-window-snippet.png"));
  ASSERT_TRUE(saved)
      << store.content_of("zqw").value_or("(no file with the abbreviation)") << "\n"
      << read_file(output);
  XCloseDisplay(dpy);

  // Typed on in another program, the abbreviation becomes the snippet.
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();
  keyboard.type(" zqw", 67ms);
  EXPECT_TRUE(eventually([&] { return window.text() == " sent from the page"; }, 20s))
      << window.text() << "\n" << read_file(output);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_for(60s), 0) << read_file(output);
  // Nothing the page did ended in the crash log.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data", ec)) {
    if (entry.path().filename() == "panic.log") ADD_FAILURE() << read_file(entry.path());
  }
}

}  // namespace

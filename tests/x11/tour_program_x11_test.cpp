// A tour of the program's windows for a reviewer to look through, kept as
// the test's artefacts: the main window with a snippet open at 1280×800
// and at 800×600, the WebDAV back-up's question when both libraries
// changed, the status bar after a sync the server refused, the settings (its search for "port", Triggers, and the account
// page), the clipboard history, the search panel and the fill-in form, each
// in the light and in the dark theme, and the tray menu as a panel draws it
// (x11/support/tray_menu_window.cpp). The
// program is the one built, on a library a person might have after a week;
// it is reached only with keys, as a person reaches it. What the tour
// checks is only that each window came and was drawn: what it looks like
// is for the reviewer.
#include "support/x11_test_support.h"
// clang-format off
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include "support/sample_library.h"
#include "support/screenshot.h"
#include "support/text_window_client.h"
#include "support/wm_windows.h"
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tvl_db/database.h"
#include "tvl_models/clipboard_item.h"
#include "tvl_testing/apache_dav.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;
using tvl_x11_test::eventually;

// The program's tray registers on a bus of the test's own, with a panel's
// tray host on it.
[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

class ProgramTour : public testing::Test {
 protected:
  ProgramTour() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }
  ~ProgramTour() override {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  std::filesystem::path store() const { return dir_ / "data" / "com.tavrel" / "db"; }

  std::unique_ptr<tvl_db::Database> open_store() const {
    std::filesystem::create_directories(store());
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto db = tvl_db::Database::open(store().string(), options);
    return db ? std::move(*db) : nullptr;
  }

  // The sample library, a WebDAV server it syncs with, and there a
  // back-up of another library that never synced with this one: its sync
  // asks which to keep.
  void seed() {
    std::string error;
    ASSERT_TRUE(apache_.start(error)) << error;
    {
      // The back-up's folder as the settings leave it: "tavrel".
      const auto folder = apache_.root() / "tavrel";
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "tavrel.json")
          << R"({"version": "3.0", "account_type": "local", "groups": [], "files": [], "snippets": [)"
             R"({"key": "snippet_id_elsewhere", "superKey": "", "description": "Elsewhere",)"
             R"( "updatedat": "2026-12-01T10:00:00Z", "files": []}]})";
      std::ofstream(folder / "tavrel.meta")
          << R"({"version": "2.0.0", "machine_id": "elsewhere", "timestamp": 1796112000, "checksum": "elsewhere"})";
      // Written by the test, not by the server's user: open to it, for the
      // last round's upload to replace them.
      using std::filesystem::perms;
      std::filesystem::permissions(folder, perms::all);
      for (const char* name : {"tavrel.json", "tavrel.meta"}) {
        std::filesystem::permissions(folder / name, perms::owner_read | perms::owner_write | perms::group_read |
                                                        perms::group_write | perms::others_read | perms::others_write);
      }
    }
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) {
      c.webdav_enabled = true;
      c.webdav_url = apache_.url();
      c.webdav_username = apache_.username();
      c.webdav_password = apache_.password();
    }));
    ASSERT_TRUE(tvl_x11_test::seed_sample_library(*db));
    for (const char* copied : {"https://example.org/minutes", "Meeting moved to 3 pm", "#3b82f6"}) {
      ASSERT_TRUE(db->insert_clipboard_item(
          tvl_models::ClipboardItem::make(copied, tvl_models::ClipboardItemType::kText, copied)));
    }
    ASSERT_TRUE(db->flush());
  }

  void set_theme(const char* theme) {
    auto db = open_store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->update_config([theme](tvl_models::Config& c) { c.theme = theme; }));
    ASSERT_TRUE(db->flush());
  }

  std::string output() const { return read_file(dir_ / "program.out"); }
  bool says(const std::string& text, std::chrono::milliseconds timeout = 120s) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
  }

  void start_program() {
    // A new tray host for each run, as a panel learns of each new item.
    tray_host_.reset();
    tray_host_ = std::make_unique<tvl_testing::PanelWatcher>();
    ASSERT_EQ(tray_host_->error(), "");
    program_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{TAVREL_BINARY},
        tvl_testing::ChildProcess::Options{
            .env = {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                    "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                    "LANG=C.UTF-8", "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0",
                    // A window that does not come shows in the output which
                    // hot keys the program heard.
                    "TAVREL_LOG_LEVEL=debug"},
            .output_file = (dir_ / "program.out").string()});
    if (dpy_ == nullptr) dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized")) << output();
    ASSERT_TRUE(says("[webview:main] [orvane-log] [Setup] Backend ready")) << output();
  }

  void stop_program() {
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait_for(120s), 0) << output();
    program_.reset();
  }

  ::Window window_titled(const std::string& title) {
    ::Window window = 0;
    eventually([&] {
      window = tvl_x11_test::find_window(dpy_, title);
      return window != 0 && tvl_x11_test::viewable(dpy_, window);
    }, 60s);
    return window;
  }

  // The window in front with the keyboard, as a person clicks it there.
  bool to_front(::Window window) {
    if (!eventually([&] { return tvl_x11_test::has_focus(dpy_, window); }, 5s)) {
      tvl_x11_test::activate(dpy_, window);
    }
    return eventually([&] { return tvl_x11_test::has_focus(dpy_, window); }, 30s);
  }

  // Whether `window` came to show more than a background and stopped
  // changing: three looks in a row alike, but for a blinking caret.
  bool settle(::Window window) {
    const auto alike_to = [](const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
      if (a.size() != b.size()) return false;
      std::size_t differ = 0;
      for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i] ? 1 : 0;
      return differ <= 64;
    };
    std::vector<unsigned long> last;
    int alike = 0;
    return eventually([&] {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy_, window, &attrs)) return false;
      auto now = tvl_x11_test::window_pixels(dpy_, window, 0, 0, attrs.width, attrs.height);
      const std::set<unsigned long> colours(now.begin(), now.end());
      alike = (colours.size() > 8 && alike_to(now, last)) ? alike + 1 : 0;
      last = std::move(now);
      std::this_thread::sleep_for(150ms);
      return alike >= 2;
    }, 60s);
  }

  // Keeps the picture of `window` once it has settled, under `name` in the
  // artefacts.
  void keep(::Window window, const std::string& name) {
    ASSERT_NE(window, 0u) << name << "\n" << output();
    EXPECT_TRUE(settle(window)) << name << " never settled";
    EXPECT_TRUE(tvl_x11_test::save_screenshot(dpy_, window, TVL_ARTIFACT_DIR "/tour/" + name + ".png")) << name;
  }

  // The tray's menu, opened as a click on its icon opens it in a panel;
  // given an item, that item's submenu, as the pointer resting on it opens
  // it.
  void keep_tray_menu(const std::string& name, const std::string& item = "") {
    ASSERT_TRUE(tray_host_->wait_for_item(60s)) << output();
    const auto said = dir_ / "panel.out";
    std::vector<std::string> command{TRAY_MENU_BINARY, tray_host_->sender(), tray_host_->menu_path()};
    if (!item.empty()) command.push_back(item);
    tvl_testing::ChildProcess panel(command, {.env = {}, .output_file = said.string()});
    const std::string mark = item.empty() ? "menu 0x" : "submenu 0x";
    ::Window menu = 0;
    eventually([&] {
      const std::string text = read_file(said);
      const auto at = text.find(mark);
      if (at != std::string::npos) menu = std::stoul(text.substr(at + mark.size() - 2), nullptr, 16);
      return menu != 0;
    }, 60s);
    ASSERT_NE(menu, 0u) << read_file(said);
    keep(menu, name);
  }

  // "1280x800": the window's content size now.
  std::string size_of(::Window window) {
    XWindowAttributes attrs{};
    XGetWindowAttributes(dpy_, window, &attrs);
    return std::to_string(attrs.width) + "x" + std::to_string(attrs.height);
  }

  // Asks the window manager for the window's content size, as a person
  // drags its corner.
  void resize(::Window window, int width, int height) {
    XResizeWindow(dpy_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(dpy_);
    eventually([&] {
      XWindowAttributes attrs{};
      return XGetWindowAttributes(dpy_, window, &attrs) && attrs.width == width && attrs.height == height;
    }, 10s);
  }

  // Clicks at (x, y) of `window`'s content, as a person does.
  void click_at(::Window window, int x, int y) {
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), x, y, &root_x, &root_y, &child);
    pointer_.move(root_x, root_y);
    // A person's hand rests a moment on the spot before it presses.
    std::this_thread::sleep_for(150ms);
    pointer_.click(1);
  }

  void chord(std::initializer_list<KeySym> held, KeySym key) {
    for (const KeySym k : held) keyboard_.press(k);
    keyboard_.tap(key);
    for (const KeySym k : held) keyboard_.release(k);
  }

  // The hand going from one hot key to the next. A panel put away by the
  // first leaves the keys to the window manager, which passes them on
  // through its own windows and, for a moment, none (seen for 2 ms, some
  // 12 ms after the hide): a key pressed then goes nowhere, however fast
  // the program is.
  void next_chord() { std::this_thread::sleep_for(150ms); }

  // One round of the tour in the theme the store holds.
  void tour(const std::string& theme) {
    start_program();
    const ::Window main = window_titled("Tavrel");
    ASSERT_TRUE(to_front(main)) << output();
    resize(main, 1280, 800);
    // Once the library shows, its group is clicked, then the first snippet
    // of the group's list.
    settle(main);
    click_at(main, 50, 83);
    settle(main);
    click_at(main, 300, 157);
    keep(main, "main-" + theme + "-" + size_of(main));
    // The status bar's "Sync" meets the other library: the question is
    // put off with Escape, for the next round to meet it again.
    click_at(main, 180, 785);
    keep(main, "conflict-" + theme);
    keyboard_.tap(XK_Escape);
    // A sync the server refuses, its back-up's metadata made unreadable:
    // the bar says why in a sentence on its one line. Readable again
    // after, for the next round's question.
    const auto meta = apache_.root() / "tavrel" / "tavrel.meta";
    const auto readable = std::filesystem::status(meta).permissions();
    std::filesystem::permissions(meta, std::filesystem::perms::none);
    click_at(main, 180, 785);
    keep(main, "bar-sync-failed-" + theme);
    std::filesystem::permissions(meta, readable);
    // In the last round the question is answered: this computer's library
    // is kept, and the bar says the sync went through.
    if (theme == "dark") {
      click_at(main, 180, 785);
      keep(main, "conflict-again-" + theme);
      click_at(main, 453, 503);
      EXPECT_TRUE(says("[Sync] User chose to keep local, uploading...")) << "the dialog's first button was missed";
      keep(main, "bar-sync-done-" + theme);
    }
    // As narrow as the window goes: 800 wide (its height stops at 650).
    resize(main, 800, 600);
    keep(main, "main-" + theme + "-" + size_of(main));

    chord({XK_Control_L}, XK_comma);
    const ::Window settings = window_titled("Settings");
    ASSERT_TRUE(to_front(settings)) << output();
    keep(settings, "settings-" + theme);
    // The settings search for "port", then Triggers opened from it, as
    // a person finds a page: its name typed, the one entry left chosen.
    keyboard_.tap(XK_Tab);
    keyboard_.type("port", 80ms);
    keep(settings, "settings-search-port-" + theme);
    chord({XK_Control_L}, XK_a);
    keyboard_.type("triggers", 80ms);
    keyboard_.tap(XK_Tab);
    keyboard_.tap(XK_Return);
    keep(settings, "settings-triggers-" + theme);
    // The account page found the same way, as it stands before the
    // library's place is changed.
    click_at(settings, 120, 20);
    chord({XK_Control_L}, XK_a);
    keyboard_.type("account", 80ms);
    keyboard_.tap(XK_Tab);
    keyboard_.tap(XK_Return);
    keep(settings, "settings-account-" + theme);

    chord({XK_Control_L, XK_Alt_L}, XK_c);
    const ::Window history = window_titled("Clipboard History");
    to_front(history);
    keep(history, "history-" + theme);
    // A search typed, the panel put away and opened again: it opens with
    // an empty search and the whole list.
    keyboard_.type("zzz", 80ms);
    keep(history, "history-searched-" + theme);
    chord({XK_Control_L, XK_Alt_L}, XK_c);
    next_chord();
    chord({XK_Control_L, XK_Alt_L}, XK_c);
    to_front(history);
    keep(history, "history-second-opening-" + theme);
    chord({XK_Control_L, XK_Alt_L}, XK_c);
    next_chord();

    chord({XK_Control_L, XK_Alt_L}, XK_f);
    const ::Window search = window_titled("Search");
    to_front(search);
    keyboard_.type("sig", 80ms);
    keep(search, "search-" + theme);
    keyboard_.tap(XK_Escape);

    tvl_x11_test::TextWindow text(TEXT_WINDOW_BINARY, dir_.path());
    ASSERT_TRUE(text.wait_focused(60s)) << text.output();
    // A person looks at a window that has just come up before typing in it.
    std::this_thread::sleep_for(1500ms);
    // The day typed on at once, as the form comes up: it goes into the form.
    keyboard_.type(" ;meetmonday", 67ms);
    const ::Window form = window_titled("Fill in the snippet");
    to_front(form);
    keep(form, "fillin-" + theme);
    keyboard_.tap(XK_Escape);
    // The panel's menu is drawn in the desktop's colours, not the theme's.
    if (theme == "light") {
      keep_tray_menu("tray-menu");
      keep_tray_menu("tray-menu-screenshot", "Screenshot");
    }
    stop_program();
  }

  tvl_testing::TempDir dir_;
  tvl_testing::ApacheDav apache_;
  std::unique_ptr<tvl_testing::PanelWatcher> tray_host_;
  std::unique_ptr<tvl_testing::ChildProcess> program_;
  Display* dpy_ = nullptr;
  tvl_x11_test::Keyboard keyboard_;
  tvl_testing::XTestUser pointer_;
};

TEST_F(ProgramTour, EveryWindowInTheLightAndTheDarkTheme) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  seed();
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    set_theme(theme);
    tour(theme);
  }
}

}  // namespace

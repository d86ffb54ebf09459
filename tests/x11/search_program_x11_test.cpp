// The program's search window and inline-search panel as a user meets them,
// on a display of two monitors side by side: the search hot key opens the
// window on the monitor under the pointer with the keyboard, and a click on
// another application's window hides it, that window keeping the keyboard;
// typing the inline-search prefix in a GTK text window opens the panel
// below the pointer, and Escape closes it, leaving what was typed; a
// plug-in's page shown in the search window keeps only a plug-in's rights.
#include <gtest/gtest.h>
// clang-format off
#include "support/program_fixture.h"
#include "tvl_testing/loopback_server.h"
#include "support/monitors.h"
#include "support/snippet_store.h"
#include "support/x11_test_support.h"
#include "support/text_window_client.h"
#include <X11/Xatom.h>
#include "support/wm_windows.h"
// clang-format on

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;
using tvl_x11_test::find_window;
using tvl_x11_test::has_focus;
using tvl_x11_test::split_screen;
using tvl_x11_test::viewable;

// Where a top-level window's content is on the screen, and its size.
struct Place {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<Place> place_of(Display* dpy, ::Window window) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return Place{x, y, attrs.width, attrs.height};
}

std::string describe(const std::optional<Place>& p) {
  if (!p) return "nowhere";
  return std::to_string(p->width) + "x" + std::to_string(p->height) + " at " + std::to_string(p->x) + "," +
         std::to_string(p->y);
}

// Waits for the window titled `title` to be shown with its content's corner
// at (`x`, `y`), the top within `slack`; `window` is the window found and
// `seen` where it was last.
bool shown_at(Display* dpy, const std::string& title, int x, int y, int slack, ::Window& window,
              std::optional<Place>& seen) {
  return eventually(
      [&] {
        window = find_window(dpy, title);
        if (window == 0 || !viewable(dpy, window)) return false;
        seen = place_of(dpy, window);
        return seen && seen->x == x && std::abs(seen->y - y) <= slack;
      },
      30s);
}

// A point inside `inside` that `over` does not cover, where a click
// reaches the window below; none when `over` covers it all.
std::optional<std::pair<int, int>> point_outside(const Place& inside, const Place& over) {
  for (int y = inside.y + 20; y < inside.y + inside.height; y += 40) {
    for (int x = inside.x + 20; x < inside.x + inside.width; x += 40) {
      const bool covered = x >= over.x && x < over.x + over.width && y >= over.y && y < over.y + over.height;
      if (!covered) return std::pair{x, y};
    }
  }
  return std::nullopt;
}

class ProgramSearch : public tvl_x11_test::ProgramTest {
 protected:
  // Starts the program and waits until its main page is up: the main
  // window, shown at start, would otherwise come over the text window
  // later and take the keys.
  std::unique_ptr<tvl_testing::ChildProcess> start_program() {
    auto program = start("program.out");
    EXPECT_TRUE(wait_for("program.out", "[Hotkey] Global hotkeys initialized")) << output("program.out");
    EXPECT_TRUE(wait_for("program.out", "[webview:main] [orvane-log] [Setup] Backend ready"))
        << output("program.out");
    return program;
  }
};

TEST_F(ProgramSearch, TheHotKeyOpensTheWindowUnderThePointerAndAClickElsewhereHidesIt) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(split_screen());
  auto program = start_program();
  // The search page is made ahead, hidden, at start.
  ASSERT_TRUE(wait_for("program.out", "[webview:search] [orvane-log] [Setup] Backend ready"))
      << output("program.out");

  // The user's other application opens on the first monitor.
  tvl_testing::XTestUser pointer;
  pointer.move(300, 300);
  tvl_x11_test::TextWindow text(TEXT_WINDOW_BINARY, dir_.path());
  ASSERT_TRUE(text.wait_focused()) << text.output();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window editor = 0;
  ASSERT_TRUE(eventually([&] { return (editor = find_window(dpy, "text window")) != 0; }, 20s));
  const auto editor_place = place_of(dpy, editor);
  ASSERT_TRUE(editor_place.has_value());
  ASSERT_TRUE(eventually([&] { return has_focus(dpy, editor); }, 20s));

  // The user works on the second monitor and presses the search hot key.
  tvl_x11_test::Keyboard keyboard;
  pointer.move(1500, 700);
  keyboard.press(XK_Control_L);
  keyboard.press(XK_Alt_L);
  keyboard.tap(XK_f);
  keyboard.release(XK_Alt_L);
  keyboard.release(XK_Control_L);

  // Centred across that monitor, its top at 28 % of its height, with the
  // keyboard.
  ::Window search = 0;
  std::optional<Place> seen;
  const bool placed = shown_at(dpy, "Search", 960 + (960 - 720) / 2, 302, 1, search, seen);
  ASSERT_TRUE(placed) << describe(seen) << "\n" << output("program.out");
  // As high as its page asked for.
  EXPECT_EQ(seen->width, 720);
  EXPECT_GE(seen->height, 160);
  EXPECT_LE(seen->height, 900);
  EXPECT_EQ(count("program.out", "[Window] Search window created with search_main + search_plugin_content webviews"), 1u)
      << "made once, ahead, with both web views";
  ASSERT_TRUE(eventually([&] { return has_focus(dpy, search); }, 20s)) << output("program.out");

  // A moment later the user clicks into the text window: the search window
  // goes, and the text window keeps the keyboard.
  std::this_thread::sleep_for(600ms);
  const auto click_at = point_outside(*editor_place, *seen);
  ASSERT_TRUE(click_at.has_value()) << "the search window covers the text window";
  pointer.move(click_at->first, click_at->second);
  pointer.click(1);
  EXPECT_TRUE(eventually([&] { return !viewable(dpy, search); }, 20s)) << output("program.out");
  EXPECT_TRUE(eventually([&] { return has_focus(dpy, editor); }, 20s));
  keyboard.type("ok", 67ms);
  EXPECT_TRUE(eventually([&] { return text.text() == "ok"; }, 20s)) << text.text();
  XCloseDisplay(dpy);

  stop(*program, "program.out");
}

TEST_F(ProgramSearch, InlineSearchOpensThePanelBelowThePointerAndEscapeLeavesTheTyping) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(split_screen());
  {
    auto store = tvl_x11_test::open_snippet_store(store_dir());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->flush());
  }
  auto program = start_program();
  ASSERT_TRUE(wait_for("program.out", "[Listener] About to call keyhook::listen")) << output("program.out");

  tvl_x11_test::TextWindow text(TEXT_WINDOW_BINARY, dir_.path());
  ASSERT_TRUE(text.wait_focused()) << text.output();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);

  // The pointer rests on the second monitor while the user types.
  tvl_testing::XTestUser pointer;
  pointer.move(1500, 600);
  tvl_x11_test::Keyboard keyboard;
  keyboard.type("hi //si", 67ms);
  ASSERT_TRUE(eventually([&] { return text.text() == "hi //si"; }, 20s)) << text.text();

  // 360 by 280, its corner 12 right of and below the pointer, inside the
  // monitor's work area; the text window keeps the keyboard.
  ::Window panel = 0;
  std::optional<Place> seen;
  const bool placed = shown_at(dpy, "Inline Search", 1512, 612, 0, panel, seen);
  ASSERT_TRUE(placed) << describe(seen) << "\n" << output("program.out");
  EXPECT_EQ(seen->width, 360);
  EXPECT_EQ(seen->height, 280);
  EXPECT_LE(seen->x + seen->width, 1920);
  EXPECT_LE(seen->y + seen->height, 1080);
  ::Window editor = find_window(dpy, "text window");
  EXPECT_TRUE(has_focus(dpy, editor));

  // Escape closes it; what was typed stays as typed, and nothing expands.
  keyboard.tap(XK_Escape);
  EXPECT_TRUE(eventually([&] { return !viewable(dpy, panel); }, 20s)) << output("program.out");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text.text(), "hi //si");

  // Typing goes on as before: an abbreviation expands again.
  keyboard.type(" sig", 67ms);
  const std::string expanded = std::string("hi //si ") + tvl_x11_test::kSignature;
  EXPECT_TRUE(eventually([&] { return text.text() == expanded; }, 20s)) << text.text();
  XCloseDisplay(dpy);

  stop(*program, "program.out");
}

// The plug-in's page: it reads its payload, asks for a command that only
// the application's own pages may call (one that writes the library), and
// reports through the log, which plug-in pages may write.
constexpr char kPluginPage[] = R"HTML(<!doctype html><html><head><title>p</title></head><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[plugin page] " + text });
(async () => {
  const payload = JSON.parse(window.__tavrel_initial_payload);
  await say("payload " + payload.superKey);
  try {
    const group = await T.invoke("create_group", { title: "written by a plug-in", superKey: payload.superKey });
    await say("create_group answered " + JSON.stringify(group));
  } catch (e) {
    await say("create_group refused: " + e);
  }
})();
</script></body></html>)HTML";

// The search page as the front end's plug-in tab uses it: once the window
// opens, it shows the plug-in `key` in plug-in mode, with `group` as the
// page's payload. Other routes do nothing.
std::string search_page(const std::string& key, const std::string& group) {
  return R"HTML(<!doctype html><html><body><script>
const T = window.__TAVREL__;
const say = (text) => T.invoke("plugin:log|log", { level: 3, message: "[search page] " + text });
if (location.hash.startsWith("#/search")) (async () => {
  await T.listen("search-window-opened", async () => {
    try {
      await T.invoke("navigate_search_plugin_content",
                     { snippetKey: )HTML" + nlohmann::json(key).dump() + R"HTML(, mainFilename: "index.html",
                       initialPayload: { superKey: )HTML" + nlohmann::json(group).dump() + R"HTML( } });
      await say("entered plug-in mode");
    } catch (e) {
      await say("entering failed " + e);
    }
  });
  await say("listening");
})();
</script></body></html>)HTML";
}

TEST_F(ProgramSearch, APluginPageInTheSearchWindowIsRefusedTheApplicationsCommands) {
  const auto stored = tvl_x11_test::store_plugin(store_dir(), "word count",
                                                 {{"plugin.json", R"({"main":"index.html"})"}, {"index.html", kPluginPage}},
                                                 "index.html");
  ASSERT_FALSE(stored.key.empty());
  const std::string& group = stored.group;
  const std::string& key = stored.key;
  tvl_testing::LoopbackServer dev;
  dev.server().Get("/index.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(search_page(key, group), "text/html");
  });
  ASSERT_TRUE(dev.start());
  auto program = start("program.out", {"TAVREL_DEV_SERVER=" + dev.url("/")});
  ASSERT_TRUE(wait_for("program.out", "[Hotkey] Global hotkeys initialized")) << output("program.out");
  ASSERT_TRUE(wait_for("program.out", "[search page] listening")) << output("program.out");

  // The user opens the search window, whose page shows the plug-in.
  tvl_x11_test::Keyboard keyboard;
  keyboard.press(XK_Control_L);
  keyboard.press(XK_Alt_L);
  keyboard.tap(XK_f);
  keyboard.release(XK_Alt_L);
  keyboard.release(XK_Control_L);
  ASSERT_TRUE(wait_for("program.out", "[search page] entered plug-in mode")) << output("program.out");
  ASSERT_TRUE(wait_for("program.out", "[plugin page] create_group ")) << output("program.out");

  const std::string out = output("program.out");
  // Its payload arrived, and the log it may write answered.
  EXPECT_NE(out.find("[plugin page] payload " + group), std::string::npos) << out;
  // The page was told no, naming the plug-in's page as the caller.
  EXPECT_NE(out.find("[plugin page] create_group refused: create_group not allowed on window \"search\", web view "
                     "\"search_plugin_content\" for URL tavrel-plugin://p/" +
                     key + "/index.html"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("[plugin page] create_group answered"), std::string::npos) << out;
  stop(*program, "program.out");

  // The library is as it was.
  tvl_db::OpenOptions options;
  options.credentials.use_keyring = false;
  auto db = tvl_db::Database::open(store_dir().string(), options);
  ASSERT_TRUE(db);
  const auto groups = (*db)->get_groups();
  ASSERT_TRUE(groups);
  for (const auto& g : *groups) EXPECT_NE(g.title, "written by a plug-in");
}

}  // namespace

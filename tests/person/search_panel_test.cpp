// The search panel as a person uses it from another program: its hot key
// opens it, a word typed lists the snippets that match, the arrows move the
// choice along the list, and Enter puts the chosen snippet's text into the
// program they came from; keys typed on from the hot key, and after Enter,
// go where the person meant them. Its plug-in tab lists the desktop's
// applications and starts the one clicked.
#include "windows_person.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tvl_models/config.h"

namespace tvl_person {
namespace {

class SearchPanel : public WindowsPersonTest {
 protected:
  // The program started on the sample library, its panel's page loaded.
  // Call inside ASSERT_NO_FATAL_FAILURE.
  void start_on_sample_library() {
    seed_library();
    start();
    ASSERT_TRUE(says("[webview:search] [orvane-log] [Setup] Backend ready", 120s)) << output();
  }
  // The program started on the sample library, over a text window that
  // holds "mine ", its caret at the end. Call inside ASSERT_NO_FATAL_FAILURE.
  void start_over_mine() {
    ASSERT_NO_FATAL_FAILURE(start_on_sample_library());
    text_ = text_window("mine ");
    chord({XK_Control_L}, XK_End);
  }
  // The panel opened by its hot key over the text window, with the keys.
  // Call inside ASSERT_NO_FATAL_FAILURE.
  void open_panel() {
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    panel_ = window("Search");
    ASSERT_NE(panel_, 0u) << output();
    ASSERT_TRUE(tvl_x11_test::eventually([&] { return has_focus(panel_); }, 30s)) << "the panel has no keys";
  }

  // The panel opened over a text window, showing the start list: five of
  // the sample snippets. Call inside ASSERT_NO_FATAL_FAILURE.
  void open_over_start_list() {
    ASSERT_NO_FATAL_FAILURE(start_on_sample_library());
    text_ = text_window();
    ASSERT_NO_FATAL_FAILURE(open_panel());
    ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length === 5"))
        << page_text("search");
  }
  // The window's height once it has followed the panel's (at least the
  // window's smallest); 0 when it never does.
  int followed_height() {
    int height = 0;
    const bool followed = tvl_x11_test::eventually(
        [&] {
          const auto panel = page("search", "Math.max(160, Math.ceil(document.querySelector('.tvl-search').getBoundingClientRect().height))");
          XWindowAttributes attrs{};
          if (!panel || !panel->is_number_integer() || !XGetWindowAttributes(display(), panel_, &attrs)) return false;
          height = attrs.height;
          return attrs.height == panel->get<int>();
        },
        30s);
    return followed ? height : 0;
  }

  ::Window panel_ = 0;
  std::unique_ptr<tvl_x11_test::TextWindow> text_;
};

TEST_F(SearchPanel, AWordTypedListsItsSnippetsTheArrowsChooseAndEnterPutsTheTextIn) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_over_mine());
  ASSERT_NO_FATAL_FAILURE(open_panel());

  // "r" is in three of the sample snippets; the second one down is chosen.
  // The list holds all five until the search has the key.
  type("r");
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length === 3")) << page_text("search");
  keys().tap(XK_Down);
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('[role=option][aria-selected=true]').length === 1"
                                   " && document.querySelector('[role=option]:nth-child(2)').getAttribute('aria-selected') === 'true'"))
      << page_text("search");
  const auto chosen = page("search", "document.querySelector('.tvl-search-preview pre')?.textContent ?? ''");
  ASSERT_TRUE(chosen && chosen->is_string() && !chosen->get<std::string>().empty()) << page_text("search");
  screenshot(panel_, "search-chosen");
  keys().tap(XK_Return);
  const std::string expected = "mine " + chosen->get<std::string>();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text_->text() == expected; }, 30s)) << text_->text() << " / " << expected;
  stop();
}

// A person who knows the panel types on from its hot key without waiting
// for it, at their own pace: every key reaches its search field, which each
// opening starts empty whatever the last one searched, and the list answers
// what they typed. They go on typing after Enter, and the keys follow the
// text put in; and after the hot key that puts the panel away, and the keys
// land in their program again.
TEST_F(SearchPanel, EachOpeningTakesTheKeysFromTheHotKeyOnInAnEmptySearch) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_over_mine());
  // The hot key, or Enter, and the words typed on at once, a key every 30 ms.
  const auto then_type = [&](const std::function<void()>& key, const std::string& words) {
    key();
    std::this_thread::sleep_for(30ms);
    type(words, 30ms);
  };
  const auto hot_key = [&] { EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey)); };
  const std::string box = "document.querySelector('.tvl-search-box')?.value";
  // The only row listed names `title`.
  const auto only_row = [](const std::string& title) {
    return "(() => { const rows = [...document.querySelectorAll('.tvl-search-results [role=option]')];"
           " return rows.length === 1 && rows[0].textContent.includes('" + title + "'); })()";
  };

  // The search minds the case: "quick" is in one sample snippet, "regards" in another.
  then_type(hot_key, "quick");
  const ::Window panel = window("Search");
  ASSERT_NE(panel, 0u) << output();
  EXPECT_TRUE(page_holds("search", box + " === 'quick'")) << "the search holds " << page("search", box).value_or(nullptr);
  EXPECT_TRUE(page_holds("search", only_row("Thanks"))) << page_text("search");
  screenshot(panel, "search-typed-from-the-hot-key");
  then_type([&] { keys().tap(XK_Return); }, " now");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text_->text() == "mine Thank you for your quick answer. now"; }, 30s))
      << text_->text();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s));

  then_type(hot_key, "regards");
  EXPECT_TRUE(page_holds("search", box + " === 'regards'")) << "the search holds " << page("search", box).value_or(nullptr);
  EXPECT_TRUE(page_holds("search", only_row("Sign-off"))) << page_text("search");
  screenshot(panel, "search-second-opening");
  then_type(hot_key, " ok");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(panel); }, 30s)) << "the hot key did not put it away";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text_->text() == "mine Thank you for your quick answer. now ok"; }, 30s))
      << text_->text();
  stop();
}

// A person who knows the hot key presses it the moment the program is
// up, back in their own program, and types on at once: the program, still
// busy with its start, reads the press late, yet the whole word reaches
// the search field and none of it their program.
TEST_F(SearchPanel, TheHotKeyPressedAsTheProgramComesUpTakesTheWordTypedAtOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed_library());
  text_ = text_window();
  // Up: its windows are there, the panel's page drawn.
  start();
  ASSERT_TRUE(says("[webview:search] [orvane-log] [Search] Results shown:", 120s)) << output();
  // The program's window came to the front; the person goes back to theirs.
  ASSERT_TRUE(focus(window_of(text_->pid(), "text window")));
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  std::this_thread::sleep_for(30ms);
  type("quick", 30ms);
  const ::Window panel = window("Search", 60s);
  ASSERT_NE(panel, 0u) << output();
  const std::string box = "document.querySelector('.tvl-search-box')?.value";
  EXPECT_TRUE(page_holds("search", box + " === 'quick'", 60s))
      << "the search holds " << page("search", box).value_or(nullptr) << "\n" << output();
  screenshot(panel, "search-typed-as-the-program-comes-up");
  EXPECT_EQ(text_->text(), "");
  stop();
}

// A person starts the program and, the moment its hot keys work, back in
// their own program, presses the search key and types on: the window, or
// its page, is still coming up, and its first opening may come before the
// page listens. Yet the whole word reaches the search field, none of it is
// emptied away as the page starts that opening, and none reaches their
// program; with the window made ahead at start-up and made by the press.
TEST_F(SearchPanel, TheSearchKeyPressedTheMomentItWorksTakesTheWordTypedAtOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed_library());
  text_ = text_window();
  const ::Window mine = window_of(text_->pid(), "text window");
  ASSERT_NE(mine, 0u);
  const std::string box = "document.querySelector('.tvl-search-box')?.value";
  const struct {
    std::string what;
    bool made_ahead;
  } cases[] = {{"made ahead at start-up", true}, {"made by the press", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto db = open_store();
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->update_config([&](tvl_models::Config& config) {
        config.startup_config.preheat_search_window = c.made_ahead;
      }));
    }
    start({.wait_ready = false});
    ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized", 120s)) << output();
    ASSERT_TRUE(says("[Listener] About to call keyhook::listen", 60s)) << output();
    // The program's window comes up in front; the person goes back to
    // theirs at once.
    ASSERT_NE(window("Tavrel", 120s), 0u) << output();
    ASSERT_TRUE(focus(mine));
    ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
    std::this_thread::sleep_for(30ms);
    type("quick", 30ms);
    const ::Window panel = window("Search", 60s);
    ASSERT_NE(panel, 0u) << output();
    EXPECT_TRUE(page_holds("search", box + " === 'quick'", 60s))
        << "the search holds " << page("search", box).value_or(nullptr) << "\n" << output();
    // Nothing empties it later: the page started this opening once.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(page_holds("search", box + " === 'quick'", 1s)) << "the search holds " << page("search", box).value_or(nullptr);
    screenshot(panel, c.made_ahead ? "search-at-once-made-ahead" : "search-at-once-made-by-the-press");
    EXPECT_EQ(text_->text(), "");
    stop();
  }
}

// A person starts the program from their own program and presses the
// search key the moment its hot keys work, before the program's main
// window has come up, and types on. The main window, coming up after,
// takes none of the keys: the whole word is in the search field, the
// search window keeps the keyboard, and nothing reached the person's
// program.
TEST_F(SearchPanel, TheSearchKeyPressedBeforeTheMainWindowIsUpKeepsTheKeyboard) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(seed_library());
  text_ = text_window();
  ASSERT_TRUE(text_->wait_focused());
  start({.wait_ready = false});
  ASSERT_TRUE(says("[Hotkey] Global hotkeys initialized", 120s)) << output();
  ASSERT_TRUE(says("[Listener] About to call keyhook::listen", 60s)) << output();
  const ::Window early = tvl_x11_test::find_window(display(), "Tavrel");
  const bool main_was_up = early != 0 && viewable(early);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_search_hotkey));
  std::this_thread::sleep_for(30ms);
  type("quick", 30ms);
  const ::Window panel = window("Search", 60s);
  ASSERT_NE(panel, 0u) << output();
  ASSERT_NE(window("Tavrel", 120s), 0u) << output();
  const std::string box = "document.querySelector('.tvl-search-box')?.value";
  EXPECT_TRUE(page_holds("search", box + " === 'quick'", 60s))
      << "the search holds " << page("search", box).value_or(nullptr) << "; the main window was "
      << (main_was_up ? "up" : "not up") << " at the press\n" << output();
  // The main window, up by now, has not taken the keyboard since.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(viewable(panel) && has_focus(panel)) << "the search window lost the keyboard";
  EXPECT_TRUE(page_holds("search", box + " === 'quick'", 1s)) << "the search holds " << page("search", box).value_or(nullptr);
  screenshot(panel, "search-before-the-main-window");
  EXPECT_EQ(text_->text(), "");
  stop();
}

// The panel's pixels in the rectangle left, top, width, height that differ
// from the colour red, green, blue by more than a rounding step in any channel.
int pixels_unlike(Display* dpy, ::Window panel, int left, int top, int width, int height, int red, int green, int blue) {
  int unlike = 0;
  for (const unsigned long p : tvl_x11_test::window_pixels(dpy, panel, left, top, width, height)) {
    const int r = static_cast<int>((p >> 16) & 0xff);
    const int g = static_cast<int>((p >> 8) & 0xff);
    const int b = static_cast<int>(p & 0xff);
    if (std::abs(r - red) > 3 || std::abs(g - green) > 3 || std::abs(b - blue) > 3) ++unlike;
  }
  return unlike;
}

// The list shrinks as the query narrows: below its last row the person sees
// the panel itself, not rows of the longer list it showed a moment before
// nor the desktop through a hole in the panel.
TEST_F(SearchPanel, BelowTheLastRowOfANarrowerQueryThePanelShowsNothingButItsBackground) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(open_over_start_list());
  screenshot(panel_, "search-start");
  // "r" is in three of the sample snippets.
  type("r");
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length === 3"))
      << page_text("search");
  keys().tap(XK_Down);
  ASSERT_TRUE(page_holds("search", "document.querySelector('[role=option]:nth-child(2)')?.getAttribute('aria-selected') === 'true'"))
      << page_text("search");
  screenshot(panel_, "search-narrowed");

  // The list's column from just below its last row down to the window's
  // bottom edge, and the panel's colour.
  const auto layout = page("search",
                           "(() => { const rows = [...document.querySelectorAll('.tvl-search-results [role=option]')];"
                           " const list = document.querySelector('.tvl-search-results').getBoundingClientRect();"
                           " const colour = getComputedStyle(document.querySelector('.tvl-search')).backgroundColor.match(/\\d+/g).map(Number);"
                           " return [Math.ceil(list.left), Math.floor(list.width), Math.ceil(rows.at(-1).getBoundingClientRect().bottom) + 1,"
                           " ...colour.slice(0, 3)]; })()");
  ASSERT_TRUE(layout && layout->is_array() && layout->size() == 6) << (layout ? layout->dump() : "no answer");
  const auto at = [&](std::size_t i) { return (*layout)[i].get<int>(); };
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(display(), panel_, &attrs));
  const int below = attrs.height - at(2);
  ASSERT_GT(below, 0) << layout->dump();
  EXPECT_EQ(pixels_unlike(display(), panel_, at(0), at(2), at(1), below, at(3), at(4), at(5)), 0)
      << "below the last row, " << at(1) << " by " << below << " from (" << at(0) << ", " << at(2)
      << ") of a window " << attrs.width << " by " << attrs.height << "; see person-search-narrowed.png";
  // The panel's corners stay round: the window's own corners show through.
  EXPECT_EQ(pixels_unlike(display(), panel_, 0, attrs.height - 1, 1, 1, at(3), at(4), at(5)), 1);
  EXPECT_EQ(pixels_unlike(display(), panel_, attrs.width - 1, attrs.height - 1, 1, 1, at(3), at(4), at(5)), 1);
  stop();
}

// The window is as tall as the panel: it gets smaller as the query narrows
// and the list shrinks, and taller again as the query widens, every row of
// the longer list in view.
TEST_F(SearchPanel, TheWindowFollowsTheListDownAsTheQueryNarrowsAndBackUpAsItWidens) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(open_over_start_list());
  const std::string rows = "document.querySelectorAll('.tvl-search-results [role=option]').length";
  const int tall = followed_height();
  ASSERT_GT(tall, 0) << "the window never took the panel's height";
  screenshot(panel_, "search-tall");

  type("r");
  ASSERT_TRUE(page_holds("search", rows + " === 3")) << page_text("search");
  const int narrowed = followed_height();
  screenshot(panel_, "search-shorter");
  EXPECT_GT(narrowed, 0) << "the window never took the panel's height";
  EXPECT_LT(narrowed, tall) << "see person-search-shorter.png";

  keys().tap(XK_BackSpace);
  ASSERT_TRUE(page_holds("search", rows + " === 5")) << page_text("search");
  EXPECT_EQ(followed_height(), tall) << "see person-search-taller.png";
  screenshot(panel_, "search-taller");
  // Every row whole within the window, and the preview's buttons too.
  XWindowAttributes attrs{};
  ASSERT_TRUE(XGetWindowAttributes(display(), panel_, &attrs));
  const auto lowest = page("search",
                           "Math.ceil(Math.max(...[...document.querySelectorAll('.tvl-search-results [role=option], .tvl-search-preview button')]"
                           ".map((e) => e.getBoundingClientRect().bottom)))");
  ASSERT_TRUE(lowest && lowest->is_number_integer()) << (lowest ? lowest->dump() : "no answer");
  EXPECT_LE(lowest->get<int>(), attrs.height) << "see person-search-taller.png";
  stop();
}

// The other tabs of the same window: the AI tab keeps one comfortable
// height, the chat's, and the plug-in tab's window takes the tab's height,
// all it shows in view; back on the snippets the window is the list's
// height again.
TEST_F(SearchPanel, TheChatTabKeepsItsHeightAndEveryTabShowsItsWholeContent) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // An application of the person's own, which leaves a mark when it runs.
  const auto launched = dir().path() / "launched";
  const auto stub = dir().path() / "stub-app";
  std::ofstream(stub) << "#!/bin/sh\necho launched > '" << launched.string() << "'\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(dir().path() / "data" / "applications");
  std::ofstream(dir().path() / "data" / "applications" / "tvl-stub.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stub Writer\nExec=" << stub.string() << "\n";
  ASSERT_NO_FATAL_FAILURE(open_over_start_list());
  const int snippets = followed_height();
  ASSERT_GT(snippets, 0) << "the window never took the panel's height";
  // The lowest edge of what the tab shows, against the window's height.
  const auto lowest_within = [&](const std::string& shown, const std::string& shot) {
    XWindowAttributes attrs{};
    ASSERT_TRUE(XGetWindowAttributes(display(), panel_, &attrs));
    const auto lowest = page("search", "Math.ceil(Math.max(...[...document.querySelectorAll('" + shown +
                                           "')].map((e) => e.getBoundingClientRect().bottom)))");
    ASSERT_TRUE(lowest && lowest->is_number_integer()) << (lowest ? lowest->dump() : "no answer") << page_text("search");
    EXPECT_LE(lowest->get<int>(), attrs.height) << "see person-" << shot << ".png";
  };

  ASSERT_TRUE(click_text("search", panel_, "AI"));
  // Whatever the tab shows, the chat or word that it is not available.
  ASSERT_TRUE(page_holds("search", "document.documentElement.classList.contains('search-window-ai-mode')"
                                   " && document.querySelector('.tvl-search-body').textContent !== ''"))
      << page_text("search");
  EXPECT_EQ(followed_height(), 600);
  screenshot(panel_, "search-ai");
  lowest_within(".tvl-search-body *", "search-ai");

  ASSERT_TRUE(click_text("search", panel_, "Plug-ins"));
  ASSERT_TRUE(page_holds("search", "!!document.querySelector('.tvl-search-plugins')")) << page_text("search");
  EXPECT_GT(followed_height(), 0) << "the window never took the panel's height";
  screenshot(panel_, "search-plugins");
  lowest_within(".tvl-search-plugins", "search-plugins");

  ASSERT_TRUE(click_text("search", panel_, "Snippets"));
  ASSERT_TRUE(page_holds("search", "document.querySelectorAll('.tvl-search-results [role=option]').length === 5"))
      << page_text("search");
  EXPECT_EQ(followed_height(), snippets);

  // Back on the plug-in tab, the person's own application is listed among
  // the desktop's, and a click starts it.
  ASSERT_TRUE(click_text("search", panel_, "Plug-ins"));
  ASSERT_TRUE(page_holds("search", "[...document.querySelectorAll('.tvl-search-plugins button')]"
                                   ".some((b) => b.textContent === 'Stub Writer')"))
      << page_text("search");
  ASSERT_TRUE(click_text("search", panel_, "Stub Writer"));
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return std::filesystem::exists(launched); }, 20s))
      << "the application did not start\n" << output();
  stop();
}

}  // namespace
}  // namespace tvl_person

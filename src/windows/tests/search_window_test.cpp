// The search window on a headless desktop: built once with the stored
// width, shown on the display under the pointer with its page's payload,
// hidden by the blur race on a clock the test moves, sized by its page.
#include "tavrel_lib/windows/search_window.h"

#include <gtest/gtest.h>

#include <array>

#include "fake_panel_clock.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/windows/search_geometry.h"
#include "tvl_db/database.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::windows::search {
namespace {

using namespace std::chrono_literals;
using windows::testing_support::FakeClock;
using Files = std::vector<std::string>;

class SearchWindowTest : public testing::Test {
 protected:
  SearchWindowTest() {
    set_search_window_clock(app_, clock_.clock());
    // The page is up and listens.
    app_.page_listens(kSearchMainLabel, "search-window-opened");
    app_.listen("search-window-opened", [this](const shell::Event& e) { opened_.push_back(e.payload); });
  }
  void open_store(std::optional<double> width) {
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    auto opened = tvl_db::Database::open(dir_.path().string(), options);
    ASSERT_TRUE(opened) << opened.error().text();
    std::shared_ptr<tvl_db::Database> db(std::move(*opened));
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) { c.search_window_default_width = width; }));
    app_.manage(db);
  }
  std::shared_ptr<shell::HeadlessWindow> window() {
    auto w = app_.window(kSearchLabel);
    return w ? std::static_pointer_cast<shell::HeadlessWindow>(*w) : nullptr;
  }
  std::pair<int, int> place() { return {window()->geometry().x, window()->geometry().y}; }
  std::pair<int, int> size() { return {window()->geometry().width, window()->geometry().height}; }
  void blur() { app_.window_event(kSearchLabel, shell::WindowEvent::Blurred); }

  tvl_testing::LogCapture log_;
  tvl_testing::TempDir dir_;
  FakeClock clock_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  std::vector<std::string> opened_;
};

TEST(SearchWindowWidth, TheStoredWidthWithinItsRange) {
  const std::pair<std::optional<double>, int> cases[] = {{300.0, 560}, {5000.0, 1200}, {std::nullopt, 720}, {800.0, 800}};
  for (const auto& [stored, built] : cases) {
    SCOPED_TRACE(stored.value_or(-1));
    tvl_testing::TempDir dir;
    tvl_db::OpenOptions options;
    options.credentials.use_keyring = false;
    std::shared_ptr<tvl_db::Database> db(std::move(*tvl_db::Database::open(dir.path().string(), options)));
    ASSERT_TRUE(db->update_config([&](tvl_models::Config& c) { c.search_window_default_width = stored; }));
    shell::App app(shell::make_headless_backend(), tvl_runtime::global());
    app.manage(db);
    ASSERT_TRUE(ensure_search_window(app));
    const auto config = (*app.window(kSearchLabel))->config();
    EXPECT_EQ(std::pair(config.width, config.height), std::pair(built, 160));
  }
  shell::App no_store(shell::make_headless_backend(), tvl_runtime::global());
  ASSERT_TRUE(ensure_search_window(no_store));
  EXPECT_EQ((*no_store.window(kSearchLabel))->config().width, 720);
}

TEST_F(SearchWindowTest, MadeOnceHiddenAndShownHighOnThePointersDisplayWithItsPayload) {
  open_store(std::nullopt);
  ASSERT_TRUE(ensure_search_window(app_));
  ASSERT_TRUE(ensure_search_window(app_));
  const auto config = window()->config();
  EXPECT_EQ(config.title, "Search");
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.decorations);
  EXPECT_TRUE(config.always_on_top);
  EXPECT_FALSE(window()->is_visible());
  EXPECT_EQ(log_.count("[Window] Search window created with search_main + search_plugin_content webviews"), 1u);

  show_search_window_with_payload(app_, {.q = "a \"b\"", .files = Files{"/x", "/y"}});
  EXPECT_TRUE(window()->is_visible());
  // The headless display is 1920 by 1080 and the pointer rests at its corner.
  EXPECT_EQ(place(), std::pair(600, 302));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], R"({"q":"a \"b\"","files":["/x","/y"],"opening":1})");

  // Already shown: the page hears of it, the window stays where it is.
  window()->set_position(40, 50);
  show_search_window_with_payload(app_, {});
  EXPECT_EQ(place(), std::pair(40, 50));
  EXPECT_EQ(opened_.back(), R"({"q":null,"files":null,"opening":2})");
  show_search_window_with_payload(app_, {.files = Files{}});
  EXPECT_EQ(opened_.back(), R"({"q":null,"files":[],"opening":3})");
}

TEST_F(SearchWindowTest, TheToggleHidesAShownWindowAndShowsAHiddenOneWithTheClipboardsFiles) {
  std::optional<Files> clipboard = Files{"/a.txt", "/b.txt"};
  const ClipboardFiles files = [&] { return clipboard; };
  toggle_search_window(app_, nullptr, files);
  EXPECT_TRUE(window()->is_visible());
  EXPECT_EQ(opened_.back(), R"({"q":null,"files":["/a.txt","/b.txt"],"opening":1})");
  toggle_search_window(app_, nullptr, files);
  EXPECT_FALSE(window()->is_visible());
  clipboard.reset();
  toggle_search_window(app_, nullptr, files);
  EXPECT_EQ(opened_.back(), R"({"q":null,"files":null,"opening":2})");
  hide_search_window(app_);
  EXPECT_FALSE(window()->is_visible());
}

// The hot key pressed as the program comes up opens the window before its
// page listens: the page still hears of that opening, once it listens, as
// it does of one made while the page loads again; each opening once, in
// the order made, each with a number of its own.
TEST(SearchWindowOpenings, AnOpeningMadeBeforeThePageListensReachesItOnceItDoes) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  std::vector<std::string> opened;
  app.listen("search-window-opened", [&](const shell::Event& e) { opened.push_back(e.payload); });
  show_search_window_with_payload(app, {.q = "early"});
  show_search_window_with_payload(app, {});
  EXPECT_EQ(opened, std::vector<std::string>{}) << "sent to a page that does not listen yet";
  app.page_listens(kSearchMainLabel, "search-window-opened");
  EXPECT_EQ(opened, (std::vector<std::string>{R"({"q":"early","files":null,"opening":1})",
                                              R"({"q":null,"files":null,"opening":2})"}));
  show_search_window_with_payload(app, {});
  EXPECT_EQ(opened.back(), R"({"q":null,"files":null,"opening":3})") << "a page that listens hears at once";

  app.page_loaded(kSearchMainLabel);
  opened.clear();
  show_search_window_with_payload(app, {});
  EXPECT_EQ(opened, std::vector<std::string>{}) << "sent to a page loaded again before it listens";
  app.page_listens(kSearchMainLabel, "search-window-opened");
  EXPECT_EQ(opened, std::vector<std::string>{R"({"q":null,"files":null,"opening":4})"});
}

TEST_F(SearchWindowTest, ALossOfFocusHides180MsLaterOutsideTheShowGraceUnlessTheFocusReturns) {
  show_search_window_with_payload(app_, {});
  clock_.advance(100ms);
  blur();
  clock_.advance(500ms);
  EXPECT_TRUE(window()->is_visible()) << "a loss 100 ms after the show is ignored";
  EXPECT_TRUE(log_.contains("[Window] Search window blur ignored (within show grace period)"));

  blur();
  clock_.advance(100ms);
  app_.window_event(kSearchLabel, shell::WindowEvent::Focused);
  clock_.advance(200ms);
  EXPECT_TRUE(window()->is_visible()) << "the focus came back in time";
  const auto page_events = window()->events();
  ASSERT_FALSE(page_events.empty());
  EXPECT_EQ(page_events.back().event, "window-focused");

  blur();
  clock_.advance(50ms);
  blur();
  clock_.advance(179ms);
  EXPECT_TRUE(window()->is_visible()) << "the second loss starts the count anew";
  clock_.advance(1ms);
  EXPECT_FALSE(window()->is_visible());
  EXPECT_EQ(log_.count("[Window] Search window lost focus, hiding (after delay)..."), 1u);
}

// Enter puts the window away as the keyboard goes back to the person's
// program, which the window hears as a loss of focus; the hot key pressed
// again at once shows it anew, and that loss no longer puts it away.
TEST_F(SearchWindowTest, AShowingRightAfterAHideIsNotPutAwayByTheLossOfFocusBeforeIt) {
  show_search_window_with_payload(app_, {});
  clock_.advance(1000ms);
  blur();
  hide_search_window(app_);
  clock_.advance(100ms);
  toggle_search_window(app_, nullptr, {});
  ASSERT_TRUE(window()->is_visible());
  clock_.advance(500ms);
  EXPECT_TRUE(window()->is_visible()) << "put away by the loss of focus before the last hide";
  EXPECT_EQ(log_.count("[Window] Search window lost focus, hiding (after delay)..."), 0u);
}

TEST_F(SearchWindowTest, ThePageAsksForAHeightWithinItsRangeAndTheBottomStaysOnScreen) {
  apply_search_window_height(app_, 500);  // no window: nothing remembered
  EXPECT_EQ(last_search_height(app_), 160);
  show_search_window_with_payload(app_, {});
  struct Case {
    double asked;
    int height;
  };
  const Case cases[] = {{50, 160}, {2000, 900}, {480, 480}, {480.3, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    apply_search_window_height(app_, c.asked);
    EXPECT_EQ(size(), std::pair(720, c.height));
    EXPECT_EQ(last_search_height(app_), clamp_height(c.asked));
  }
  // Low on the display: grown to 400, it moves up to keep 12 points free.
  window()->set_position(100, 900);
  apply_search_window_height(app_, 400);
  EXPECT_EQ(place(), std::pair(100, 1080 - 12 - 400));
  apply_search_window_width(app_, 2000);
  EXPECT_EQ(size(), std::pair(1200, 400));
  // A window made again starts with the last height.
  EXPECT_EQ(last_search_height(app_), 400);
}

TEST_F(SearchWindowTest, HoldsTheSearchPageAndAPluginWebViewParkedBelowIt) {
  ASSERT_TRUE(ensure_search_window(app_));
  EXPECT_EQ(window()->webview_labels(),
            (std::vector<std::string>{"search_main", "search_plugin_content"}));
  EXPECT_EQ(*window()->webview_url(kSearchMainLabel), "app://localhost/index.html#/search");
  EXPECT_EQ(*window()->webview_url(kSearchPluginLabel), "about:blank");
  const auto parked = *window()->webview_bounds(kSearchPluginLabel);
  EXPECT_EQ((std::array{parked.x, parked.y, parked.width, parked.height}),
            (std::array{0, 2000, 720, 1}));
  EXPECT_FALSE(search_plugin_mode(app_));
}

class SearchPluginModeTest : public SearchWindowTest {
 protected:
  SearchPluginModeTest() {
    for (const char* name : {"search_plugin:enter", "search_plugin:exit"}) {
      app_.listen(name,
                  [this](const shell::Event& e) { events_.push_back(e.name + " " + e.payload); });
    }
  }
  std::array<int, 4> plugin_view() {
    const auto b = *window()->webview_bounds(kSearchPluginLabel);
    return {b.x, b.y, b.width, b.height};
  }
  int layouts() { return window()->webview_layout_count(kSearchPluginLabel); }
  std::vector<std::string> events_;
};

TEST_F(SearchPluginModeTest, APluginPageCoversTheWindowBelowABandOfTheSearchPageUntilLeft) {
  show_search_window_with_payload(app_, {});
  apply_search_window_height(app_, 600);
  EXPECT_EQ(plugin_view(), (std::array{0, 2000, 720, 1}));

  ASSERT_TRUE(
      enter_search_plugin(app_, "k", "dist/index.html", nlohmann::json{{"b", 1}, {"a", "x"}}));
  EXPECT_TRUE(search_plugin_mode(app_));
  EXPECT_TRUE(window()
                  ->webview_url(kSearchPluginLabel)
                  ->starts_with("tavrel-plugin://p/k/dist%2Findex.html"))
      << *window()->webview_url(kSearchPluginLabel);
  EXPECT_EQ(*window()->webview_url(kSearchMainLabel), "app://localhost/index.html#/search");
  EXPECT_EQ(plugin_view(), (std::array{8, 72, 704, 520}));
  EXPECT_EQ(window()->focused_webview(), kSearchPluginLabel);
  EXPECT_TRUE(*window()->webview_visible(kSearchPluginLabel))
      << "modes move the web view, never hide it";
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(
      events_[0],
      R"(search_plugin:enter {"main":"dist/index.html","payload":{"a":"x","b":1},"snippetKey":"k"})");

  // Entered again: the new page, the same place sent once only.
  const int laid = layouts();
  ASSERT_TRUE(enter_search_plugin(app_, "k2", std::nullopt, std::nullopt));
  EXPECT_EQ(layouts(), laid);
  EXPECT_EQ(events_.back(),
            R"(search_plugin:enter {"main":null,"payload":null,"snippetKey":"k2"})");
  EXPECT_NE(window()->webview_url(kSearchPluginLabel)->find("snippetKey=k2&mode=search"),
            std::string::npos)
      << *window()->webview_url(kSearchPluginLabel);

  // The page follows the window's height.
  apply_search_window_height(app_, 300);
  EXPECT_EQ(plugin_view(), (std::array{8, 72, 704, 220}));

  ASSERT_TRUE(exit_search_plugin(app_));
  EXPECT_FALSE(search_plugin_mode(app_));
  EXPECT_EQ(*window()->webview_url(kSearchPluginLabel), "about:blank");
  EXPECT_EQ(plugin_view(), (std::array{0, 2000, 720, 1}));
  EXPECT_EQ(events_.back(), "search_plugin:exit null");

  // Left again while out of the mode: blanked and told, not moved again.
  const int parked = layouts();
  ASSERT_TRUE(exit_search_plugin(app_));
  EXPECT_EQ(layouts(), parked);
  EXPECT_EQ(events_.back(), "search_plugin:exit null");
}

TEST_F(SearchPluginModeTest, TheLayoutIsSentOncePerChange) {
  ASSERT_TRUE(ensure_search_window(app_));
  const int made = layouts();
  apply_plugin_webview_geometry(app_, 720, 600);
  apply_plugin_webview_geometry(app_, 720, 600);
  EXPECT_EQ(layouts(), made + 1);
  set_search_plugin_mode(app_, true);
  apply_plugin_webview_geometry(app_, 720, 600);
  set_search_plugin_mode(app_, false);
  apply_plugin_webview_geometry(app_, 720, 600);
  EXPECT_EQ(layouts(), made + 3);
}

TEST_F(SearchPluginModeTest, WithoutThePluginWebViewNothingChangesButTheError) {
  // A search window made without the plug-in web view.
  ASSERT_TRUE(
      app_.create_window({.label = std::string(kSearchLabel), .url = "index.html#/search"}));
  const auto entered = enter_search_plugin(app_, "k", std::nullopt, std::nullopt);
  ASSERT_FALSE(entered);
  EXPECT_EQ(entered.error(), "webview search_plugin_content not found");
  const auto left = exit_search_plugin(app_);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error(), "webview search_plugin_content not found");
  EXPECT_FALSE(search_plugin_mode(app_));
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(window()->focused_webview(), "");
}

}  // namespace
}  // namespace tavrel_lib::windows::search

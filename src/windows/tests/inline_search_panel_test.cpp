// The inline-search panel: its size and clamp on a display, the request
// handed to a page that loads late exactly once, the grace after a show and
// the blur check, on a clock the test moves; the caret checks against a
// locator that answers what each case says; and the focus hand-back after
// the panel on a running and on an ended main loop.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "desktop/headless_desktop.h"
#include "shell/app.h"
#include "shell/headless_window.h"
#include "tavrel_lib/focus/focus.h"
#include "tavrel_lib/windows/caret_locator.h"
#include "tavrel_lib/windows/inline_search.h"
#include "fake_panel_clock.h"
#include "tavrel_lib/windows/panel_clock.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::windows::inline_search {
namespace {

using namespace std::chrono_literals;
using windows::DisplayBounds;
using windows::Position;

using windows::testing_support::FakeClock;

DisplayBounds display(double x, double y, double w, double h) { return {{x, y, w, h}, {x, y, w, h}}; }

TEST(InlineSearchClamp, TheRightAndBottomEdgesOfTheDisplayHoldingTheCorner) {
  const std::vector<DisplayBounds> two = {display(0, 0, 1440, 900), display(1440, 0, 1440, 900)};
  const std::vector<DisplayBounds> narrow = {display(0, 0, 380, 900)};
  struct Case {
    const char* name;
    Position at;
    const std::vector<DisplayBounds>* displays;
    Position expected;
  };
  const Case cases[] = {
      {"past the right edge", {1200, 100}, &two, {1068, 100}},
      {"past the bottom edge", {100, 700}, &two, {100, 608}},
      {"touching both edges", {1080, 620}, &two, {1080, 620}},
      {"on the second display", {2700, 100}, &two, {2508, 100}},
      {"a display narrower than the panel", {100, 0}, &narrow, {12, 0}},
      {"on no display", {5000, 5000}, &two, {5000, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_to_monitor(c.at, *c.displays), c.expected);
  }
}

class InlinePanelTest : public testing::Test {
 protected:
  InlinePanelTest() { set_inline_search_clock(app_, clock_.clock()); }
  std::shared_ptr<shell::HeadlessWindow> panel() {
    auto w = app_.window(kWindowLabel);
    return w ? std::static_pointer_cast<shell::HeadlessWindow>(*w) : nullptr;
  }
  int shows_delivered() {
    int n = 0;
    for (const auto& e : panel()->events()) n += e.event == "inline-search:show" ? 1 : 0;
    return n;
  }
  void show(std::string keyword) { show_inline_search(app_, nullptr, {.keyword = std::move(keyword)}, "caret"); }
  void blur() { app_.window_event(kWindowLabel, shell::WindowEvent::Blurred); }

  tvl_testing::LogCapture log_;
  FakeClock clock_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
};

TEST_F(InlinePanelTest, A360By280PanelBelowAndRightOfThePointer) {
  hide_inline_search(app_);  // before the panel exists: nothing, not even a log line
  EXPECT_FALSE(log_.contains("[Window] Inline search hidden"));
  EXPECT_FALSE(is_inline_search_visible(app_));
  show("a");
  ASSERT_NE(panel(), nullptr);
  EXPECT_EQ(std::pair(panel()->config().width, panel()->config().height), std::pair(360, 280));
  EXPECT_TRUE(panel()->config().non_activating);
  // The headless pointer rests at the display's corner.
  EXPECT_EQ(std::pair(panel()->geometry().x, panel()->geometry().y), std::pair(12, 12));
  EXPECT_TRUE(is_inline_search_visible(app_));
  EXPECT_TRUE(log_.contains("[InlineSearch] AXFocusedUIElement failed: result=-25212"))
      << "this desktop's locator answers nothing, so the pointer places the panel";
}

TEST_F(InlinePanelTest, APageThatLoadsLateGetsTheRequestOnce) {
  show("a");
  show("ab");
  EXPECT_EQ(shows_delivered(), 2);
  inline_search_ready(app_);
  inline_search_ready(app_);
  ASSERT_EQ(shows_delivered(), 3);
  EXPECT_EQ(panel()->events().back().payload, R"({"keyword":"ab","candidates":[]})");
  hide_inline_search(app_);
  show("c");
  inline_search_ready(app_);
  EXPECT_EQ(shows_delivered(), 4) << "a page that is ready takes requests as they come";
}

TEST_F(InlinePanelTest, ABlurWithinASecondOfTheShowIsIgnoredALaterOneHidesUnlessFocusReturns) {
  show("a");
  clock_.advance(500ms);
  blur();
  clock_.advance(1000ms);
  EXPECT_TRUE(panel()->is_visible());
  EXPECT_EQ(log_.count("[Window] Inline search blur ignored (within show grace period)"), 1u);

  // 1.5 s after the show from hidden; a show while visible renews nothing.
  show("ab");
  blur();
  clock_.advance(299ms);
  EXPECT_TRUE(panel()->is_visible());
  clock_.advance(1ms);
  EXPECT_FALSE(panel()->is_visible());
  EXPECT_TRUE(log_.contains("[Window] Inline search window lost focus, hiding..."));
  // The blur check keeps the request for the page.
  inline_search_ready(app_);
  EXPECT_EQ(panel()->events().back().payload, R"({"keyword":"ab","candidates":[]})");

  // Shown again from hidden: a blur 1.5 s later, and the focus back within 300 ms.
  show("c");
  clock_.advance(1500ms);
  blur();
  clock_.advance(200ms);
  panel()->set_focus();
  clock_.advance(100ms);
  EXPECT_TRUE(panel()->is_visible());
  EXPECT_TRUE(log_.contains("[Window] Inline search regained focus, cancel hide"));
}

// A text element that answers from tables: bounds per range, the other
// attributes fixed; every range asked for is recorded.
class ScriptedText final : public FocusedText {
 public:
  std::expected<TextRange, AxError> selected = std::unexpected(-25205);
  std::map<std::pair<std::int64_t, std::int64_t>, CaretRect> bounds;
  std::expected<TextRange, AxError> at_pointer = std::unexpected(-25205);
  std::expected<CaretRect, AxError> frame_rect = std::unexpected(-25212);
  std::expected<Point, AxError> pos = std::unexpected(-25212);
  std::expected<Point, AxError> sz = std::unexpected(-25212);
  std::vector<TextRange>* asked = nullptr;

  std::expected<TextRange, AxError> selected_text_range() override { return selected; }
  std::expected<CaretRect, AxError> bounds_for_range(TextRange r) override {
    asked->push_back(r);
    const auto it = bounds.find({r.location, r.length});
    if (it == bounds.end()) return std::unexpected(-25212);
    return it->second;
  }
  std::expected<TextRange, AxError> range_for_position(Point) override { return at_pointer; }
  std::expected<CaretRect, AxError> frame() override { return frame_rect; }
  std::expected<Point, AxError> position() override { return pos; }
  std::expected<Point, AxError> size() override { return sz; }
};

class ScriptedLocator final : public CaretLocator {
 public:
  explicit ScriptedLocator(ScriptedText text, bool trust = true) : text_(std::move(text)), trust_(trust) {}
  bool trusted() override { return trust_; }
  std::expected<std::unique_ptr<FocusedText>, AxError> focused_element() override {
    ++asked_for_element;
    return std::make_unique<ScriptedText>(text_);
  }
  int asked_for_element = 0;

 private:
  ScriptedText text_;
  bool trust_;
};

TEST(CaretLocation, EachWayIsCheckedBeforeItIsBelieved) {
  using Ranges = std::vector<TextRange>;
  struct Case {
    const char* name;
    std::function<void(ScriptedText&)> script;
    std::optional<CaretRect> found;
    Ranges asked;
  };
  const std::vector<Case> cases{
      {"caret at 10: (10,1) none, (9,1) answers; (11,1) not asked",
       [](ScriptedText& t) {
         t.selected = TextRange{10, 0};
         t.bounds[{9, 1}] = {200, 150, 7, 17};
       },
       CaretRect{200, 150, 1, 17}, Ranges{{10, 1}, {9, 1}}},
      {"caret at 0 in an empty field: two ranges, then the pointer",
       [](ScriptedText& t) { t.selected = TextRange{0, 0}; }, std::nullopt, Ranges{{0, 1}, {1, 1}}},
      {"a selection keeps its width",
       [](ScriptedText& t) {
         t.selected = TextRange{10, 5};
         t.bounds[{10, 5}] = {200, 150, 40, 17};
       },
       CaretRect{200, 150, 40, 17}, Ranges{{10, 5}}},
      {"a caret of height 0 is no answer",
       [](ScriptedText& t) {
         t.selected = TextRange{3, 0};
         t.bounds[{3, 1}] = {200, 150, 7, 0};
       },
       std::nullopt, Ranges{{3, 1}, {2, 1}, {4, 1}}},
      {"far away: the pointer's text next",
       [](ScriptedText& t) {
         t.selected = TextRange{3, 0};
         t.bounds[{3, 1}] = {12000, 150, 7, 17};
         t.at_pointer = TextRange{42, 0};
         t.bounds[{42, 1}] = {50, 60, 8, 16};
       },
       CaretRect{50, 60, 8, 16}, Ranges{{3, 1}, {42, 1}}},
      {"the pointer's range (42,3) is asked whole",
       [](ScriptedText& t) {
         t.at_pointer = TextRange{42, 3};
         t.bounds[{42, 3}] = {50, 60, 24, 16};
       },
       CaretRect{50, 60, 24, 16}, Ranges{{42, 3}}},
      {"the pointer's default (0,0) is no answer; a 300 by 0 frame is",
       [](ScriptedText& t) {
         t.at_pointer = TextRange{0, 0};
         t.frame_rect = CaretRect{10, 20, 300, 0};
       },
       CaretRect{10, 20, 300, 0}, Ranges{}},
      {"a 1500 by 30 frame and element are too large",
       [](ScriptedText& t) {
         t.frame_rect = CaretRect{0, 0, 1500, 30};
         t.pos = Point{0, 0};
         t.sz = Point{1500, 30};
       },
       std::nullopt, Ranges{}},
      {"position and size within the limits",
       [](ScriptedText& t) {
         t.pos = Point{5, 6};
         t.sz = Point{1200, 400};
       },
       CaretRect{5, 6, 1200, 400}, Ranges{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ranges asked;
    ScriptedText text;
    text.asked = &asked;
    c.script(text);
    ScriptedLocator locator(text);
    EXPECT_EQ(locate_caret(locator, Point{400, 300}, CaretLimits{}), c.found);
    EXPECT_EQ(asked, c.asked);
  }
}

// The user's caret settings decide which rectangles the panel follows: the
// element's frame and its position and size only within them, and any
// answer, a selection's included, only when it fits them.
TEST_F(InlinePanelTest, TheCaretSettingsDecideWhetherThePanelFollowsTheCaret) {
  const std::pair<int, int> at_pointer{12, 12};  // the headless pointer rests at (0, 0)
  struct Case {
    const char* name;
    std::function<void(ScriptedText&)> script;
    CaretLimits limits;
    std::pair<int, int> corner;
    bool too_large_logged;
  };
  const auto caret = [](CaretRect r) {
    return [r](ScriptedText& t) {
      t.selected = TextRange{10, 0};
      t.bounds[{10, 1}] = r;
    };
  };
  const auto selection = [](CaretRect r) {
    return [r](ScriptedText& t) {
      t.selected = TextRange{10, 4};
      t.bounds[{10, 4}] = r;
    };
  };
  const auto frame = [](CaretRect r) {
    return [r](ScriptedText& t) {
      t.frame_rect = r;
      t.pos = Point{r.x, r.y};
      t.sz = Point{r.width, r.height};
    };
  };
  const std::vector<Case> cases{
      {"a caret, default limits", caret({500, 300, 7, 18}), {}, {500, 330}, false},
      {"a selection wider than the default width", selection({500, 300, 1250, 18}), {}, at_pointer, true},
      {"the same with the width raised", selection({500, 300, 1250, 18}), {.max_width = 1300}, {500, 330}, false},
      {"a selection taller than a lowered height", selection({500, 300, 40, 60}), {.max_height = 50}, at_pointer,
       true},
      {"a frame at the limits exactly", frame({100, 200, 800, 30}), {.max_width = 800, .max_height = 30},
       {100, 242}, false},
      {"a frame over a lowered width: neither frame nor element", frame({100, 200, 800, 30}),
       {.max_width = 799}, at_pointer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedText text;
    std::vector<TextRange> asked;
    text.asked = &asked;
    c.script(text);
    set_caret_locator(app_, std::make_shared<ScriptedLocator>(text));
    hide_inline_search(app_);
    log_.clear();
    show_inline_search(app_, nullptr, {.keyword = "a"}, "caret", c.limits);
    EXPECT_EQ(std::pair(panel()->geometry().x, panel()->geometry().y), c.corner);
    EXPECT_EQ(log_.contains("[InlineSearch] element too large ("), c.too_large_logged);
  }
}

TEST(CaretLocation, AnUntrustedLocatorIsAskedNothingAndErrorsHaveTheirNames) {
  tvl_testing::LogCapture log;
  ScriptedLocator locator(ScriptedText{}, false);
  EXPECT_EQ(locate_caret(locator, std::nullopt, CaretLimits{}), std::nullopt);
  EXPECT_EQ(locator.asked_for_element, 0);
  EXPECT_EQ(log.count("Accessibility permission not granted"), 1u);

  const std::pair<AxError, std::string_view> names[] = {
      {0, "Success"},          {-25200, "Failure"},           {-25205, "AttributeUnsupported"},
      {-25212, "NoValue"},     {-25214, "NotEnoughPrecision"}, {-25299, "Unknown"},
      {-25199, "Unknown"},     {1, "Unknown"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(ax_error_name(code), name) << code;
  EXPECT_FALSE(is_reasonable_rect({0, 0, 10001, 10}));
  EXPECT_TRUE(is_reasonable_rect({-10000, 10000, 10000, 1}));
}

// The focus hand-back after the panel, over a desktop of the test's own:
// on a running main loop it hides the panel and waits until the application
// the user typed in has the focus; on one that has ended it stops waiting
// after its limit, having activated nothing.
const desktop::Application kEditor{.pid = 4242, .name = "gedit", .id = "gedit"};
const desktop::Application kSelf{.pid = static_cast<std::int32_t>(::getpid()), .name = "tavrel", .id = "tavrel"};

class InlineSearchHandBackTest : public testing::Test {
 protected:
  InlineSearchHandBackTest() { workspace_.set_running({kEditor}); }

  tvl_testing::LogCapture log_;
  shell::App app_{shell::make_headless_backend(), tvl_runtime::global()};
  desktop::HeadlessWorkspace workspace_;
  focus::WindowFocus focus_{workspace_};
};

TEST_F(InlineSearchHandBackTest, FocusHandBackWaitsForTheMainLoopAndForTheApplication) {
  workspace_.set_foreground(kEditor);
  show_inline_search(app_, &focus_, {.keyword = "", .candidates = {}});
  workspace_.set_foreground(kSelf);
  std::thread loop([this] { app_.run(); });
  restore_focus_after_inline_search(app_, focus_);
  EXPECT_FALSE((*app_.window("inline_search"))->is_visible());
  EXPECT_EQ(workspace_.foreground()->pid, kEditor.pid);
  app_.exit(0);
  loop.join();
}

TEST_F(InlineSearchHandBackTest, FocusHandBackDoesNotWaitForeverOnAnEndedMainLoop) {
  log_.clear();
  std::thread loop([this] { app_.run(); });
  app_.run_on_main_thread([this] { app_.exit(0); });
  loop.join();
  workspace_.set_foreground(kEditor);
  focus_.save_last_window_pid();
  workspace_.set_foreground(kSelf);
  restore_focus_after_inline_search(app_, focus_, 50ms);
  EXPECT_TRUE(log_.contains("[InlineSearch] main thread did not hand the focus back within 50 ms"));
  // Nothing was activated: that is main-thread work.
  EXPECT_TRUE(workspace_.activations().empty());
}

}  // namespace
}  // namespace tavrel_lib::windows::inline_search

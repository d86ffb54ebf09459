// The capture's window layer over an in-memory desktop: which windows are
// listed, their order from the front, the monitor each lies on and whether
// it covers it, a window read and captured after it closed, and the
// elements inside a window walked from a fake accessible tree within the
// walk's bounds.
#include "tavrel_lib/capture/window_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "desktop/headless_desktop.h"
#include "desktop/headless_elements.h"
#include "pixgrab/headless_screens.h"
#include "element_walk.h"
#include "window_frames.h"

namespace tavrel_lib::capture {
namespace {

using desktop::ElementExtents;
using desktop::FakeElement;
using desktop::WindowFrame;

pixgrab::Monitor monitor(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                         bool primary = false) {
  pixgrab::Monitor m;
  m.id = id;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.is_primary = primary;
  return m;
}

// Two 960 × 1080 monitors side by side, the right one primary.
const std::vector<pixgrab::Monitor> kTwoMonitors = {monitor(1, 0, 0, 960, 1080), monitor(2, 960, 0, 960, 1080, true)};

class WindowLayerTest : public ::testing::Test {
 protected:
  WindowLayer layer(desktop::AccessibleElements* elements = nullptr) {
    return WindowLayer(workspace_, [this] { return monitors_; }, elements);
  }

  desktop::HeadlessWorkspace workspace_;
  std::expected<std::vector<pixgrab::Monitor>, std::string> monitors_ = kTwoMonitors;
};

TEST_F(WindowLayerTest, ListsOnlyTheWindowsOnTheScreenFrontToBack) {
  WindowFrame hidden = frame(3, "iconified", 0, 0, 100, 100);
  hidden.minimized = true;
  WindowFrame elsewhere = frame(4, "other desktop", 0, 0, 100, 100);
  elsewhere.mapped = false;
  workspace_.set_windows({
      frame(1, "front", 0, 0, 100, 100),
      frame(2, "", 0, 0, 100, 100),  // no title
      hidden,
      elsewhere,
      frame(5, "StatusIndicator", 0, 0, 10, 10, 1, "Window Server"),
      frame(6, "StatusIndicator", 0, 0, 10, 10, 1, "Clock"),
      frame(7, "empty", 5, 5, 0, 0),
      frame(0, "no number", 0, 0, 100, 100),
      frame(8, "back", 0, 0, 100, 100),
  });
  EXPECT_EQ(layer().list_window_ids(), (std::vector<std::uint32_t>{1, 2, 6, 7, 8}));

  auto nodes = layer().query({});
  ASSERT_TRUE(nodes.has_value()) << nodes.error();
  std::vector<std::int32_t> z;
  for (const auto& n : *nodes) z.push_back(n.z);
  // Places count every window of the list, the ones left out too.
  EXPECT_EQ(z, (std::vector<std::int32_t>{8, 7, 3, 2, 0}));
  EXPECT_EQ((*nodes)[1].title, "");
  EXPECT_TRUE(nodes->back().children.empty());
  EXPECT_FALSE(nodes->front().is_minimized);

  workspace_.set_windows({});
  EXPECT_TRUE(layer().all().empty());
  auto none = layer().query({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(WindowLayerTest, APropertyReadsTheWindowAsItIsNow) {
  workspace_.set_windows({frame(11, "notes", 10, 20, 300, 200), frame(12, "shell", 0, 0, 50, 50)});
  const WindowLayer windows = layer();
  const auto all = windows.all();
  ASSERT_EQ(all.size(), 2u);
  const Window notes = all.front();
  EXPECT_EQ(notes.title(), "notes");
  EXPECT_EQ(notes.app_name(), "Editor");
  EXPECT_EQ(notes.x(), 10);
  EXPECT_EQ(notes.width(), 300u);
  EXPECT_EQ(notes.is_minimized(), false);

  WindowFrame moved = frame(11, "notes*", -40, 20, 320, 200);
  workspace_.set_windows({moved, frame(12, "shell", 0, 0, 50, 50)});
  EXPECT_EQ(notes.title(), "notes*");
  EXPECT_EQ(notes.x(), -40);

  moved.minimized = true;
  workspace_.set_windows({moved, frame(12, "shell", 0, 0, 50, 50)});
  EXPECT_EQ(notes.title(), std::unexpected(std::string("Window not found")));
  workspace_.set_windows({frame(12, "shell", 0, 0, 50, 50)});
  EXPECT_EQ(notes.height(), std::unexpected(std::string("Window not found")));
  EXPECT_EQ(notes.is_minimized(), std::unexpected(std::string("Window not found")));
  EXPECT_EQ(all.back().title(), "shell");
}

TEST_F(WindowLayerTest, AWindowsImageIsItsOwnUntilItLeavesTheScreen) {
  pixgrab::HeadlessScreens screens;
  const pixgrab::Image pixels{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  screens.set_window_image(21, pixels);
  screens.set_window_image(22, pixgrab::Image{1, 1, {9, 9, 9, 255}});
  workspace_.set_windows({frame(21, "notes", 0, 0, 2, 1), frame(22, "shell", 0, 0, 1, 1)});
  const WindowLayer windows = layer();
  const Window notes = windows.all().front();
  const auto image = notes.capture_image(screens);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba, pixels.rgba);

  // Iconified: still drawn somewhere, but no longer a window on the screen.
  WindowFrame iconified = frame(21, "notes", 0, 0, 2, 1);
  iconified.minimized = true;
  workspace_.set_windows({iconified, frame(22, "shell", 0, 0, 1, 1)});
  EXPECT_EQ(notes.capture_image(screens).error(), "Window not found");
  workspace_.set_windows({frame(21, "notes", 0, 0, 2, 1)});
  screens.set_failure("cannot open display");
  EXPECT_EQ(notes.capture_image(screens).error(), "cannot open display");
}

TEST_F(WindowLayerTest, OneListingServesTwoSecondsOfCalls) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  WindowListCache cache(layer(), [&] { return now; });
  workspace_.set_windows({frame(31, "first", 0, 0, 100, 100)});
  ASSERT_EQ(cache.get_windows_cached().size(), 1u);
  workspace_.set_windows({frame(31, "first", 0, 0, 100, 100), frame(32, "second", 0, 0, 100, 100)});
  now += std::chrono::milliseconds(1999);
  EXPECT_EQ(cache.get_windows_cached().size(), 1u) << "listed again within two seconds";
  now += std::chrono::milliseconds(1);
  const auto fresh = cache.get_windows_cached();
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh.back().title(), "second");
}

TEST_F(WindowLayerTest, AQueryThatCannotReadTheMonitorsSaysSo) {
  workspace_.set_windows({frame(41, "notes", 0, 0, 100, 100)});
  monitors_ = std::unexpected(std::string("Failed to get monitors: cannot open display"));
  const auto nodes = query_windows(layer(), {});
  ASSERT_FALSE(nodes.has_value());
  EXPECT_EQ(nodes.error(), "Failed to query windows: Failed to get monitors: cannot open display");
  monitors_ = kTwoMonitors;
  EXPECT_EQ(query_windows(layer(), {}).value().size(), 1u);
}

TEST_F(WindowLayerTest, TheMonitorOfAWindowAndWhetherItCoversIt) {
  struct Case {
    const char* what;
    WindowFrame window;
    std::uint32_t display;
    bool maximized;
  };
  const Case cases[] = {
      {"inside the left monitor", frame(1, "a", 100, 100, 300, 200), 1, false},
      {"centre on the right, overlapping the left: the first in the list", frame(1, "a", 900, 100, 400, 200), 1,
       false},
      {"wholly on the right", frame(1, "a", 1000, 100, 400, 200), 2, false},
      {"touching the left edge of the right monitor only", frame(1, "a", 860, 0, 100, 100), 1, false},
      {"on no monitor: the primary", frame(1, "a", 5000, 5000, 10, 10), 2, false},
      {"exactly the right monitor", frame(1, "a", 960, 0, 960, 1080), 2, true},
      {"larger than the left monitor", frame(1, "a", -10, -10, 1000, 1100), 1, true},
      {"one pixel narrower", frame(1, "a", 960, 0, 959, 1080), 2, false},
      {"one pixel lower", frame(1, "a", 960, 0, 960, 1079), 2, false},
  };
  for (const auto& c : cases) {
    const auto display = WindowLayer::display_of(c.window, kTwoMonitors);
    ASSERT_TRUE(display.has_value()) << c.what;
    EXPECT_EQ(display->id, c.display) << c.what;
    EXPECT_EQ(WindowLayer::is_maximized(c.window, kTwoMonitors), c.maximized) << c.what;
  }
  EXPECT_FALSE(WindowLayer::display_of(frame(1, "a", 0, 0, 10, 10), {}).has_value());
  EXPECT_FALSE(WindowLayer::is_maximized(frame(1, "a", 0, 0, 10, 10), {}));

  workspace_.set_windows({frame(1, "full", 960, 0, 960, 1080), frame(2, "small", 0, 0, 10, 10)});
  auto nodes = layer().query({});
  ASSERT_TRUE(nodes.has_value());
  EXPECT_TRUE((*nodes)[0].is_maximized);
  EXPECT_FALSE((*nodes)[1].is_maximized);

  monitors_ = std::unexpected(std::string("cannot open display"));
  EXPECT_EQ(layer().query({}), std::unexpected(std::string("cannot open display")));
}

TEST_F(WindowLayerTest, EveryWindowOfTheProgramInFrontIsFocused) {
  workspace_.set_windows({frame(1, "a", 0, 0, 10, 10, 7), frame(2, "b", 0, 0, 10, 10, 8), frame(3, "c", 0, 0, 10, 10, 7)});
  workspace_.set_foreground(desktop::Application{.pid = 7, .name = "Editor"});
  auto nodes = layer().query({});
  ASSERT_TRUE(nodes.has_value());
  EXPECT_TRUE((*nodes)[0].is_focused);
  EXPECT_FALSE((*nodes)[1].is_focused);
  EXPECT_TRUE((*nodes)[2].is_focused);
  workspace_.set_foreground(std::nullopt);
  const auto again = layer().query({});
  ASSERT_TRUE(again.has_value());
  for (const auto& n : *again) EXPECT_FALSE(n.is_focused);
}

TEST(WindowExclusions, SystemSurfacesAndTheProgramsOwnCaptureWindows) {
  struct Case {
    const char* app;
    const char* title;
    bool excluded;
  };
  const Case cases[] = {
      {"Dock", "anything", true},          {"DOCK", "", true},
      {"Editor", "Dock", true},            {"Editor", "dock", false},
      {"Window Server", "x", true},        {"Editor", "Menubar", true},
      {"Control Center", "x", true},       {"Notification Center", "x", true},
      {"Screenshot", "Screenshot", true},  {"Screenshot", "Other", false},
      {"Tavrel", "Screenshot", true},      {"Tavrel", "GIF Recording", true},
      {"tavrel", "Scroll Capture", true},  {"Tavrel", "Settings", false},
      {"Editor", "Scroll Capture", false}, {"Editor", "notes", false},
      {"NOTIFICATION CENTER", "b", true},  {"Tavrel", "screenshot", false},
      {"Docker", "", false},               {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded_window(c.app, c.title), c.excluded) << c.app << " / " << c.title;
}

// ---- the elements inside windows

std::shared_ptr<FakeElement> element(std::string id, std::optional<std::string> name, ElementExtents box) {
  auto e = std::make_shared<FakeElement>(std::move(id));
  e->name_value = std::move(name);
  e->extents_value = box;
  return e;
}

class ElementQueryTest : public WindowLayerTest {
 protected:
  void SetUp() override {
    workspace_.set_windows({frame(500, "notes – Editor", 100, 100, 800, 600, 42)});
    root_ = element("root", "notes – Editor", {100, 100, 800, 600});
    window_ = {root_, "notes – Editor", {100, 100, 800, 600}};
  }
  void offer(std::vector<desktop::ElementWindow> windows, desktop::ElementRef focused = nullptr) {
    elements_.set_application(42, desktop::ApplicationElements{std::move(focused), std::move(windows)});
  }
  std::vector<WindowNode> query(WindowQueryOptions options) {
    options.include_children = true;
    auto nodes = layer(&elements_).query(options);
    EXPECT_TRUE(nodes.has_value());
    return nodes.value_or(std::vector<WindowNode>{});
  }
  // Every node below the windows, in pre-order.
  static void flatten(const std::vector<WindowNode>& nodes, std::vector<const WindowNode*>& out) {
    for (const auto& n : nodes) {
      out.push_back(&n);
      flatten(n.children, out);
    }
  }

  desktop::HeadlessElements elements_;
  std::shared_ptr<FakeElement> root_;
  desktop::ElementWindow window_;
};

TEST_F(ElementQueryTest, NumbersLabelsOrderAndNesting) {
  auto titled = element("titled", "Save", {110, 110, 80, 20});
  titled->identifier_value = "save-button";
  auto named_by_id = element("by-id", std::nullopt, {200, 110, 0, 12});  // 0 wide, 12 high: kept
  named_by_id->identifier_value = "search-entry";
  auto by_role = element("by-role", "", {300, 110, 40, 20});
  by_role->role_value = "push button";
  by_role->subrole_value = "toggle";
  auto role_only = element("role-only", std::nullopt, {400, 110, 40, 20});
  role_only->role_value = "label";
  auto nameless = element("nameless", std::nullopt, {500, 110, 40, 20});
  auto inner = element("inner", "Inner", {310, 112, 10, 10});
  inner->focused_value = true;
  by_role->children_list = {inner};
  root_->children_list = {titled, named_by_id, by_role, role_only, nameless};
  offer({window_});

  const auto nodes = query({});
  ASSERT_EQ(nodes.size(), 1u);
  const WindowNode& window = nodes.front();
  EXPECT_EQ(window.id, 500u);
  ASSERT_EQ(window.children.size(), 5u);
  const auto& c = window.children;
  EXPECT_EQ(c[0].id, 2147483648u) << "numbers start above every window's";
  EXPECT_EQ(c[0].title, "Save");
  EXPECT_EQ(c[1].title, "search-entry");
  EXPECT_EQ(c[2].title, "push button:toggle");
  EXPECT_EQ(c[3].title, "label");
  EXPECT_EQ(c[4].title, "");
  EXPECT_EQ(c[0].z, 4);
  EXPECT_EQ(c[4].z, 0);
  EXPECT_EQ(c[0].pid, 42);
  EXPECT_EQ(c[0].app_name, "Editor");
  EXPECT_EQ(c[0].x, 110);
  EXPECT_EQ(c[1].width, 0u);
  EXPECT_EQ(c[1].height, 12u);
  ASSERT_EQ(c[2].children.size(), 1u);
  // Pre-order: the inner element was numbered right after its parent.
  EXPECT_EQ(c[2].children[0].id, 2147483651u);
  EXPECT_EQ(c[3].id, 2147483652u);
  EXPECT_TRUE(c[2].children[0].is_focused);
  EXPECT_FALSE(c[0].is_focused);
  EXPECT_FALSE(c[0].is_maximized);
}

TEST_F(ElementQueryTest, ZeroSizeElementsAndTheDeepFlag) {
  auto empty_box = element("group", "Group", {0, 0, 0, 0});
  auto deeper = element("deeper", "Deeper", {120, 120, 30, 30});
  empty_box->children_list = {deeper};
  auto rows_only = element("table", "Table", {200, 200, 300, 200});
  auto row = element("row", "Row 1", {200, 200, 300, 20});
  rows_only->other_lists_value = {{row, row}};
  root_->children_list = {empty_box, rows_only};
  offer({window_});

  struct Case {
    const char* what;
    WindowQueryOptions options;
    std::vector<std::string> titles;  // pre-order below the window
  };
  WindowQueryOptions deep;
  deep.deep_search = true;
  WindowQueryOptions zero;
  zero.include_zero_size = true;
  const Case cases[] = {
      {"a 0 × 0 element is dropped with what it holds", {}, {"Table"}},
      {"with the deep flag what it holds hangs under the window; the rows stand in for children", deep,
       {"Deeper", "Table", "Row 1"}},
      {"kept with a label when zero sizes are asked for", zero, {"Group", "Deeper", "Table"}},
  };
  for (const auto& c : cases) {
    const auto nodes = query(c.options);
    std::vector<const WindowNode*> all;
    flatten(nodes, all);
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < all.size(); ++i) titles.push_back(all[i]->title);
    EXPECT_EQ(titles, c.titles) << c.what;
  }
  const auto deep_nodes = query(deep);
  ASSERT_EQ(deep_nodes.front().children.size(), 2u);
  EXPECT_EQ(deep_nodes.front().children[0].title, "Deeper") << "hung under the window, its nearest kept ancestor";
}

TEST_F(ElementQueryTest, WalkBounds) {
  // 200 children: the first 128 are read.
  for (int i = 0; i < 200; ++i) {
    root_->children_list.push_back(element("c" + std::to_string(i), "c" + std::to_string(i), {100, 100, 5, 5}));
  }
  offer({window_});
  auto nodes = query({});
  ASSERT_EQ(nodes.front().children.size(), 128u);
  EXPECT_EQ(nodes.front().children.back().title, "c127");
  EXPECT_EQ(nodes.front().children.front().z, 127);

  // The window's element is the first visit, and each group with its 127
  // leaves 128 more: the last leaf of the eighth group is the 1,025th and
  // ends the walk unrecorded, and the ninth group is never read.
  root_->children_list.clear();
  std::vector<std::shared_ptr<FakeElement>> groups;
  for (int g = 0; g < 9; ++g) {
    auto group = element("g" + std::to_string(g), "g" + std::to_string(g), {100, 100, 50, 50});
    for (int i = 0; i < 127; ++i) {
      group->children_list.push_back(
          element("g" + std::to_string(g) + "." + std::to_string(i), "leaf " + std::to_string(i), {100, 100, 5, 5}));
    }
    root_->children_list.push_back(group);
    groups.push_back(group);
  }
  nodes = query({});
  std::vector<const WindowNode*> all;
  flatten(nodes, all);
  EXPECT_EQ(all.size(), 1u + 8u * 128u - 1u);
  EXPECT_EQ(all.back()->title, "leaf 125");
  EXPECT_EQ(groups[7]->children_reads.load(), 1);
  EXPECT_EQ(groups[8]->children_reads.load(), 0) << "the group past the limit was read";

  // Ten levels of one element each: 6 are walked, 9 with the deep flag.
  root_->children_list.clear();
  desktop::ElementRef parent = root_;
  for (int level = 0; level < 10; ++level) {
    auto child = element("l" + std::to_string(level), "level", {100, 100, 20, 20});
    std::static_pointer_cast<FakeElement>(parent)->children_list = {child};
    parent = child;
  }
  all.clear();
  nodes = query({});
  flatten(nodes, all);
  EXPECT_EQ(all.size(), 1u + 6u);
  WindowQueryOptions deep;
  deep.deep_search = true;
  all.clear();
  nodes = query(deep);
  flatten(nodes, all);
  EXPECT_EQ(all.size(), 1u + 9u);
}

TEST_F(ElementQueryTest, NumbersSaturateAtTheLargest) {
  const std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(elements::first_element_id(7), 2147483648u);
  EXPECT_EQ(elements::first_element_id(2147483648u), 2147483649u);
  EXPECT_EQ(elements::first_element_id(largest), largest);

  workspace_.set_windows({frame(largest - 1, "notes – Editor", 100, 100, 800, 600, 42)});
  root_->children_list = {element("a", "a", {100, 100, 5, 5}), element("b", "b", {100, 100, 5, 5}),
                          element("c", "c", {100, 100, 5, 5})};
  offer({window_});
  std::vector<std::uint32_t> ids;
  const auto nodes = query({});
  for (const auto& child : nodes.front().children) ids.push_back(child.id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{largest, largest, largest}));
}

TEST_F(ElementQueryTest, MatchingAWindowWithItsAccessibleWindow) {
  const WindowNode window = [] {
    WindowNode w;
    w.id = 500;
    w.title = "notes – Editor";
    w.x = 100;
    w.y = 100;
    w.width = 800;
    w.height = 600;
    return w;
  }();
  const auto candidate = [&](std::string title, std::int32_t x, std::uint32_t width) {
    return desktop::ElementWindow{root_, std::move(title), {x, 100, width, 600}};
  };
  struct Case {
    const char* what;
    desktop::ElementWindow candidate;
    std::int64_t score;
  };
  const Case cases[] = {
      {"the same frame and title", candidate("notes – Editor", 100, 800), 0},
      {"titles alike once trimmed", candidate("  notes – Editor\t", 100, 800), 0},
      {"an empty title", candidate("", 100, 800), 0},
      {"one title inside the other", candidate("notes", 100, 800), 250},
      {"unrelated titles", candidate("shell", 100, 800), 10000},
      {"edges off", candidate("notes – Editor", 90, 805), 15},
  };
  for (const auto& c : cases) EXPECT_EQ(elements::match_score(window, c.candidate), c.score) << c.what;

  root_->children_list = {element("a", "a", {100, 100, 5, 5})};
  const auto children_with = [&](std::int32_t x) {
    offer({candidate("notes – Editor", x, 800)});
    return query({}).front().children.size();
  };
  EXPECT_EQ(children_with(100 + 19999), 1u) << "19,999 is a match";
  EXPECT_EQ(children_with(100 + 20000), 0u) << "20,000 is not";

  // Of two equally far, the first; a nearer one later wins.
  auto first = element("first", "notes – Editor", {100, 100, 800, 600});
  first->children_list = {element("from-first", "from first", {100, 100, 5, 5})};
  auto second = element("second", "notes – Editor", {100, 100, 800, 600});
  second->children_list = {element("from-second", "from second", {100, 100, 5, 5})};
  offer({{first, "notes – Editor", {100, 100, 800, 600}}, {second, "notes – Editor", {100, 100, 800, 600}}});
  EXPECT_EQ(query({}).front().children.front().title, "from first");
  offer({{first, "notes", {100, 100, 800, 600}}, {second, "notes – Editor", {100, 100, 800, 600}}});
  EXPECT_EQ(query({}).front().children.front().title, "from second");
}

TEST_F(ElementQueryTest, TheSizeFilterPromotesWhatAnElementTooSmallHolds) {
  auto tiny = element("tiny", "tiny", {110, 110, 4, 4});
  tiny->children_list = {element("big", "big", {100, 100, 40, 40}), element("small", "small", {100, 100, 2, 2})};
  root_->children_list = {tiny};
  offer({window_});
  WindowQueryOptions options;
  options.size_filter = WindowSizeFilter{8, std::nullopt, 8, std::nullopt};
  auto nodes = query(options);
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_EQ(nodes.front().children.size(), 1u);
  EXPECT_EQ(nodes.front().children.front().title, "big");

  // A window below the minimum: its kept elements stand at the top in its
  // place; without elements it is left out.
  options.size_filter = WindowSizeFilter{1000, std::nullopt, 8, std::nullopt};
  root_->children_list = {element("wide", "wide", {100, 100, 1200, 40})};
  nodes = query(options);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.front().title, "wide");
  options.include_children = false;
  auto plain = layer(&elements_).query(options);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->empty());
}

TEST_F(ElementQueryTest, WithoutAccessibilityTheWindowsComeAlone) {
  root_->children_list = {element("a", "a", {100, 100, 5, 5})};
  offer({window_});
  elements_.set_available(false);
  const auto with = query({});
  auto without = layer(&elements_).query({});
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(with, *without);
  EXPECT_TRUE(elements_.asked().empty());

  // Nothing is asked of accessibility when children are not wanted, and one
  // program's windows share one reading of it.
  elements_.set_available(true);
  workspace_.set_windows({frame(500, "notes – Editor", 100, 100, 800, 600, 42), frame(501, "b", 0, 0, 9, 9, 42)});
  ASSERT_TRUE(layer(&elements_).query({}).has_value());
  EXPECT_TRUE(elements_.asked().empty());
  query({});
  EXPECT_EQ(elements_.asked(), (std::vector<std::int32_t>{42}));
}

}  // namespace
}  // namespace tavrel_lib::capture

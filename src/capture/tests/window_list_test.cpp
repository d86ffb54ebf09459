// The window list the capture overlay offers: the windows of the headless
// desktop on the capture's monitor, relative to it, and the elements inside
// them as a scripted query reports them: which are offered, which are
// remembered from earlier lists and for how long, and a query racing a
// window that closes.
#include "tavrel_lib/capture/window_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/headless_desktop.h"
#include "window_frames.h"
#include "pixgrab/headless_screens.h"
#include "tavrel_lib/capture/screen_permission.h"

namespace tavrel_lib::capture::basic {
namespace {

using tvl_models::WindowInfo;

// The right of two 960 × 1080 monitors is the capture's.
constexpr MonitorRect kRight{960, 0, 960, 1080};

TEST(WindowList, TheWindowsOnTheCapturesMonitorRelativeToIt) {
  desktop::HeadlessWorkspace workspace;
  const std::vector<pixgrab::Monitor> monitors = {{.id = 1, .width = 960, .height = 1080, .is_primary = true},
                                                  {.id = 2, .x = 960, .width = 960, .height = 1080}};
  const WindowLayer layer(workspace, [&] { return monitors; }, nullptr);
  WindowList list({.target_monitor = [] { return kRight; },
                   .query = [&](const WindowQueryOptions& o) { return query_windows(layer, o); }});
  workspace.set_windows({
      frame(1, "notes", 1000, 100, 300, 200, 1, "Editor"),
      frame(2, "", 1200, 300, 300, 200, 2, "Editor"),  // no title: the program's name
      frame(3, "", 1300, 400, 300, 200, 3, ""),  // neither: its number
      frame(4, "overlaps by a point", 661, -199, 300, 200, 4, "Shell"),
      frame(5, "touches the edge", 660, 0, 300, 200, 5, "Shell"),
      frame(6, "on the left monitor", 10, 10, 300, 200, 6, "Shell"),
      frame(7, "bar", 1000, 0, 300, 200, 7, "DOCK"),
      frame(8, "Menubar", 1000, 0, 300, 200, 8, "Editor"),
      frame(9, "Scroll Capture", 1000, 0, 300, 200, 9, "Tavrel"),
      frame(10, "Settings", 1100, 50, 300, 200, 10, "Tavrel"),
      frame(11, "too small to aim at", 1000, 0, 29, 200, 11, "Editor"),
  });
  const auto windows = list.get_windows_internal(12, 12, false);
  ASSERT_TRUE(windows.has_value()) << windows.error();
  struct Expected {
    std::uint32_t id;
    std::string title;
    std::int32_t x, y;
  };
  const std::vector<Expected> expected = {
      {1, "notes", 40, 100}, {2, "Editor", 240, 300}, {3, "Window 3", 340, 400},
      {4, "overlaps by a point", -299, -199}, {10, "Settings", 140, 50}};
  ASSERT_EQ(windows->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const WindowInfo& w = (*windows)[i];
    EXPECT_EQ(w.id, expected[i].id) << i;
    EXPECT_EQ(w.title, expected[i].title) << w.id;
    EXPECT_EQ(w.x, expected[i].x) << w.id;
    EXPECT_EQ(w.y, expected[i].y) << w.id;
    EXPECT_EQ(w.focus_window_id, w.id) << w.id;
    EXPECT_EQ(w.focus_app_name, w.app_name) << w.id;
    EXPECT_FALSE(w.is_minimized);
  }
  EXPECT_EQ(list.remembered_windows(), 0u) << "a list without elements remembers none";

  EXPECT_EQ(window_list_query(true).size_filter->min_width, 8u);
  EXPECT_EQ(window_list_query(false).size_filter->min_height, 30u);
  EXPECT_TRUE(window_list_query(true).include_children);
}

TEST(WindowList, TheTargetIsTheCapturesMonitorElseThePrimary) {
  auto screens = std::make_shared<pixgrab::HeadlessScreens>();
  screens->set_monitors({{.id = 1, .name = "a", .x = -1280, .width = 1280, .height = 1024},
                         {.id = 2, .name = "b", .width = 1920, .height = 1080, .is_primary = true}});
  auto permission = std::make_shared<scap_wrapper::ScreenCapturePermission>([screens] { return screens->monitors(); });
  scap_wrapper::MonitorRegistry registry(screens, permission);
  const auto session = session::CaptureSession{.x = -1280, .y = 0, .width = 1280, .height = 1024};
  const auto of_session = window_list_monitor(session, registry);
  ASSERT_TRUE(of_session.has_value());
  EXPECT_EQ(std::tuple(of_session->x, of_session->width), std::tuple(-1280, 1280));
  const auto primary = window_list_monitor(std::nullopt, registry);
  ASSERT_TRUE(primary.has_value()) << primary.error();
  EXPECT_EQ(std::tuple(primary->x, primary->y, primary->width, primary->height), std::tuple(0, 0, 1920, 1080));
  screens->set_monitors({});
  scap_wrapper::MonitorRegistry empty(screens, permission);
  EXPECT_EQ(window_list_monitor(std::nullopt, empty), std::unexpected(std::string("No monitor found")));
}

// One window of 100 × 100 at (10, 10) on the monitor, its elements as the
// query reports them.
WindowNode element(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                   std::vector<WindowNode> inner = {}) {
  WindowNode n;
  n.id = id;
  n.app_name = "Editor";
  n.title = "e" + std::to_string(id);
  n.x = x;
  n.y = y;
  n.width = w;
  n.height = h;
  n.children = std::move(inner);
  return n;
}

WindowNode window_node(std::uint32_t id, std::vector<WindowNode> children, std::int32_t x = 10,
                       std::string title = "notes") {
  WindowNode n = element(id, x, 10, 100, 100, std::move(children));
  n.title = std::move(title);
  return n;
}

TEST(WindowList, TheElementsOfferedInsideAWindow) {
  struct Case {
    const char* what;
    WindowNode child;
    std::uint32_t min = 12;
    // The offered rectangle (x, y, width, height), or none.
    std::optional<std::array<std::int64_t, 4>> offered;
  };
  const Case cases[] = {
      {"half inside (50 %)", element(1, 90, 20, 40, 40), 12, std::nullopt},
      {"three quarters inside (75 %): clipped", element(1, 80, 20, 40, 40), 12, {{80, 20, 30, 40}}},
      {"96 % of the window", element(1, 10, 10, 98, 98), 12, std::nullopt},
      {"94 % of the window", element(1, 10, 10, 97, 97), 12, {{10, 10, 97, 97}}},
      {"narrower than the filter", element(1, 20, 20, 11, 40), 12, std::nullopt},
      {"as wide as the filter", element(1, 20, 20, 12, 40), 12, {{20, 20, 12, 40}}},
      {"a filter of 0 counts as 1", element(1, 20, 20, 1, 1), 0, {{20, 20, 1, 1}}},
      {"wide enough only before clipping", element(1, 100, 20, 30, 40), 12, std::nullopt},
      {"outside the window", element(1, 200, 20, 30, 40), 12, std::nullopt},
  };
  for (const auto& c : cases) {
    WindowList list({.target_monitor = [] { return MonitorRect{0, 0, 1920, 1080}; },
                     .query = [&](const WindowQueryOptions&) { return std::vector<WindowNode>{window_node(7, {c.child})}; }});
    const auto windows = list.get_windows_internal(c.min, c.min, true);
    ASSERT_TRUE(windows.has_value()) << c.what;
    ASSERT_EQ(windows->size(), 1u) << c.what;
    const auto& children = windows->front().children;
    if (!c.offered) {
      EXPECT_TRUE(children.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(children.size(), 1u) << c.what;
    const std::array<std::int64_t, 4> got = {children[0].x, children[0].y, children[0].width, children[0].height};
    EXPECT_EQ(got, *c.offered) << c.what;
    EXPECT_EQ(children[0].focus_window_id, 7u) << c.what;
  }

  // Nested elements are offered flat, one per clipped rectangle.
  WindowList list({.target_monitor = [] { return MonitorRect{0, 0, 1920, 1080}; },
                   .query = [&](const WindowQueryOptions&) {
                     return std::vector<WindowNode>{window_node(
                         7, {element(1, 20, 20, 40, 40, {element(2, 20, 20, 40, 40), element(3, 30, 30, 20, 20)})})};
                   }});
  const auto nested = list.get_windows_internal(12, 12, true);
  ASSERT_TRUE(nested.has_value());
  ASSERT_EQ(nested->front().children.size(), 2u);
  for (const auto& c : nested->front().children) EXPECT_TRUE(c.children.empty());
}

// The query a test scripts, and a clock it moves.
class RememberedElements : public ::testing::Test {
 protected:
  std::expected<std::vector<tvl_models::WindowInfo>, std::string> list(bool children = true) {
    ++now_;
    return list_.get_windows_internal(12, 12, children);
  }
  static std::vector<std::string> titles(const WindowInfo& w) {
    std::vector<std::string> out;
    for (const auto& c : w.children) out.push_back(c.title);
    return out;
  }

  std::vector<WindowNode> nodes_;
  std::uint64_t now_ = 1000;
  WindowList list_{{.target_monitor = [] { return MonitorRect{0, 0, 1920, 1080}; },
                    .query = [this](const WindowQueryOptions&) { return nodes_; },
                    .now_ms = [this] { return now_; }}};
};

TEST_F(RememberedElements, AnUnmovedWindowKeepsItsElementsUntilItMoves) {
  nodes_ = {window_node(7, {element(1, 20, 20, 20, 20), element(2, 50, 50, 30, 30)})};
  ASSERT_EQ(titles(list()->front()), (std::vector<std::string>{"e1", "e2"})) << "the smaller first";
  nodes_ = {window_node(7, {element(3, 20, 60, 20, 20)})};
  EXPECT_EQ(titles(list()->front()), (std::vector<std::string>{"e3", "e1", "e2"})) << "the newest first";
  nodes_ = {window_node(7, {})};
  EXPECT_EQ(titles(list()->front()), (std::vector<std::string>{"e3", "e1", "e2"})) << "none found: the remembered";
  EXPECT_TRUE(list(false)->front().children.empty()) << "a list without elements";
  EXPECT_EQ(list_.remembered_windows(), 1u) << "a list without elements leaves the remembered alone";

  nodes_ = {window_node(7, {}, 11)};
  EXPECT_TRUE(list()->front().children.empty()) << "moved, none found";
  EXPECT_EQ(list_.remembered_windows(), 0u);
  nodes_ = {window_node(7, {element(1, 20, 20, 20, 20)}, 11)};
  EXPECT_EQ(titles(list()->front()), (std::vector<std::string>{"e1"}));
  nodes_ = {window_node(7, {element(2, 50, 50, 30, 30)}, 12)};
  EXPECT_EQ(titles(list()->front()), (std::vector<std::string>{"e2"})) << "moved: only what this list found";

  nodes_ = {};
  EXPECT_TRUE(list()->empty());
  EXPECT_EQ(list_.remembered_windows(), 0u) << "a window no longer listed is forgotten";
}

TEST_F(RememberedElements, TwoLikeWindowsAreNeverRemembered) {
  nodes_ = {window_node(7, {element(1, 20, 20, 20, 20)}), window_node(8, {element(2, 50, 50, 30, 30)})};
  const auto first = list();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(titles((*first)[0]), (std::vector<std::string>{"e1"}));
  EXPECT_EQ(titles((*first)[1]), (std::vector<std::string>{"e2"}));
  EXPECT_EQ(list_.remembered_windows(), 0u);
  nodes_ = {window_node(7, {}), window_node(8, {})};
  const auto second = list();
  EXPECT_TRUE((*second)[0].children.empty());
  EXPECT_TRUE((*second)[1].children.empty());

  // One remembered, then a second like it appears: the entry goes.
  nodes_ = {window_node(7, {element(1, 20, 20, 20, 20)})};
  list();
  EXPECT_EQ(list_.remembered_windows(), 1u);
  nodes_ = {window_node(7, {}), window_node(8, {})};
  EXPECT_TRUE(list()->front().children.empty());
  EXPECT_EQ(list_.remembered_windows(), 0u);
}

TEST_F(RememberedElements, TheSixtyNewestAreKept) {
  // Seven lists of ten new elements each, 20 × 20 apart on a grid.
  for (std::uint32_t round = 0; round < 7; ++round) {
    std::vector<WindowNode> found;
    for (std::uint32_t i = 0; i < 10; ++i) {
      const std::uint32_t n = round * 10 + i;
      found.push_back(element(100 + n, 10 + static_cast<std::int32_t>(n % 9) * 10,
                              10 + static_cast<std::int32_t>(n / 9) * 10, 12, 12));
    }
    nodes_ = {window_node(7, std::move(found))};
    list();
  }
  nodes_ = {window_node(7, {})};
  const auto children = list()->front().children;
  ASSERT_EQ(children.size(), WindowList::kRememberedChildren);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_GE(children[i].id, 160u) << "the last list's first";
  for (const auto& c : children) EXPECT_GE(c.id, 110u) << "the first list's are gone";
}

TEST(WindowList, AQueryRacingAClosingWindowIsAskedOnceMore) {
  struct Case {
    const char* what;
    std::vector<std::expected<std::vector<WindowNode>, std::string>> answers;
    std::expected<std::size_t, std::string> listed;
    int queries;
  };
  const std::string race = "Failed to query windows: Window not found";
  const std::vector<WindowNode> one = {window_node(7, {})};
  const Case cases[] = {
      {"twice: an empty list", {std::unexpected(race), std::unexpected(race)}, 0u, 2},
      {"once: the second answer", {std::unexpected(race), one}, 1u, 2},
      {"another failure: its text", {std::unexpected(std::string("Failed to query windows: no display"))},
       std::unexpected(std::string("Failed to query windows: no display")), 1},
  };
  for (const auto& c : cases) {
    int asked = 0;
    WindowList list({.target_monitor = [] { return MonitorRect{0, 0, 1920, 1080}; },
                     .query = [&](const WindowQueryOptions&) { return c.answers.at(asked++); }});
    const auto start = std::chrono::steady_clock::now();
    const auto windows = list.get_windows_internal(12, 12, false);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(asked, c.queries) << c.what;
    if (c.listed) {
      ASSERT_TRUE(windows.has_value()) << c.what;
      EXPECT_EQ(windows->size(), *c.listed) << c.what;
      EXPECT_GE(waited, WindowList::kRaceRetryAfter) << c.what;
    } else {
      EXPECT_EQ(windows, std::unexpected(c.listed.error())) << c.what;
    }
  }

  WindowList none({.target_monitor = [] { return std::expected<MonitorRect, std::string>(std::unexpected("No monitor found")); },
                   .query = [](const WindowQueryOptions&) { return std::vector<WindowNode>{}; }});
  EXPECT_EQ(none.get_windows_internal(12, 12, false), std::unexpected(std::string("No monitor found")));
}

}  // namespace
}  // namespace tavrel_lib::capture::basic

// The programs offered as running: one name each whatever its letter case
// and spacing, in the order of their lower-case names, without minimised
// windows, small windows, nameless programs or the system's own surfaces;
// an empty list, and a warning, when the windows cannot be read.
#include "tavrel_lib/capture/running_apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/headless_desktop.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::capture {
namespace {

desktop::WindowFrame window(std::uint64_t id, std::string app, std::string title = "w", std::int32_t side = 200) {
  desktop::WindowFrame f;
  f.id = id;
  f.pid = static_cast<std::int32_t>(id);
  f.app_name = std::move(app);
  f.title = std::move(title);
  f.width = side;
  f.height = side;
  return f;
}

using Names = std::vector<std::string>;

TEST(RunningWindowApps, OneNameEachInTheOrderOfTheirLowerCaseForms) {
  desktop::HeadlessWorkspace workspace;
  std::expected<std::vector<pixgrab::Monitor>, std::string> monitors = std::vector<pixgrab::Monitor>{};
  const WindowLayer windows(workspace, [&] { return monitors; }, nullptr);

  desktop::WindowFrame iconified = window(9, "Hidden");
  iconified.minimized = true;
  desktop::WindowFrame elsewhere = window(10, "Elsewhere");
  elsewhere.mapped = false;
  workspace.set_windows({
      window(1, "b-app"), window(2, "Safari"), window(3, "A-app"), window(4, " safari "), window(5, "a"),
      window(6, "   "), window(7, "Dock"), window(8, "Tavrel", "Scroll Capture"), iconified, elsewhere,
      window(11, "Tiny", "w", 29), window(12, "Tavrel", "Settings"), window(13, "Tiny", "w", 30),
  });
  EXPECT_EQ(list_running_window_apps(windows), (Names{"a", "A-app", "b-app", "Safari", "Tavrel", "Tiny"}));

  workspace.set_windows({window(1, " safari "), window(2, "Safari")});
  EXPECT_EQ(list_running_window_apps(windows), (Names{"safari"})) << "spelled as the first window spells it";

  tvl_testing::LogCapture log;
  monitors = std::unexpected(std::string("cannot open display"));
  EXPECT_EQ(list_running_window_apps(windows), Names{});
  EXPECT_EQ(log.with("[Capture] list_running_window_apps query failed: Failed to query windows: cannot open display")
                .size(),
            1u);
}

}  // namespace
}  // namespace tavrel_lib::capture

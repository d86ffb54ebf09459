// The floating panels: what each conversion records, and the clipboard
// panel's level after it is brought to the front.
#include "tavrel_lib/windows/panels.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "tvl_testing/log_capture.h"

namespace tavrel_lib::windows::panels {
namespace {

TEST(Panels, EachConversionRecordsItsStyle) {
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  struct Case {
    const char* label;
    void (*convert)(shell::App&);
    std::uint64_t style_mask;
    bool floating;
  };
  const Case cases[] = {
      {"fillin", convert_fillin_window_to_panel, 136, true},
      {"clipboard", convert_clipboard_window_to_panel, 143, true},
      {"search", convert_search_window_to_panel, 128, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.convert(app);
    EXPECT_FALSE(find_panel(app, c.label)) << "no window, no panel";
    (void)app.create_window({.label = c.label});
    c.convert(app);
    const auto panel = find_panel(app, c.label);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->style_mask, c.style_mask);
    EXPECT_EQ(panel->collection_behavior, 274u);
    EXPECT_FALSE(panel->hides_on_deactivate);
    EXPECT_EQ(panel->floating, c.floating);
  }
}

TEST(Panels, TheClipboardPanelStaysInFrontOnlyWhenAlwaysOnTop) {
  tvl_testing::LogCapture log;
  shell::App app(shell::make_headless_backend(), tvl_runtime::global());
  auto window = *app.create_window({.label = "clipboard", .always_on_top = true});

  bring_clipboard_panel_to_front(app, true);  // not converted: a plain show
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(log.with("[Clipboard] panel not found, fallback to show + set_focus").size(), 1u);

  convert_clipboard_window_to_panel(app);
  for (const bool on_top : {false, true, false}) {
    SCOPED_TRACE(on_top);
    bring_clipboard_panel_to_front(app, on_top);
    EXPECT_EQ(find_panel(app, "clipboard")->level, on_top ? kFrontLevel : kNormalLevel);
    EXPECT_EQ(window->always_on_top(), on_top);
  }
  EXPECT_EQ(find_panel(app, "clipboard")->shown, 3);
  EXPECT_EQ(log.with("panel not found").size(), 1u);
  EXPECT_TRUE(resign_key(app, "clipboard"));
  EXPECT_FALSE(resign_key(app, "search"));
  EXPECT_EQ(find_panel(app, "clipboard")->resigned, 1);
}

}  // namespace
}  // namespace tavrel_lib::windows::panels

// A person takes part of the screen to the clipboard: the capture key as
// the settings name it puts the overlay over the monitor under the
// pointer, a region dragged across a painted window and copied is on the
// clipboard as exactly those pixels and in the clipboard history; the
// magnifier tells the painted colour under the pointer as the screen has
// it, and a region pinned stays on top and keeps its shape when the person
// drags it larger; in window mode the painted window is outlined and
// opens in the editor; the overlay follows the pointer to the other monitor,
// and Escape gives the keys back to the window the person was typing in.
// The tray's delayed capture counts down in the toast on the monitor under
// the pointer, then brings the overlay.
#include "capture_person.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tvl_person {
namespace {

class PersonCapture : public CapturePersonTest {};


TEST_F(PersonCapture, CaptureToClipboard) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::split_screen());
  start();
  // A painted pattern on the left monitor, a window of another program's
  // where the window manager puts it, its pattern laid to the screen's
  // plane: a pixel of it tells where on the screen it came from.
  int left = 0;
  int top = 0;
  const auto painted = painted_window(100, 150, 600, 500, left, top);
  ASSERT_TRUE(painted) << "the painted window did not show";
  ASSERT_LT(left + 600, 960) << "the painted window is not on the left monitor";
  // The person types in another window beside it.
  auto text = text_window("before the capture");
  ASSERT_TRUE(text->wait_focused());

  pointer().move(left + 300, top + 300);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
  const ::Window overlay = window("Screenshot");
  ASSERT_NE(overlay, 0u) << output();
  EXPECT_EQ(shown_at(overlay), (std::pair{0, 0})) << "the overlay is not over the pointer's monitor\n" << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  // The page painted the frozen screen and said how long it took.
  EXPECT_TRUE(says(R"([CapturePerf] frontend {"mark":"background-shown")")) << output();

  // A region dragged across the painted window, then its Copy button.
  drag_region(left + 100, top + 100, 240, 160);
  const auto selection = selection_box();
  ASSERT_TRUE(selection) << page_text("capture");
  const auto [x, y, width, height] = *selection;
  EXPECT_NEAR(x, left + 100, 1);
  EXPECT_NEAR(width, 240, 2);
  screenshot(overlay, "capture-selected");
  ASSERT_TRUE(click_text("capture", overlay, "Copy")) << page_text("capture");

  std::optional<pasteboard::Image> copied;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (copied = clipboard_png()).has_value(); }, 20s)) << output();
  EXPECT_EQ(copied->width, static_cast<std::uint32_t>(width));
  EXPECT_EQ(copied->height, static_cast<std::uint32_t>(height));
  EXPECT_TRUE(copied->rgba == tvl_x11_test::expected_rgba(x, y, width, height))
      << "the clipboard holds other pixels than the region's";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay) || !shown_at(overlay); }, 10s));

  // The copy is in the history, as its own file only the person can read.
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().toggle_clipboard_hotkey));
  const ::Window history = window("Clipboard History");
  ASSERT_NE(history, 0u) << output();
  // Its picture shows, read from the file the copy saved.
  const std::string alt = "Copied image " + std::to_string(width) + " \u00d7 " + std::to_string(height);
  const std::string listed = "[...document.querySelectorAll('img')].filter((i) => i.alt === '" + alt + "').length";
  EXPECT_TRUE(page_holds("clipboard", listed + " > 0")) << page_text("clipboard");
  // Once: the history's clipboard watcher saw the copy's write too.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(page("clipboard", listed), nlohmann::json(1)) << page_text("clipboard");
  screenshot(history, "history-with-the-capture");
  keys().tap(XK_Escape);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(history); }, 10s)) << output();

  // Once more over the painted window: the magnifier tells the colour
  // under the pointer, as the screen shows it. The person looks until the
  // history's panel is off the screen: without a compositor the painted
  // window repaints what the panel covered, on a busy machine late.
  ASSERT_TRUE(text->wait_focused());
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const auto shown = tvl_x11_test::window_pixels(display(), DefaultRootWindow(display()), left + 215, top + 205, 1, 1);
    return !shown.empty() && shown[0] == tvl_x11_test::pattern(left + 215, top + 205);
  }, 10s)) << "the painted window was not shown again";
  pointer().move(left + 200, top + 200);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
  EXPECT_EQ(shown_at(overlay), (std::pair{0, 0})) << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  EXPECT_TRUE(says("[Capture] Color picker started")) << output();
  for (int step = 1; step <= 5; ++step) {
    pointer().move(left + 200 + step * 3, top + 200 + step);
    std::this_thread::sleep_for(30ms);
  }
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%06X", tvl_x11_test::pattern(left + 215, top + 205));
  EXPECT_TRUE(page_holds("capture", std::string("document.querySelector('.tvl-capture-readout output')?.textContent === '") +
                                        colour + "'"))
      << colour << " not in " << page_text("capture");
  screenshot(overlay, "capture-colour-under-the-pointer");

  // A region pinned: a picture of it where it was, above the other
  // windows, that keeps its shape when dragged larger at its corner (the
  // window manager's Alt and right button).
  drag_region(left + 150, top + 150, 160, 100);
  ASSERT_TRUE(page_holds("capture", "!!document.querySelector('[data-testid=selection]')")) << page_text("capture");
  ASSERT_TRUE(click_text("capture", overlay, "Pin")) << page_text("capture");
  const ::Window pin = window("Pin");
  ASSERT_NE(pin, 0u) << output();
  EXPECT_TRUE(says("[Capture] Color picker stopping...")) << output();
  std::array<int, 4> at{};
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (at = placed(pin))[2] > 0; }, 20s)) << output();
  EXPECT_NEAR(at[2], 160, 2);
  EXPECT_NEAR(at[3], 100, 2);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return tvl_x11_test::kept_above(display(), pin); }, 10s));
  pointer().move(at[0] + at[2] - 4, at[1] + at[3] - 4);
  std::this_thread::sleep_for(100ms);
  pointer().key(XK_Alt_L, true);
  pointer().button(3, true);
  for (int step = 1; step <= 20; ++step) {
    std::this_thread::sleep_for(15ms);
    pointer().move(at[0] + at[2] - 4 + step * 8, at[1] + at[3] - 4 + step * 2);
  }
  std::this_thread::sleep_for(100ms);
  pointer().button(3, false);
  pointer().key(XK_Alt_L, false);
  std::array<int, 4> larger{};
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        larger = placed(pin);
        return larger[2] > at[2] + 40 && std::abs(larger[2] * at[3] - larger[3] * at[2]) <= std::max(at[2], at[3]);
      },
      10s))
      << "the pin dragged larger is " << larger[2] << " x " << larger[3];
  // The picture grows with it.
  EXPECT_TRUE(page_holds("pin_1",
                         "(() => { const r = document.querySelector('.tvl-pin-image')?.getBoundingClientRect();"
                         " return !!r && Math.round(r.width) === innerWidth && Math.round(r.height) === innerHeight; })()"))
      << page_text("pin_1");
  screenshot(pin, "pin-dragged-larger");
  // The new pin had the keys; the person goes back to the text window.
  ASSERT_TRUE(focus(tvl_x11_test::find_window(display(), "text window"))) << output();

  // Window mode: the painted window is outlined under the pointer, frame
  // and all, and a click and Edit open it in the editor. The pointer rests
  // on the painted window above the pin, which is a window of its own
  // (over it, the pin is what window mode outlines).
  pointer().move(left + 300, top + 60);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
  EXPECT_EQ(shown_at(overlay), (std::pair{0, 0})) << output();
  ASSERT_TRUE(click_text("capture", overlay, "Window")) << page_text("capture");
  EXPECT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.mode === 'window'"))
      << "the overlay is not in window mode\n" << page_text("capture");
  const std::string outlined =
      "(() => { const r = document.querySelector('[data-testid=hovered-window]')?.getBoundingClientRect();"
      " return !!r && r.x <= " + std::to_string(left) + " && r.y <= " + std::to_string(top) +
      " && r.x + r.width >= " + std::to_string(left + 600) + " && r.y + r.height >= " + std::to_string(top + 500) +
      " && r.width <= 620 && r.height <= 560; })()";
  EXPECT_TRUE(tvl_x11_test::eventually(
      [&] {
        pointer().move(left + 300 + static_cast<int>(std::rand() % 5), top + 60);
        return page("capture", outlined) == nlohmann::json(true);
      },
      20s))
      << "the painted window is not outlined\n" << output();
  screenshot(overlay, "capture-window-outlined");
  pointer().click(1);
  ASSERT_TRUE(click_text("capture", overlay, "Edit")) << page_text("capture");
  const ::Window editor = window("Screenshot Editor");
  ASSERT_NE(editor, 0u) << output();
  EXPECT_TRUE(page_holds("editor_2", "location.hash.startsWith('#/editor?id=2&path=')")) << page_text("editor_2");
  EXPECT_EQ(placed(editor)[3], 832) << "the editor is not 832 high";
  screenshot(editor, "editor-of-the-window");
  ASSERT_TRUE(focus(tvl_x11_test::find_window(display(), "text window"))) << output();

  // Again, and the pointer goes over to the right monitor: the overlay
  // follows it there; Escape puts it away and the keys are the text
  // window's again.
  ASSERT_TRUE(text->wait_focused());
  pointer().move(400, 400);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
  EXPECT_EQ(shown_at(overlay), (std::pair{0, 0})) << output();
  for (int step = 1; step <= 8; ++step) {
    pointer().move(400 + step * 120, 400);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return shown_at(overlay) == std::pair{960, 0}; }, 20s))
      << "the overlay stayed on the first monitor\n" << output();
  keys().tap(XK_Escape);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << output();
  const ::Window own = tvl_x11_test::find_window(display(), "text window");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return has_focus(own); }, 10s)) << "the keys went elsewhere\n" << output();
  type(" and after");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return text->text().find(" and after") != std::string::npos; }, 20s))
      << text->text();

  // The tray's delayed capture, the pointer on the right monitor: the
  // toast counts down near the bottom of that monitor, goes, and the
  // overlay comes over it.
  pointer().move(1400, 500);
  ASSERT_EQ(tray_click("Delayed Capture (3s)"), "");
  const ::Window toast = window("Toast");
  ASSERT_NE(toast, 0u) << output();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return shown_at(toast) == std::pair{1360, 810}; }, 20s))
      << "the toast is not under the pointer\n" << output();
  EXPECT_TRUE(page_holds("toast", "document.body.innerText.includes('Capture in')")) << page_text("toast");
  screenshot(toast, "toast-countdown");
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return shown_at(overlay) == std::pair{960, 0}; }, 20s))
      << "no overlay after the countdown\n" << output();
  EXPECT_FALSE(viewable(toast)) << "the toast is in the capture";
  keys().tap(XK_Escape);
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << output();
  stop();

  // The file the history shows, owner-only.
  std::vector<std::filesystem::path> quick;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir().path())) {
    if (entry.path().filename().string().starts_with("quick_")) quick.push_back(entry.path());
  }
  ASSERT_EQ(quick.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(quick[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tvl_person

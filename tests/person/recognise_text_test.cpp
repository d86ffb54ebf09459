// A person reads the words off the screen: the text recognition setting
// turned to "copy it and say so", a region dragged over another program's
// window showing "Hello 123", and "Recognise text" in the overlay leaves
// that text on the clipboard for the next program to paste.
#include "windows_person.h"

#include <thread>

#include "support/text_picture.h"

namespace tvl_person {
namespace {

class PersonRecogniseText : public WindowsPersonTest {};

TEST_F(PersonRecogniseText, RecogniseText) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const ::Window settings = open_settings();
  ASSERT_NE(settings, 0u) << output();
  ASSERT_TRUE(open_settings_page(settings, "text recognition")) << page_text("settings");
  ASSERT_TRUE(page_holds("settings", "!!document.querySelector('#setting-ocrResultMode')")) << page_text("settings");
  // From "pin it" one up to "copy it and say so".
  ASSERT_TRUE(click_element("settings", settings, "#setting-ocrResultMode"));
  std::this_thread::sleep_for(1s);
  keys().tap(XK_Up);
  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("settings", "document.querySelector('#setting-ocrResultMode')?.value === 'toastCopy'"))
      << page_text("settings");

  // Another program's window with the words in it, where the window
  // manager puts it.
  const pasteboard::Image text = tvl_x11_test::draw_text(dir().path() / "hello.png", "Hello 123");
  ASSERT_GT(text.width, 0U);
  const auto words = tvl_x11_test::text_picture_window(DisplayString(display()), text, 200, 200, 600, 300, false);
  int left = 0;
  int top = 0;
  ASSERT_TRUE(tvl_x11_test::eventually(
      [&] {
        ::Window child = 0;
        return words->viewable() &&
               XTranslateCoordinates(display(), words->id(), DefaultRootWindow(display()), 0, 0, &left, &top, &child);
      },
      20s));
  ASSERT_TRUE(focus(words->id()));

  pointer().move(left + 100, top + 100);
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().capture_hotkey));
  const ::Window overlay = window("Screenshot");
  ASSERT_NE(overlay, 0u) << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  // A region around the words, dragged from above their left edge.
  const int from_x = left + 20;
  const int from_y = top + 20;
  const int width = static_cast<int>(text.width) + 40;
  const int height = static_cast<int>(text.height) + 40;
  pointer().move(from_x, from_y);
  std::this_thread::sleep_for(100ms);
  pointer().button(1, true);
  for (int step = 1; step <= 20; ++step) {
    std::this_thread::sleep_for(10ms);
    pointer().move(from_x + step * width / 20, from_y + step * height / 20);
  }
  std::this_thread::sleep_for(100ms);
  pointer().button(1, false);
  ASSERT_TRUE(page_holds("capture", "!!document.querySelector('[data-testid=selection]')")) << page_text("capture");
  screenshot(overlay, "recognise-selected");
  ASSERT_TRUE(click_text("capture", overlay, "Recognise text")) << page_text("capture");

  std::string pasted;
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return (pasted = clipboard_text()) == "Hello 123"; }, 60s))
      << "the clipboard holds \"" << pasted << "\"\n" << output();
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << output();
  stop();
}

}  // namespace
}  // namespace tvl_person

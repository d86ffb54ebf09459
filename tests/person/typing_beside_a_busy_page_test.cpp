// Typing on in another program while one of the program's own pages keeps
// redrawing the whole of its window, as a page with a running animation or
// a growing list does: the abbreviations are matched and expanded all the
// same. Keys are the display's own, at 40 a second, without a pause between
// the abbreviations and the words around them.
#include <algorithm>

#include <fmt/format.h>

#include "typing_person.h"

namespace tvl_person {
namespace {

// Each frame repaints the whole window (its colour changes) and lays out a
// block of text again: what a page with a running animation or a growing
// list hands the program to draw, sixty times a second.
constexpr const char* kRedrawEveryFrame = R"(
(() => {
  const layer = document.createElement('div');
  layer.id = 'busy-layer';
  layer.style.cssText = 'position:fixed;inset:0;pointer-events:none;opacity:0.5;font:12px monospace;overflow:hidden';
  document.body.appendChild(layer);
  let n = 0;
  const frame = () => {
    n += 1;
    layer.style.background = n % 2 ? 'rgb(250,240,230)' : 'rgb(230,240,250)';
    layer.textContent = ('frame ' + n + ' ').repeat(400);
    window.__busyFrames = n;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return true;
})()
)";

class TypingBesideABusyPage : public TypingPersonTest {};

TEST_F(TypingBesideABusyPage, AbbreviationsTypedAtFortyKeysASecondAllExpand) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_NO_FATAL_FAILURE(start_with_signature());
  const ::Window main = main_window();
  ASSERT_TRUE(page_holds("main", "document.body.innerText.length > 0")) << output();
  // The probe takes one line.
  std::string script = kRedrawEveryFrame;
  std::ranges::replace(script, '\n', ' ');
  ASSERT_EQ(page("main", script), nlohmann::json(true)) << output();
  ASSERT_TRUE(page_holds("main", "window.__busyFrames > 30")) << "the page does not redraw";

  auto editor = text_window();
  ASSERT_TRUE(editor->wait_focused()) << editor->output();
  // A few words between two abbreviations, as in a letter.
  const auto [typed, expected] = signed_words(20, [](int i) { return fmt::format("line {} ends with ", i); });
  // The main window stays on screen beside the editor, redrawing.
  ASSERT_TRUE(viewable(main));
  const int frames_before = page("main", "window.__busyFrames").value_or(0).get<int>();
  type(typed, 25ms);
  const bool settled = tvl_x11_test::eventually([&] { return editor->text() == expected; }, 10s);
  const int frames_after = page("main", "window.__busyFrames").value_or(0).get<int>();
  EXPECT_TRUE(settled) << "expected: " << expected << "\nwindow:   " << editor->text() << "\n" << output();
  // The page went on redrawing all the while (a page that stopped would
  // prove nothing about the keys).
  EXPECT_GT(frames_after - frames_before, 30);
  screenshot(main, "typing-beside-a-busy-page");
  stop();
}

}  // namespace
}  // namespace tvl_person

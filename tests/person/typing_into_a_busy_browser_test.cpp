// A person makes a snippet that presses keys of its own (a label, Tab to
// the next field, a word, the caret one back) in the main window's editor,
// then writes on in a browser's text area behind a page whose script keeps
// it busy, as a page that re-renders without pause does: at 40 keys a
// second, without a pause, the abbreviation among the words, the first
// expansion the first paste the program makes into that browser. The page
// shows every snippet whole, its keys acting where they fell, the words
// where they were typed; and so again after a restart of the program.
// Before Xlib, whose macros (Success, Status) break the HTTP library.
#include "support/chromium_text_area.h"

#include <string>
#include <string_view>
#include <vector>

#include "support/person.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

// `text` with its tabs written out.
std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '\t' ? std::string("\\t") : std::string(1, c);
  return out;
}

class TypingIntoABusyBrowser : public PersonTest {
 protected:
  // Whether the text area takes keys: the page may load after its window
  // took the focus, so a key is typed until it shows, and erased.
  bool takes_keys(const tvl_x11_test::ChromiumTextArea& browser) {
    return eventually([&] {
      keys().tap(XK_x);
      const bool shown = eventually([&] { return browser.shown() == "x"; }, 1s);
      chord({XK_Control_L}, XK_a);
      keys().tap(XK_BackSpace);
      return eventually([&] { return browser.shown() == ""; }, 1s) && shown;
    }, 60s);
  }
};

TEST_F(TypingIntoABusyBrowser, ASnippetWithKeysTypedOnAtFortyKeysASecondLandsWhole) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  if (!tvl_x11_test::ChromiumTextArea::installed()) GTEST_SKIP() << "no chromium on the PATH";
  start();
  const ::Window main = window("Tavrel");
  ASSERT_TRUE(focus(main)) << output();
  // "to:", Tab, "end", Left: the caret left before the last letter.
  const std::string content = "to:%clavier&key=tab%end%clavier&key=left%";
  ASSERT_NO_FATAL_FAILURE(make_snippet_with_keys(main, "forms", "address line", "qd4", content));
  ASSERT_TRUE(eventually([&] { return stored_content("qd4") == content; }, 20s)) << stored_content("qd4");
  screenshot(main, "busy-browser-snippet");

  const tvl_x11_test::ChromiumTextArea browser(dir().path() / "browser", true);
  ASSERT_TRUE(browser.started());
  const ::Window shown = window_of(browser.pid(), "typing", 60s);
  ASSERT_NE(shown, 0u) << browser.output();
  ASSERT_TRUE(focus(shown));
  ASSERT_TRUE(takes_keys(browser)) << browser.output();

  // Each snippet's last letter stays after the caret, so the words typed
  // on go in before it and the letters gather at the end.
  const std::vector<std::string> words = {"please fill",  "then send it", "on", "and keep", "a copy for",
                                          "the team and", "the office",   "at", "once"};
  std::string typed = words.front();
  std::string expected = words.front();
  for (std::size_t i = 1; i < words.size(); ++i) {
    typed += " qd4 " + words[i];
    expected += " to:\ten " + words[i];
  }
  const std::size_t expansions = words.size() - 1;
  expected += std::string(expansions, 'd');
  // Then once more after a restart, which the browser outlives: the
  // program starts again knowing nothing of it.
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "first start");
    if (restarted) {
      restart();
      ASSERT_TRUE(focus(shown));
      chord({XK_Control_L}, XK_a);
      keys().tap(XK_BackSpace);
      ASSERT_TRUE(eventually([&] { return browser.shown() == ""; }, 10s)) << visible(browser.shown().value_or(""));
    }
    type(typed, 25ms);
    const bool whole = eventually([&] { return browser.shown() == expected; }, 20s);
    EXPECT_TRUE(whole) << "expected: " << visible(expected)
                       << "\npage:     " << visible(browser.shown().value_or("")) << "\n" << output();
    // Pasted, "to:" and "end" apart, around the keys.
    EXPECT_EQ(times_said("[Input/Linux] Sending Ctrl+V"), 2 * expansions) << output();
  }
  screenshot(shown, "typing-into-a-busy-browser");
  stop();
}

}  // namespace
}  // namespace tvl_person

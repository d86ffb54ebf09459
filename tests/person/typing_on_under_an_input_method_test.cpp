// A person whose desktop runs ibus types the abbreviation of a snippet that
// leaves the caret inside it into a GTK window and types on, while the
// ibus daemon is left without a turn for a second and more (stopped, as a
// loaded machine or a wedged daemon leaves it): nothing shows meanwhile.
// Once the daemon goes on, the window shows the snippet with the words
// typed on at its caret, not before it. The same in a window that lags (a
// heavy application: its main loop stops 50 ms in every 60), which carries
// out the keys the daemon gives back over the next few hundred
// milliseconds. Held past the program's wait for a first paste (half a
// second), and in the second window past its wait after a paste taken
// (two seconds).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/person.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "tvl_testing/ibus_daemon.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingOnUnderAnInputMethod : public PersonTest {};

TEST_F(TypingOnUnderAnInputMethod, WordsTypedOnWhileTheInputMethodIsBehindLandAtTheSnippetsCaret) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  tvl_testing::IbusDaemon ibus;
  if (!ibus.error().empty()) GTEST_SKIP() << ibus.error();
  ASSERT_TRUE(tvl_x11_test::open_snippet_store_with(store_dir(), {{"qc3", "Dear %c%, see you at the usual place"}}));
  // The daemon is the session's: the program and the window both use it.
  Start how;
  std::vector<std::string> env;
  for (const auto& [name, value] : ibus.client_env()) env.push_back(name + "=" + value);
  how.env = env;
  start(how);
  for (const bool lagging : {false, true}) {
    SCOPED_TRACE(lagging ? "a window that lags" : "a window at ease");
    const auto window_dir = dir().path() / (lagging ? "lagging" : "at-ease");
    std::filesystem::create_directories(window_dir);
    tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, window_dir,
                                    lagging ? std::vector<std::string>{"", "--lagging"} : std::vector<std::string>{},
                                    env);
    ASSERT_TRUE(window.wait_focused(60s)) << window.output();
    ASSERT_TRUE(eventually([&] { return !ibus.focused_input_context().empty(); }, 10s))
        << "the window's input method is not ibus";
    const ::Window shown_in = tvl_x11_test::find_window(display(), "text window", window.pid());
    type("Hi");
    ASSERT_TRUE(eventually([&] { return window.text() == "Hi"; }, 10s)) << window.text();
    ibus.hold();
    type(" qc3 Ann and Bob from the office");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(window.text(), "Hi");
    ibus.let_go();
    const std::string want = "Hi Dear  Ann and Bob from the office, see you at the usual place";
    EXPECT_TRUE(eventually([&] { return window.text() == want; }, 20s)) << window.text() << "\n" << output();
    screenshot(shown_in, lagging ? "typing-on-while-the-input-method-is-behind-a-window-that-lags"
                                 : "typing-on-while-the-input-method-is-behind");
  }
  stop();
}

}  // namespace
}  // namespace tvl_person

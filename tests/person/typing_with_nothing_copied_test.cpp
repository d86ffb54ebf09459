// A person who has copied nothing yet, as when a session begins, signs a
// note and adds the office's address a moment later, in a program that
// reads the clipboard with no time stamp on its request, as many X
// programs do. The address shows where it was typed, not the signature a
// second time, and the words typed after it come at once; and so again
// after a restart of the program.
#include <chrono>
#include <iostream>

#include "pasteboard/pasteboard.h"
#include "support/empty_clipboard.h"
#include "typing_person.h"

namespace tvl_person {
namespace {

using tvl_x11_test::eventually;

class TypingWithNothingCopied : public TypingPersonTest {};

TEST_F(TypingWithNothingCopied, TheAddressAfterTheSignatureIsTheAddressAndComesAtOnce) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    auto db = tvl_x11_test::open_snippet_store_with(
        store_dir(), {{.abbr = ";sig", .content = "Best regards"}, {.abbr = ";adr", .content = "12 Main Street"}});
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(paste_into_text_windows(*db));
  }
  start();
  ASSERT_NE(window("Tavrel"), 0u) << output();
  const std::string want = "hi Best regards 12 Main Street ok";
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "first start");
    if (restarted) restart();
    ASSERT_TRUE(tvl_x11_test::clipboard_emptied(*reader)) << "the clipboard still has an owner";
    const auto folder = dir().path() / (restarted ? "notes-2" : "notes-1");
    std::filesystem::create_directories(folder);
    tvl_x11_test::TextWindow editor(TEXT_WINDOW_BINARY, folder, {"", "--unstamped-paste"});
    ASSERT_TRUE(editor.wait_focused(60s)) << editor.output();
    type("hi ;sig");
    ASSERT_TRUE(eventually([&] { return editor.text() == "hi Best regards"; }, 10s))
        << "window: " << editor.text() << "\n" << output();
    // A moment to look at it: the program is done with the first paste.
    std::this_thread::sleep_for(1s);
    type(" ;adr ok");
    const auto typed = std::chrono::steady_clock::now();
    const bool shown = eventually([&] { return editor.text() == want; }, 10s);
    const auto shown_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
    EXPECT_TRUE(shown) << "window: " << editor.text() << "\n" << output();
    std::cout << "the address and the words after it " << shown_after.count() << " ms after the typing\n";
    // Its paste taken for a late read of the signature's, the words waited
    // 1.7 s after the typing.
    EXPECT_LT(shown_after.count(), 600) << "the words after the address waited";
    EXPECT_EQ(settled(editor), want);
    screenshot(DefaultRootWindow(display()), restarted ? "nothing-copied-after-restart" : "nothing-copied");
  }
  stop();
}

}  // namespace
}  // namespace tvl_person

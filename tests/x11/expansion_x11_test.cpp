// Expansion end to end on a real X server: a user types abbreviations with
// XTEST into a GTK text window; the engine (the X11 hook, trigger
// evaluation over a database of snippets, the executor with XTEST and the
// CLIPBOARD selection) replaces them, and the user's clipboard (text, HTML,
// an image, a file list) is back afterwards.
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/expansion_engine.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "listener.h"
#include "orvane_utils/log.h"
#include "tvl_db/database.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::keyboard {
namespace {

using namespace std::chrono_literals;
using pasteboard::Contents;

using tvl_x11_test::eventually;
using tvl_x11_test::Keyboard;

pasteboard::Image picture() {
  pasteboard::Image image{16, 9, {}};
  for (std::uint32_t i = 0; i < 16 * 9 * 4; ++i) image.rgba.push_back(static_cast<std::uint8_t>(i * 13));
  return image;
}

// A GTK text window with the focus, the engine over a store of three
// snippets, the user's clipboard and a third client that reads it back.
struct Desk {
  Desk() : window(TEXT_WINDOW_BINARY, dir.path()) { tvl_x11_test::log_at_info(); }

  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window;
  std::shared_ptr<tvl_db::Database> store = tvl_x11_test::open_snippet_store(dir / "db");
  ExpansionEngine engine{trigger::database_source(store)};
  std::unique_ptr<pasteboard::Pasteboard> user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  std::unique_ptr<pasteboard::Pasteboard> reader =
      pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  Keyboard keyboard;

  // Once the window has the focus and the recording runs (it starts a
  // moment after the listener does).
  bool ready() {
    return window.wait_focused() && store && eventually([&] {
             keyboard.shift();
             return engine.seen() > 0;
           }, 5s);
  }
};

TEST(ExpansionX11, TwoHundredAbbreviationsTypedIntoAGtkWindowExpandAndTheClipboardComesBack) {
  Desk desk;
  ASSERT_TRUE(desk.ready()) << desk.window.output();
  auto& [dir, window, store, engine, user, reader, keyboard] = desk;
  // The user's own clipboard, one kind after another.
  const Contents kinds[] = {
      Contents{.text = "copied text \xE2\x82\xAC"},
      Contents{.text = "bold", .html = "<html><body><b>bold</b></body></html>"},
      Contents{.image = picture()},
      Contents{.files = {"/tmp/report one.pdf", "/tmp/b\xC3\xA4r.png"}},
  };
  const std::pair<std::string, std::string> typed[] = {
      {"sig", "Best regards, Ann"},
      {"adr", "12 Main St, Springfield"},
      {"grt", "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 aus K\xC3\xB6ln"}};

  std::string expected;
  int correct = 0;
  for (int i = 0; i < 200; ++i) {
    const auto& user_has = kinds[i % 4];
    ASSERT_TRUE(user->write(user_has));
    const auto& [abbr, text] = typed[i % 3];
    // 15 keys a second.
    keyboard.type(" " + abbr, 67ms);
    expected += " " + text;
    // Generous limits: a loaded machine slows the window down, not the
    // outcome.
    const bool shown = eventually([&] { return window.text() == expected; }, 15s);
    ASSERT_TRUE(shown) << "expansion " << i << ": " << window.text();
    // The clipboard comes back 219 ms after the paste; detection resumes
    // at 238 ms.
    const bool restored = eventually([&] { return reader->read(pasteboard::kAll) == user_has; }, 15s);
    ASSERT_TRUE(restored) << "expansion " << i;
    std::this_thread::sleep_for(150ms);
    ++correct;
  }
  EXPECT_EQ(correct, 200);
  EXPECT_EQ(window.text(), expected);
}

// The application in front stands still for three seconds (a loaded
// machine, a long task on its main loop) just as an abbreviation is typed
// and the user types on. Once it runs again it pastes the snippet, not the
// user's clipboard, and the words typed meanwhile come after it.
TEST(ExpansionX11, AnApplicationThatStandsStillAfterTheAbbreviationStillPastesTheSnippetFirst) {
  Desk desk;
  ASSERT_TRUE(desk.ready()) << desk.window.output();
  auto& [dir, window, store, engine, user, reader, keyboard] = desk;
  const Contents users_own{.text = "the user's own"};
  ASSERT_TRUE(user->write(users_own));
  // The application has taken a paste before: it pastes.
  keyboard.type(" sig", 67ms);
  ASSERT_TRUE(eventually([&] { return window.text() == " Best regards, Ann"; }, 15s)) << window.text();
  ASSERT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == users_own; }, 15s));
  std::this_thread::sleep_for(400ms);

  ASSERT_EQ(::kill(window.pid(), SIGSTOP), 0);
  keyboard.type(" adr and more", 67ms);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(::kill(window.pid(), SIGCONT), 0);

  const std::string expected = " Best regards, Ann 12 Main St, Springfield and more";
  EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 15s)) << window.text();
  EXPECT_TRUE(eventually([&] { return reader->read(pasteboard::kAll) == users_own; }, 15s))
      << "the user's clipboard never came back";
}

}  // namespace
}  // namespace tavrel_lib::keyboard

// Expansion end to end on a real X server: a user types abbreviations with
// XTEST into a GTK text window; the engine (the X11 hook, trigger
// evaluation over a database of snippets, the executor with XTEST and the
// CLIPBOARD selection) replaces them, and the user's clipboard (text, HTML,
// an image, a file list) is back afterwards.
#include "support/x11_test_support.h"
#include "support/snippet_store.h"
#include "support/text_window_client.h"
#include "support/expansion_engine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/executor.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/keyboard/listener.h"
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

TEST(ExpansionX11, TwoHundredAbbreviationsTypedIntoAGtkWindowExpandAndTheClipboardComesBack) {
  tvl_x11_test::log_at_info();
  tvl_testing::TempDir dir;
  tvl_x11_test::TextWindow window(TEXT_WINDOW_BINARY, dir.path());
  ASSERT_TRUE(window.wait_focused()) << window.output();

  auto store = tvl_x11_test::open_snippet_store(dir / "db");
  ASSERT_TRUE(store);
  ExpansionEngine engine(trigger::database_source(store));
  // The user's own clipboard, one kind after another; read back by a third
  // client.
  auto user = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
  auto reader = pasteboard::create_pasteboard({.backend = pasteboard::Backend::X11});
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

  Keyboard keyboard;
  // The recording starts a moment after the listener does.
  ASSERT_TRUE(eventually([&] {
    keyboard.shift();
    return engine.seen() > 0;
  }, 5s));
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

}  // namespace
}  // namespace tavrel_lib::keyboard

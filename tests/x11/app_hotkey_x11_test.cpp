// The application hot keys on a real X server: start-up registers the
// defaults through a GTK shell, the user presses them with XTEST, and each
// press reaches its action once, the release none.
#include "support/x11_test_support.h"
#include "support/gtk_shell.h"

#include <atomic>

#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tvl_models/config.h"
#include "tvl_testing/xtest_user.h"

namespace tavrel_lib::hotkey {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

TEST(AppHotkeyX11, TheDefaultSearchKeyFiresItsHandlerOnce) {
  tvl_x11_test::GtkShell shell;
  ASSERT_NE(shell.app(), nullptr);
  shell::App& app = *shell.app();
  std::atomic<int> searches{0};
  std::atomic<int> clipboards{0};
  HotkeyActions actions;
  actions.toggle_search_window = [&searches](shell::App&) { ++searches; };
  actions.show_clipboard_window = [&clipboards](shell::App&) { ++clipboards; };
  ASSERT_TRUE(provide_hotkey_actions(app, actions));
  init_hotkeys(app, tvl_models::Config::defaults());
  ASSERT_TRUE(app.shortcuts().is_registered("Control+Alt+F"));

  tvl_testing::XTestUser user;
  ASSERT_TRUE(user.connected());
  // Held a moment, as people do: the release must not count again.
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.tap(XK_f);
  EXPECT_TRUE(eventually([&] { return searches.load() >= 1; }, 10s));
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);

  // Another hot key after it: once its press arrived, every event of the
  // first has been handled.
  user.key(XK_Control_L, true);
  user.key(XK_Alt_L, true);
  user.tap(XK_c);
  user.key(XK_Alt_L, false);
  user.key(XK_Control_L, false);
  EXPECT_TRUE(eventually([&] { return clipboards.load() == 1; }, 10s));
  EXPECT_EQ(searches.load(), 1);

  for (const auto name : HotkeyRegistry::kSlotNames) unregister_hotkey(app, name);
  EXPECT_FALSE(app.shortcuts().is_registered("Control+Alt+F"));
}

}  // namespace
}  // namespace tavrel_lib::hotkey

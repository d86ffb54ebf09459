// Global hot keys on an X display of their own (Xvfb), through the GTK
// shell's key grabs as the program makes them:
// - BM_RefreshSnippetHotkeys: one refresh of the per-file hot keys with 10,
//   100 and 1,000 files carrying keys in a real store (the previous
//   refresh's grabs dropped, every file's grabbed again); milliseconds per
//   refresh.
// - BM_HotkeyPressToHandler: from an XTEST key press of the default search
//   hot key to its handler running on the main loop; microseconds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/hotkey/app_hotkeys.h"
#include "tavrel_lib/hotkey/key_names.h"
#include "tavrel_lib/hotkey/registry.h"
#include "tavrel_lib/hotkey/snippet_hotkeys.h"
#include "tvl_db/database.h"
#include "tvl_models/config.h"
#include "tvl_testing/temp_dir.h"
#include "tvl_testing/xtest_user.h"
#include "tvl_testing/xvfb_display.h"
#include "x11/support/gtk_shell.h"
#include "x11/support/snippet_store.h"

namespace {

using namespace std::chrono_literals;

// The process's Xvfb display, started before any GTK shell; false (the
// benchmark skipped) when it did not start.
bool display_ready(benchmark::State& state) {
  if (!tvl_testing::process_display().name().empty()) return true;
  state.SkipWithError("no X display");
  return false;
}

// The shell's application; null (the benchmark skipped) without one.
shell::App* gtk_app(benchmark::State& state, tvl_x11_test::GtkShell& shell) {
  if (shell.app() == nullptr) state.SkipWithError("no GTK shell");
  return shell.app();
}

// The `i`-th distinct stored hot-key text: every combination of the four
// modifiers with letters, digits, function, punctuation and navigation keys.
std::string stored_hotkey(int i) {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (char c = 'a'; c <= 'z'; ++c) k.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c) k.emplace_back(1, c);
    for (int f = 1; f <= 12; ++f) k.push_back("F" + std::to_string(f));
    for (const char* p : {",", ".", "/", ";", "'", "[", "]", "-", "=", "`", "space", "tab", "home", "end",
                          "pageup", "pagedown", "insert", "delete", "up", "down", "left", "right"}) {
      k.emplace_back(p);
    }
    return k;
  }();
  static const char* const modifiers[] = {"\u2303", "\u2325", "\u21E7", "super"};
  const int combo = 1 + i / static_cast<int>(keys.size());  // 1..15: a non-empty subset
  std::string text;
  for (int m = 0; m < 4; ++m) {
    if ((combo & (1 << m)) != 0) text += std::string(modifiers[m]) + "+";
  }
  return text + keys[static_cast<std::size_t>(i) % keys.size()];
}

// A store whose one snippet holds `count` files, each with its own hot key.
std::shared_ptr<tvl_db::Database> store_with_hotkeys(const std::filesystem::path& dir, int count) {
  std::vector<tvl_x11_test::SnippetFile> files;
  for (int i = 0; i < count; ++i) {
    tvl_x11_test::SnippetFile file;
    file.abbr = "k" + std::to_string(i);
    file.content = "text " + std::to_string(i);
    file.hotkey = stored_hotkey(i);
    files.push_back(std::move(file));
  }
  return tvl_x11_test::open_snippet_store_with(dir, files);
}

void BM_RefreshSnippetHotkeys(benchmark::State& state) {
  if (!display_ready(state)) return;
  tvl_testing::TempDir dir;
  const auto db = store_with_hotkeys(dir.path(), static_cast<int>(state.range(0)));
  if (!db) {
    state.SkipWithError("the store could not be filled");
    return;
  }
  tvl_x11_test::GtkShell shell;
  shell::App* const app_ptr = gtk_app(state, shell);
  if (app_ptr == nullptr) return;
  shell::App& app = *app_ptr;
  const auto triggers = db->get_triggers();
  tavrel_lib::hotkey::refresh_snippet_hotkeys(app, *triggers);
  if (!app.shortcuts().is_registered(tavrel_lib::hotkey::parse_hotkey(stored_hotkey(0)))) {
    state.SkipWithError("the first file's keys were not grabbed");
    return;
  }
  for (auto _ : state) tavrel_lib::hotkey::refresh_snippet_hotkeys(app, *triggers);
  tavrel_lib::hotkey::refresh_snippet_hotkeys(app, {});
}
BENCHMARK(BM_RefreshSnippetHotkeys)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HotkeyPressToHandler(benchmark::State& state) {
  if (!display_ready(state)) return;
  tvl_x11_test::GtkShell shell;
  shell::App* const app_ptr = gtk_app(state, shell);
  if (app_ptr == nullptr) return;
  shell::App& app = *app_ptr;
  std::atomic<int> handled{0};
  tavrel_lib::hotkey::HotkeyActions actions;
  actions.toggle_search_window = [&handled](shell::App&) { handled.fetch_add(1); };
  tavrel_lib::hotkey::provide_hotkey_actions(app, actions);
  if (!tavrel_lib::hotkey::register_app_hotkey(app, "search", "\u2318+\u21E7+F")) {
    state.SkipWithError("the search hot key was not grabbed");
    return;
  }
  tvl_testing::XTestUser user;
  user.key(XK_Control_L, true);
  user.key(XK_Shift_L, true);
  for (auto _ : state) {
    const int before = handled.load();
    const auto start = std::chrono::steady_clock::now();
    user.key(XK_f, true);
    const auto limit = start + 5s;
    while (handled.load() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    const auto end = std::chrono::steady_clock::now();
    if (handled.load() == before) {
      state.SkipWithError("the press never reached its handler");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    user.key(XK_f, false);
  }
  user.key(XK_Shift_L, false);
  user.key(XK_Control_L, false);
  tavrel_lib::hotkey::unregister_hotkey(app, "search");
}
BENCHMARK(BM_HotkeyPressToHandler)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

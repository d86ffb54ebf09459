#include "tavrel_lib/hotkey/search_enter.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <variant>

#include "keyhook/event.h"
#include "keyhook/hook.h"
#include "shell/app.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/windows/search_window.h"
#include "tavrel_lib/windows/window_record.h"

namespace tavrel_lib::hotkey {
namespace {

// The display's modifier bits for Control and Super: with either, Enter
// copies instead of putting the text in.
constexpr std::uint16_t kControlBit = 1U << 2;
constexpr std::uint16_t kSuperBit = 1U << 6;

// The keys held at the last Enter, until the expansion takes them over,
// the page says the Enter did nothing, or the limit passes. `generation`
// tells a limit whose Enter is gone from the current one.
struct SearchEnter {
  std::mutex mutex;
  std::shared_ptr<PressHold> held;
  std::uint64_t generation = 0;
};

SearchEnter& record_of(shell::App& app) { return windows::window_record<SearchEnter>(app); }

bool is_enter(const keyhook::HookEvent& event) {
  const auto* press = std::get_if<keyhook::KeyPress>(&event.kind);
  if (press == nullptr) return false;
  const keyhook::Key key = press->key.key();
  return key == keyhook::Key::Return || key == keyhook::Key::KpReturn;
}

bool search_window_has_keyboard(shell::App& app) {
  const auto window = app.window(windows::search::kSearchLabel);
  // A plug-in's pane takes its keys in a page of its own, which says
  // nothing of its Enter.
  return window && (*window)->is_visible() && (*window)->is_focused() && !windows::search::search_plugin_mode(app);
}

// Off the listener's thread and the main loop: the keys go back one by one.
void let_go(shell::App& app, std::shared_ptr<PressHold> held) {
  if (held) app.runtime().spawn([held = std::move(held)] {});
}

std::shared_ptr<PressHold> take(shell::App& app) {
  auto& record = record_of(app);
  std::lock_guard lock(record.mutex);
  ++record.generation;
  return std::exchange(record.held, nullptr);
}

}  // namespace

void search_enter_seen(shell::App& app, const keyhook::HookEvent& event) {
  if (!is_enter(event) || (event.platform_state & (kControlBit | kSuperBit)) != 0) return;
  if (!search_window_has_keyboard(app)) return;
  const auto engine = app.state<keyboard::Engine>();
  if (!engine) return;
  // Taken in the listener's turn for the press: the hold begins at it.
  auto hold = (*engine)->input().hold_user_keys();
  if (!hold) return;
  auto held = std::make_shared<PressHold>(PressHold{*engine, std::move(hold)});
  auto& record = record_of(app);
  std::shared_ptr<PressHold> earlier;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(record.mutex);
    earlier = std::exchange(record.held, std::move(held));
    generation = ++record.generation;
  }
  let_go(app, std::move(earlier));
  // A page that never answers keeps no keys for long.
  app.run_on_main_thread_after(kSearchEnterLimit, [&app, generation] {
    auto& r = record_of(app);
    std::shared_ptr<PressHold> left;
    {
      std::lock_guard lock(r.mutex);
      if (r.generation == generation) left = std::exchange(r.held, nullptr);
    }
    let_go(app, std::move(left));
  });
}

std::shared_ptr<keyhook::KeyHold> take_search_enter_hold(shell::App& app) {
  const auto held = take(app);
  if (!held || !held->hold) return nullptr;
  // What reached the window before the hold took effect comes after the
  // text, as typed; the window it went to is on its way out.
  (void)held->hold->take_slipped();
  return held->hold;
}

void search_enter_unused(shell::App& app) { let_go(app, take(app)); }

}  // namespace tavrel_lib::hotkey

#include "tavrel_lib/hotkey/enter_hold.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "keyhook/event.h"
#include "keyhook/hook.h"
#include "shell/app.h"
#include "tavrel_lib/hotkey/actions.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/keyboard/input.h"
#include "tavrel_lib/windows/clipboard_window.h"
#include "tavrel_lib/windows/search_window.h"
#include "tavrel_lib/windows/window_record.h"

namespace tavrel_lib::hotkey {
namespace {

// The display's modifier bits for Control and Super: with either, Enter
// in the search window copies instead of putting the text in.
constexpr std::uint16_t kControlBit = 1U << 2;
constexpr std::uint16_t kSuperBit = 1U << 6;

// The keys held at a window's last Enter, until the expansion or paste
// takes them over, the page says the Enter did nothing, or the limit
// passes. `generation` tells a limit whose Enter is gone from the current
// one.
struct Held {
  std::shared_ptr<PressHold> held;
  std::uint64_t generation = 0;
};
struct WindowEnters {
  std::mutex mutex;
  std::array<Held, 2> windows;
};

WindowEnters& record_of(shell::App& app) { return windows::window_record<WindowEnters>(app); }
Held& held_in(WindowEnters& record, EnterWindow window) { return record.windows[static_cast<std::size_t>(window)]; }

bool is_enter(const keyhook::HookEvent& event) {
  const auto* press = std::get_if<keyhook::KeyPress>(&event.kind);
  if (press == nullptr) return false;
  const keyhook::Key key = press->key.key();
  return key == keyhook::Key::Return || key == keyhook::Key::KpReturn;
}

bool has_keyboard(shell::App& app, std::string_view label) {
  const auto window = app.window(label);
  return window && (*window)->is_visible() && (*window)->is_focused();
}

// The window this Enter puts text in from, if any.
std::optional<EnterWindow> entered_in(shell::App& app, const keyhook::HookEvent& event) {
  if (!is_enter(event)) return std::nullopt;
  // A plug-in's pane takes its keys in a page of its own, which says
  // nothing of its Enter.
  if ((event.platform_state & (kControlBit | kSuperBit)) == 0 && has_keyboard(app, windows::search::kSearchLabel) &&
      !windows::search::search_plugin_mode(app)) {
    return EnterWindow::Search;
  }
  if (has_keyboard(app, windows::clipboard::kClipboardLabel)) return EnterWindow::ClipboardHistory;
  return std::nullopt;
}

// Off the listener's thread and the main loop: the keys go back one by one.
void let_go(shell::App& app, std::shared_ptr<PressHold> held) {
  if (held) app.runtime().spawn([held = std::move(held)] {});
}

std::shared_ptr<PressHold> take(shell::App& app, EnterWindow window) {
  auto& record = record_of(app);
  std::lock_guard lock(record.mutex);
  Held& in = held_in(record, window);
  ++in.generation;
  return std::exchange(in.held, nullptr);
}

}  // namespace

void enter_seen(shell::App& app, const keyhook::HookEvent& event) {
  const auto window = entered_in(app, event);
  if (!window) return;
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
    Held& in = held_in(record, *window);
    earlier = std::exchange(in.held, std::move(held));
    generation = ++in.generation;
  }
  let_go(app, std::move(earlier));
  // A page that never answers keeps no keys for long.
  app.run_on_main_thread_after(kEnterLimit, [&app, which = *window, generation] {
    auto& r = record_of(app);
    std::shared_ptr<PressHold> left;
    {
      std::lock_guard lock(r.mutex);
      Held& in = held_in(r, which);
      if (in.generation == generation) left = std::exchange(in.held, nullptr);
    }
    let_go(app, std::move(left));
  });
}

std::shared_ptr<keyhook::KeyHold> take_enter_hold(shell::App& app, EnterWindow window) {
  const auto held = take(app, window);
  if (!held || !held->hold) return nullptr;
  // What reached the window before the hold took effect comes after the
  // text, as typed; the window it went to is on its way out.
  (void)held->hold->take_slipped();
  return held->hold;
}

void enter_unused(shell::App& app, EnterWindow window) { let_go(app, take(app, window)); }

}  // namespace tavrel_lib::hotkey

#include "shortcut_table.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "tavrel_lib/hotkey/enter_hold.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::hotkey {
namespace {

// How many presses the display handed over before the listener saw them
// are remembered: the listener is never that far behind.
constexpr std::size_t kToldFirstKept = 8;

}  // namespace

ShortcutTable& ShortcutTable::of(shell::App& app) {
  if (auto existing = app.state<ShortcutTable>()) return **existing;
  auto made = std::make_shared<ShortcutTable>(app);
  // Two first uses may race; only the table that is kept listens.
  if (app.manage(made)) {
    app.on_shortcut_press(
        [table = made.get()](std::string_view shortcut, std::uint32_t time) { table->pressed_now(shortcut, time); });
    app.on_shortcut([&app, table = made.get()](std::string_view shortcut, bool pressed) {
      // Let go off the main loop: the keys held go back one by one.
      if (auto left = table->dispatch(shortcut, pressed)) app.runtime().spawn([left = std::move(left)] {});
    });
  }
  return **app.state<ShortcutTable>();
}

void ShortcutTable::set(const std::string& shortcut, std::string owner, Handler handler, AtPress at_press,
                        std::optional<shell::GrabbedKeys> keys) {
  const bool listened = at_press && keys;
  {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(shortcut,
                              Entry{std::move(owner), std::move(handler), std::move(at_press), keys});
  }
  if (listened) follow_listener();
}

bool ShortcutTable::erase_if_owned(std::string_view shortcut, std::string_view owner) {
  std::deque<Early> left;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(shortcut);
    if (it == entries_.end() || it->second.owner != owner) return false;
    entries_.erase(it);
    // The display hands none of these presses over once the shortcut is
    // given up.
    if (const auto early = early_.find(shortcut); early != early_.end()) {
      left = std::move(early->second);
      early_.erase(early);
    }
  }
  for (Early& early : left) let_go(std::move(early.held));
  return true;
}

bool ShortcutTable::owned_by(std::string_view shortcut, std::string_view owner) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(shortcut);
  return it != entries_.end() && it->second.owner == owner;
}

void ShortcutTable::follow_listener() {
  const auto engine = app_.state<keyboard::Engine>();
  if (!engine) return;
  {
    std::lock_guard lock(mutex_);
    if (followed_ == engine->get()) return;
    followed_ = engine->get();
  }
  // Outside the lock: the engine waits for the listener's turn, which may
  // be in this table.
  (*engine)->set_press_watch([weak = weak_from_this()](const keyhook::HookEvent& event) {
    if (const auto table = weak.lock()) {
      table->seen_by_listener(event.platform_code, event.platform_state, event.platform_time);
      enter_seen(table->app_, event);
    }
  });
}

std::shared_ptr<PressHold> ShortcutTable::take_early_locked(std::string_view shortcut, std::uint32_t time) {
  const auto early = early_.find(shortcut);
  if (early == early_.end()) return nullptr;
  auto& presses = early->second;
  const auto it = std::ranges::find(presses, time, &Early::time);
  if (it == presses.end()) return nullptr;
  auto held = std::move(it->held);
  presses.erase(it);
  if (presses.empty()) early_.erase(early);
  return held;
}

void ShortcutTable::seen_by_listener(std::uint32_t code, std::uint32_t state, std::uint32_t time) {
  // Without a time stamp the display's press cannot be told apart.
  if (time == 0) return;
  std::string shortcut;
  AtPress at_press;
  {
    std::lock_guard lock(mutex_);
    const auto entry = std::ranges::find_if(entries_, [&](const auto& e) {
      return e.second.at_press && e.second.keys && e.second.keys->matches(code, state);
    });
    if (entry == entries_.end()) return;
    // The display was first: the press took what it holds there.
    if (const auto told = std::ranges::find(told_first_, time); told != told_first_.end()) {
      told_first_.erase(told);
      return;
    }
    shortcut = entry->first;
    at_press = entry->second.at_press;
  }
  auto taken = at_press();
  if (!taken) return;
  {
    std::lock_guard lock(mutex_);
    const auto told = std::ranges::find(told_first_, time);
    if (told != told_first_.end()) {
      // Handed over while the keys were being taken here: it has its own.
      told_first_.erase(told);
    } else {
      early_[shortcut].push_back(Early{time, std::move(taken)});
    }
  }
  if (taken) {
    let_go(std::move(taken));
    return;
  }
  // Asked once the main loop turns: had the display kept the press from
  // the application, the keys would stay held for nothing.
  app_.run_on_main_thread([weak = weak_from_this(), shortcut, time] {
    if (const auto table = weak.lock()) table->check_on_its_way(shortcut, time);
  });
}

void ShortcutTable::check_on_its_way(const std::string& shortcut, std::uint32_t time) {
  {
    std::lock_guard lock(mutex_);
    const auto early = early_.find(shortcut);
    // Handed over already.
    if (early == early_.end() || std::ranges::find(early->second, time, &Early::time) == early->second.end()) return;
  }
  // Main thread: the display's press cannot be handed over meanwhile.
  if (app_.shortcuts().press_on_its_way(time)) return;
  std::shared_ptr<PressHold> left;
  {
    std::lock_guard lock(mutex_);
    left = take_early_locked(shortcut, time);
  }
  let_go(std::move(left));
}

void ShortcutTable::pressed_now(std::string_view shortcut, std::uint32_t time) {
  std::shared_ptr<PressHold> taken;
  std::deque<Early> before;
  AtPress at_press;
  {
    std::lock_guard lock(mutex_);
    const auto early = early_.find(shortcut);
    if (early != early_.end()) {
      auto& presses = early->second;
      const auto it = time != 0 ? std::ranges::find(presses, time, &Early::time) : presses.end();
      // The display hands the presses over in their order: those the
      // listener saw before this one never came, and if it has not seen
      // this one, every one it saw came before.
      before.assign(std::make_move_iterator(presses.begin()), std::make_move_iterator(it));
      if (it != presses.end()) taken = std::move(it->held);
      presses.erase(presses.begin(), it == presses.end() ? it : std::next(it));
      if (presses.empty()) early_.erase(early);
    }
    if (!taken) {
      if (const auto it = entries_.find(shortcut); it != entries_.end()) at_press = it->second.at_press;
    }
  }
  for (Early& stale : before) let_go(std::move(stale.held));
  if (!taken && at_press) {
    taken = at_press();
    std::lock_guard lock(mutex_);
    if (auto also = take_early_locked(shortcut, time)) {
      // The listener took keys at this press meanwhile: one hold is enough.
      let_go(std::move(also));
    } else if (taken && time != 0) {
      told_first_.push_back(time);
      if (told_first_.size() > kToldFirstKept) told_first_.pop_front();
    }
  }
  // Kept, also when nothing was taken, for the event of this very press:
  // the events come one for each press, in their order.
  std::lock_guard lock(mutex_);
  taken_[std::string(shortcut)].push_back(std::move(taken));
}

std::shared_ptr<PressHold> ShortcutTable::dispatch(std::string_view shortcut, bool pressed) {
  Handler handler;
  std::shared_ptr<PressHold> held;
  {
    std::lock_guard lock(mutex_);
    if (const auto kept = taken_.find(shortcut); pressed && kept != taken_.end()) {
      held = std::move(kept->second.front());
      kept->second.pop_front();
      if (kept->second.empty()) taken_.erase(kept);
    }
    const auto it = entries_.find(shortcut);
    if (it != entries_.end()) handler = it->second.handler;
  }
  if (!handler) return held;
  handler(pressed, std::move(held));
  return nullptr;
}

void ShortcutTable::let_go(std::shared_ptr<PressHold> held) {
  if (held) app_.runtime().spawn([held = std::move(held)] {});
}

}  // namespace tavrel_lib::hotkey

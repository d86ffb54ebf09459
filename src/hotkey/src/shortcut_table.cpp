#include "shortcut_table.h"

#include <memory>
#include <utility>

#include "shell/app.h"

namespace tavrel_lib::hotkey {

ShortcutTable& ShortcutTable::of(shell::App& app) {
  if (auto existing = app.state<ShortcutTable>()) return **existing;
  auto made = std::make_shared<ShortcutTable>();
  // Two first uses may race; only the table that is kept listens.
  if (app.manage(made)) {
    app.on_shortcut_press([table = made.get()](std::string_view shortcut) { table->pressed_now(shortcut); });
    app.on_shortcut([&app, table = made.get()](std::string_view shortcut, bool pressed) {
      // Let go off the main loop: the keys held go back one by one.
      if (auto left = table->dispatch(shortcut, pressed)) app.runtime().spawn([left = std::move(left)] {});
    });
  }
  return **app.state<ShortcutTable>();
}

void ShortcutTable::set(const std::string& shortcut, std::string owner, Handler handler, AtPress at_press) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(shortcut, Entry{std::move(owner), std::move(handler), std::move(at_press)});
}

bool ShortcutTable::erase_if_owned(std::string_view shortcut, std::string_view owner) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(shortcut);
  if (it == entries_.end() || it->second.owner != owner) return false;
  entries_.erase(it);
  return true;
}

bool ShortcutTable::owned_by(std::string_view shortcut, std::string_view owner) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(shortcut);
  return it != entries_.end() && it->second.owner == owner;
}

void ShortcutTable::pressed_now(std::string_view shortcut) {
  AtPress at_press;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(shortcut); it != entries_.end()) at_press = it->second.at_press;
  }
  auto taken = at_press ? at_press() : nullptr;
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

}  // namespace tavrel_lib::hotkey

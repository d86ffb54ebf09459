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
    app.on_shortcut([table = made.get()](std::string_view shortcut, bool pressed) {
      table->dispatch(shortcut, pressed);
    });
  }
  return **app.state<ShortcutTable>();
}

void ShortcutTable::set(const std::string& shortcut, std::string owner, Handler handler) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(shortcut, Entry{std::move(owner), std::move(handler)});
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

void ShortcutTable::dispatch(std::string_view shortcut, bool pressed) const {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(shortcut);
    if (it == entries_.end()) return;
    handler = it->second.handler;
  }
  if (handler) handler(pressed);
}

}  // namespace tavrel_lib::hotkey

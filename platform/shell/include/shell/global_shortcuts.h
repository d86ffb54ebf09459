#pragma once

// System-wide hot keys. Accelerators are text: modifiers and one key joined
// by "+", such as "CmdOrCtrl+Shift+Space" or "Alt+F1"; the symbols ⌘ ⌃ ⌥ ⇧
// stand for Super/Ctrl, Ctrl, Alt and Shift. Presses reach the application
// through `App::on_shortcut`. Safe from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace shell {

struct Accelerator {
  enum Modifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };
  std::uint8_t modifiers = 0;
  std::string key;  // key name as the X keysym table spells it: "space", "a", "F1"
};

// Reads an accelerator; fails with Unsupported naming the part not understood.
std::expected<Accelerator, ShellError> parse_accelerator(std::string_view text);

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the text is no accelerator or another program holds the keys.
  virtual std::expected<void, ShellError> register_shortcut(const std::string& accelerator) = 0;
  virtual std::expected<void, ShellError> unregister_shortcut(const std::string& accelerator) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(const std::string& accelerator) const = 0;
};

}  // namespace shell

#pragma once

// System-wide hot keys. Accelerators are text: modifiers and one key joined
// by "+", such as "CmdOrCtrl+Shift+Space" or "Alt+F1"; the symbols ⌘ ⌃ ⌥ ⇧
// stand for Super/Ctrl, Ctrl, Alt and Shift. Presses reach the application
// through `App::on_shortcut`. Safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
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

// The keys of a registered accelerator as the display reports a press of
// them to an input listener (`keyhook::HookEvent`'s platform code and
// state): a press of key code `code` whose state, masked by `relevant`,
// is `modifiers` is a press of the accelerator (Caps Lock and Num Lock
// aside, as the grab does).
struct GrabbedKeys {
  std::uint32_t code = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t relevant = 0;
  bool matches(std::uint32_t press_code, std::uint32_t press_state) const {
    return press_code == code && (press_state & relevant) == modifiers;
  }
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the text is no accelerator or another program holds the keys.
  virtual std::expected<void, ShellError> register_shortcut(const std::string& accelerator) = 0;
  virtual std::expected<void, ShellError> unregister_shortcut(const std::string& accelerator) = 0;
  virtual void unregister_all() = 0;
  virtual bool is_registered(const std::string& accelerator) const = 0;
  // The keys `accelerator`'s grab took; nothing when it holds none, or
  // where the desktop does not say. Any thread.
  virtual std::optional<GrabbedKeys> grabbed_keys(const std::string& accelerator) const {
    (void)accelerator;
    return std::nullopt;
  }
  // Whether a press of a registered accelerator with the display's time
  // stamp `time`, which an input listener saw, is on its way to the
  // application: the display has handed it over and `PageHost::shortcut_pressed`
  // is still to tell of it. False for a press the display kept from the
  // application (another program held the keyboard then) and for one told
  // of already. Main thread; one round trip to the display. Where the
  // desktop cannot tell: true.
  virtual bool press_on_its_way(std::uint32_t time) {
    (void)time;
    return true;
  }
};

}  // namespace shell

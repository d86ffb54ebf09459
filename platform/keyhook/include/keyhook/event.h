#pragma once

// Input events as the hook observes and posts them: the event kinds (key,
// mouse button, pointer move, wheel) and the observed event record.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "keyhook/key.h"

namespace keyhook {

enum class Button : std::uint8_t { Left, Right, Middle, Unknown };

// A mouse button; `Unknown` carries the platform's button number.
class HookButton {
 public:
  constexpr HookButton() noexcept = default;  // Left
  constexpr HookButton(Button button) noexcept : button_(button) {}
  static constexpr HookButton unknown(std::uint8_t number) noexcept {
    HookButton b(Button::Unknown);
    b.number_ = number;
    return b;
  }

  constexpr Button button() const noexcept { return button_; }
  // The number `Unknown` carries; 0 for the named buttons.
  constexpr std::uint8_t number() const noexcept { return number_; }

  friend constexpr bool operator==(HookButton, HookButton) noexcept = default;

 private:
  Button button_ = Button::Left;
  std::uint8_t number_ = 0;
};

struct KeyPress {
  HookKey key;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};
struct KeyRelease {
  HookKey key;
  friend bool operator==(const KeyRelease&, const KeyRelease&) = default;
};
struct ButtonPress {
  HookButton button;
  friend bool operator==(const ButtonPress&, const ButtonPress&) = default;
};
struct ButtonRelease {
  HookButton button;
  friend bool operator==(const ButtonRelease&, const ButtonRelease&) = default;
};
// The pointer position in root-window (whole desktop) pixels.
struct MouseMove {
  double x = 0;
  double y = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
// Wheel steps: positive `delta_y` scrolls up, positive `delta_x` scrolls
// left; one unit is one step of the wheel.
struct Wheel {
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};

// What happened, in this variant order.
using HookEventKind =
    std::variant<KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove, Wheel>;

// Debug forms: "Left", "Unknown(8)"; "KeyPress(KeyA)", "ButtonRelease(Right)",
// "MouseMove { x: 10, y: 20 }", "Wheel { delta_x: 0, delta_y: -1 }".
std::string to_string(HookButton button);
std::string to_string(const HookEventKind& kind);

// One observed event. `name` holds what the user typed: it must never be
// written to a log (a key press may be part of a password).
struct HookEvent {
  HookEventKind kind;
  // When the hook received the event.
  std::chrono::system_clock::time_point time;
  // How long a key of the user's waited, held while the program typed,
  // before it was given back and received: the user typed it that long
  // before `time`. Zero for keys that were not held.
  std::chrono::milliseconds held_for{0};
  // How long after the display took the event in the hook received it (a
  // loaded machine, a listener still busy with earlier events), as far as
  // the platform's time stamps tell; zero where it has none. The user
  // typed the key `held_for + late_by` before `time`.
  std::chrono::milliseconds late_by{0};
  // The platform's own time stamp of the event, in milliseconds (the X
  // server's time); 0 where it has none.
  std::uint32_t platform_time = 0;
  // The text a key press types in the current keyboard layout (with the
  // modifiers and Caps Lock of the moment); nothing for other events, for
  // keys that type nothing and for keys that type a control character.
  std::optional<std::string> name;
  // The platform's number for the key (an X key code) or button; 0 for
  // moves.
  std::uint32_t platform_code = 0;
  // The platform's state of the modifiers and buttons just before a key
  // event (the X server's mask: Shift, Lock, Control, Mod1 to Mod5, the
  // buttons); 0 for other events and where the platform has none.
  std::uint16_t platform_state = 0;
  // True when this program posted the event itself through
  // `Hook::simulate`; events of every other source, other programs' synthetic
  // input included, are false.
  bool own = false;
};

}  // namespace keyhook

#include "keyhook/event.h"

#include <fmt/format.h>

namespace keyhook {

std::string to_string(HookButton button) {
  switch (button.button()) {
    case Button::Left:
      return "Left";
    case Button::Right:
      return "Right";
    case Button::Middle:
      return "Middle";
    case Button::Unknown:
      return fmt::format("Unknown({})", button.number());
  }
  return "Left";
}

std::string to_string(const HookEventKind& kind) {
  struct Visitor {
    std::string operator()(const KeyPress& e) const { return "KeyPress(" + key_name(e.key) + ")"; }
    std::string operator()(const KeyRelease& e) const {
      return "KeyRelease(" + key_name(e.key) + ")";
    }
    std::string operator()(const ButtonPress& e) const {
      return "ButtonPress(" + to_string(e.button) + ")";
    }
    std::string operator()(const ButtonRelease& e) const {
      return "ButtonRelease(" + to_string(e.button) + ")";
    }
    std::string operator()(const MouseMove& e) const {
      return fmt::format("MouseMove {{ x: {}, y: {} }}", e.x, e.y);
    }
    std::string operator()(const Wheel& e) const {
      return fmt::format("Wheel {{ delta_x: {}, delta_y: {} }}", e.delta_x, e.delta_y);
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace keyhook

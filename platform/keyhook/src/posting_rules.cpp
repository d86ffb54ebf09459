#include "posting_rules.h"

#include <cmath>
#include <limits>

#include "keyhook/keycodes.h"

namespace keyhook {

std::optional<std::uint8_t> carried_keycode(HookKey key) {
  const bool carries = key.key() == Key::Unknown ||
                       (key.key() == Key::RawKey && key.raw_kind() == RawKeyKind::LinuxXorgKeycode);
  if (!carries || key.code() < kMinKeycode || key.code() > kMaxKeycode) return std::nullopt;
  return static_cast<std::uint8_t>(key.code());
}

bool key_postable(HookKey key) {
  return carried_keycode(key).has_value() || keycodes::xkb::name_from_key(key).has_value();
}

std::optional<std::uint8_t> x_button(HookButton button) {
  switch (button.button()) {
    case Button::Left:
      return 1;
    case Button::Middle:
      return 2;
    case Button::Right:
      return 3;
    case Button::Unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

bool move_postable(const MouseMove& move) {
  auto fits = [](double v) {
    return std::isfinite(v) && std::round(v) >= std::numeric_limits<std::int16_t>::min() &&
           std::round(v) <= std::numeric_limits<std::int16_t>::max();
  };
  return fits(move.x) && fits(move.y);
}

bool wheel_postable(const Wheel& wheel) {
  auto fits = [](std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
  };
  return fits(wheel.delta_x) && fits(wheel.delta_y);
}

bool postable(const HookEventKind& kind) {
  struct Visitor {
    bool operator()(const KeyPress& e) const { return key_postable(e.key); }
    bool operator()(const KeyRelease& e) const { return key_postable(e.key); }
    bool operator()(const ButtonPress& e) const { return x_button(e.button).has_value(); }
    bool operator()(const ButtonRelease& e) const { return x_button(e.button).has_value(); }
    bool operator()(const MouseMove& e) const { return move_postable(e); }
    bool operator()(const Wheel& e) const { return wheel_postable(e); }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace keyhook

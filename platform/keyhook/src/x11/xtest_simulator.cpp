#include "x11/xtest_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "orvane_utils/log.h"
#include "posting_rules.h"
#include "x11/xcb_input.h"
// After xlib.h (through the simulator's header), which keeps Xlib's
// event-type macros out.
#include <X11/extensions/XInput2.h>

namespace keyhook::x11 {
namespace {

constexpr std::string_view kSimulatorTarget = "keyhook::x11";

// Wheel steps are presses of these buttons.
constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelLeft = 6;
constexpr std::uint8_t kWheelRight = 7;

// How many times a deletion grabs the server for the listener to reach its
// marker before it waits for it under the grab, as long as that takes.
constexpr int kEraseRounds = 3;

}  // namespace

XTestSimulator::XTestSimulator(std::string display_name) : display_name_(std::move(display_name)) {}

XTestSimulator::~XTestSimulator() {
  std::lock_guard lock(mutex_);
  if (display_ && marker_ != 0) XFreePixmap(display_.get(), marker_);
}

std::optional<int> XTestSimulator::find_core_keyboard(Display* display) {
  std::optional<int> found;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count && !found; ++i) {
    if (devices[i].use == XIMasterKeyboard && std::string_view(devices[i].name) == "Virtual core keyboard") {
      found = devices[i].deviceid;
    }
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return found;
}

void XTestSimulator::make_way_for(HookKey key, std::optional<KeysDown>* run) {
  const auto code = keyboard_->positions().keycode_for(key);
  if (!code || !core_keyboard_) return;
  std::optional<KeysDown> asked;
  std::optional<KeysDown>& down = run != nullptr ? *run : asked;
  if (!down) down = xcb_core_keys_down(display_.get());
  if (!down) return;
  const bool was_down = has_key_down(*down, *code);
  // The press that follows puts it down.
  set_key_down(*down, *code, true);
  if (!was_down) return;
  // Down on the core keyboard, by any of its keyboards (another program's
  // key on the XTEST one, a key whose release a hold caught): the server
  // would drop our press as a repeat. A release on the core keyboard lets
  // it up; the keyboard that pressed it lets go later, to no effect.
  xcb_fake_device_key(display_.get(), *core_keyboard_, *code, false);
  close_input_window();
}

bool XTestSimulator::connect() {
  if (display_) return true;
  DisplayPtr display = open_display(display_name_);
  if (!display) {
    orvane_utils::log::warn(kSimulatorTarget, "[Keyhook] simulator cannot reach display {}",
                            display_label(display_name_));
    return false;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) ||
      !prepare_xcb_input(display.get())) {
    orvane_utils::log::warn(kSimulatorTarget, "[Keyhook] display {} offers no XTEST: cannot post input",
                            display_label(display_name_));
    return false;
  }
  // Without a keyboard description only mouse input can be posted.
  keyboard_ = FollowedKeyboard::follow(display.get());
  unsigned char map[256];
  pointer_buttons_ = XGetPointerMapping(display.get(), map, sizeof map);
  // Looked for now: inside a grab it would be a request of XInput's
  // through Xlib (see xcb_input.h).
  core_keyboard_ = has_extension(display.get(), "XInputExtension") ? find_core_keyboard(display.get())
                                                                    : std::nullopt;
  // Any resource of a connection names that connection to RECORD; a 1×1
  // bitmap is the cheapest. The sync makes it known to the server before a
  // recording on another connection refers to it.
  marker_ = XCreatePixmap(display.get(), XDefaultRootWindow(display.get()), 1, 1, 1);
  XSync(display.get(), False);
  display_ = std::move(display);
  orvane_utils::log::info(kSimulatorTarget, "[Keyhook] simulator connected to display {}",
                          display_label(display_name_));
  return true;
}

bool XTestSimulator::connect_and_catch_up() {
  if (!connect()) return false;
  if (keyboard_) keyboard_->catch_up(display_.get());
  return true;
}

bool XTestSimulator::modifiers_held() {
  std::lock_guard lock(mutex_);
  if (!connect()) return false;
  XkbStateRec state{};
  if (XkbGetState(display_.get(), XkbUseCoreKbd, &state) != Success) return false;
  return (state.mods & (ControlMask | Mod1Mask | Mod4Mask | Mod5Mask)) != 0;
}

std::optional<std::vector<std::string>> XTestSimulator::texts_typed(std::span<const KeyStroke> strokes) {
  std::lock_guard lock(mutex_);
  if (!connect_and_catch_up() || !keyboard_) return std::nullopt;
  const XkbKeymap* keymap = keyboard_->current();
  if (keymap == nullptr) return std::nullopt;
  // Shift only as the stroke holds it.
  const unsigned base = keyboard_->typing_state();
  std::vector<std::string> texts;
  texts.reserve(strokes.size());
  for (const auto& stroke : strokes) {
    const auto code = keymap->keycode_for(stroke.key);
    const auto text = code ? keymap->text_for(*code, base | (stroke.shift ? ShiftMask : 0)) : std::nullopt;
    texts.push_back(text.value_or(std::string()));
  }
  return texts;
}

std::optional<unsigned> XTestSimulator::keycode(HookKey key) {
  std::lock_guard lock(mutex_);
  if (!connect_and_catch_up() || !keyboard_) return std::nullopt;
  const auto code = keyboard_->positions().keycode_for(key);
  if (!code) return std::nullopt;
  return static_cast<unsigned>(*code);
}

std::optional<XID> XTestSimulator::client_resource() {
  std::lock_guard lock(mutex_);
  if (!connect()) return std::nullopt;
  return marker_;
}

// Each fake input is followed by a request that does nothing (the default
// grab setting, again) so that a recording sees where the input that one
// request caused ends; see the RECORD listener.
std::uint32_t XTestSimulator::close_input_window() { return xcb_default_grab_control(display_.get()); }

bool XTestSimulator::post_key(HookKey key, bool press) {
  if (!keyboard_) return false;
  const auto code = keyboard_->positions().keycode_for(key);
  if (!code) return false;
  // On the core keyboard itself, not through the XTEST keyboard that other
  // programs type on too: a hold grabs that one as well, and catches their
  // keys while ours go through.
  if (core_keyboard_) {
    xcb_fake_device_key(display_.get(), *core_keyboard_, *code, press);
  } else {
    xcb_fake_key(display_.get(), *code, press);
  }
  close_input_window();
  return true;
}

bool XTestSimulator::post_button(std::uint8_t button, bool press) {
  if (button > pointer_buttons_) return false;
  xcb_fake_button(display_.get(), button, press);
  close_input_window();
  return true;
}

void XTestSimulator::post_wheel(std::int64_t steps, std::uint8_t positive, std::uint8_t negative) {
  const std::uint8_t button = steps > 0 ? positive : negative;
  for (std::int64_t i = 0; i < std::abs(steps); ++i) {
    post_button(button, true);
    post_button(button, false);
  }
}

bool XTestSimulator::accepts(const HookEventKind& kind) {
  if (!postable(kind)) return false;
  if (const auto* press = std::get_if<KeyPress>(&kind)) return keyboard_ && keyboard_->positions().keycode_for(press->key);
  if (const auto* release = std::get_if<KeyRelease>(&kind)) {
    return keyboard_ && keyboard_->positions().keycode_for(release->key);
  }
  if (const auto* press = std::get_if<ButtonPress>(&kind)) return *x_button(press->button) <= pointer_buttons_;
  if (const auto* release = std::get_if<ButtonRelease>(&kind)) return *x_button(release->button) <= pointer_buttons_;
  if (const auto* wheel = std::get_if<Wheel>(&kind)) {
    return (wheel->delta_y == 0 || std::max(kWheelUp, kWheelDown) <= pointer_buttons_) &&
           (wheel->delta_x == 0 || std::max(kWheelLeft, kWheelRight) <= pointer_buttons_);
  }
  return true;
}

bool XTestSimulator::post(const HookEventKind& kind) {
  struct Visitor {
    XTestSimulator& self;
    bool operator()(const KeyPress& e) const { return self.post_key(e.key, true); }
    bool operator()(const KeyRelease& e) const { return self.post_key(e.key, false); }
    bool operator()(const ButtonPress& e) const {
      return self.post_button(*x_button(e.button), true);
    }
    bool operator()(const ButtonRelease& e) const {
      return self.post_button(*x_button(e.button), false);
    }
    bool operator()(const MouseMove& e) const {
      // On the screen the pointer is on; X has one root per screen.
      xcb_fake_motion(self.display_.get(), static_cast<int>(std::lround(e.x)), static_cast<int>(std::lround(e.y)));
      self.close_input_window();
      return true;
    }
    bool operator()(const Wheel& e) const {
      // Check both axes before posting either, so a refusal posts nothing.
      if ((e.delta_y != 0 && std::max(kWheelUp, kWheelDown) > self.pointer_buttons_) ||
          (e.delta_x != 0 && std::max(kWheelLeft, kWheelRight) > self.pointer_buttons_)) {
        return false;
      }
      self.post_wheel(e.delta_y, kWheelUp, kWheelDown);
      self.post_wheel(e.delta_x, kWheelLeft, kWheelRight);
      return true;
    }
  };
  return std::visit(Visitor{*this}, kind);
}

std::expected<void, SimulateError> XTestSimulator::simulate(const HookEventKind& kind) {
  if (!postable(kind)) return std::unexpected(SimulateError{});
  std::lock_guard lock(mutex_);
  if (!connect_and_catch_up()) return std::unexpected(SimulateError{});
  if (const auto* press = std::get_if<KeyPress>(&kind); press != nullptr && accepts(kind)) make_way_for(press->key);
  const bool posted = post(kind);
  // Carried out before this returns: the server takes each connection's
  // requests in turn, so input another connection posts afterwards (the
  // user's keys given back after a hold) could otherwise land between the
  // release of a paste's V and of its Control, and be taken as a shortcut.
  XSync(display_.get(), False);
  if (!posted) return std::unexpected(SimulateError{});
  return {};
}

std::expected<void, SimulateError> XTestSimulator::simulate_together(std::span<const HookEventKind> kinds) {
  std::lock_guard lock(mutex_);
  if (!connect_and_catch_up()) return std::unexpected(SimulateError{});
  if (!std::all_of(kinds.begin(), kinds.end(), [&](const HookEventKind& kind) { return accepts(kind); })) {
    return std::unexpected(SimulateError{});
  }
  // Outside a hold another program's fake input reaches the same core
  // keyboard as ours: a key of theirs carried out while our Control is
  // down would be a shortcut. The server carries out no other client's
  // request while one client has it grabbed, and input is still delivered
  // meanwhile.
  XGrabServer(display_.get());
  // Asked at the run's first press, once: under the grab no other client's
  // request reaches the core keyboard, nor does a key the hold catches,
  // and the run's own keys are followed here.
  std::optional<KeysDown> down;
  for (const HookEventKind& kind : kinds) {
    if (const auto* press = std::get_if<KeyPress>(&kind)) make_way_for(press->key, &down);
    if (const auto* release = std::get_if<KeyRelease>(&kind); release != nullptr && down) {
      if (const auto code = keyboard_->positions().keycode_for(release->key)) {
        set_key_down(*down, *code, false);
      }
    }
    post(kind);
  }
  XUngrabServer(display_.get());
  XSync(display_.get(), False);
  return {};
}

std::expected<std::size_t, SimulateError> XTestSimulator::erase_together(
    std::size_t count, const std::function<bool()>& settled,
    const std::function<void(std::uint32_t)>& marker_next,
    const std::function<std::optional<std::size_t>(bool last)>& slipped,
    const std::function<void(std::uint32_t)>& caught_up) {
  std::lock_guard lock(mutex_);
  if (!connect_and_catch_up() || !accepts(KeyPress{Key::Backspace})) return std::unexpected(SimulateError{});
  for (int round = 1;; ++round) {
    XGrabServer(display_.get());
    if (round == 1 && settled()) {
      count += slipped(true).value_or(0);
      break;
    }
    // Queued, it goes with the round trip below.
    const std::uint32_t marker = close_input_window();
    marker_next(marker);
    // The reply has the server pass on what it recorded before.
    XSync(display_.get(), False);
    if (const auto before = slipped(round == kEraseRounds)) {
      count += *before;
      break;
    }
    XUngrabServer(display_.get());
    XSync(display_.get(), False);
    caught_up(marker);
  }
  if (count > 0) make_way_for(Key::Backspace);
  for (std::size_t i = 0; i < count; ++i) {
    post_key(Key::Backspace, true);
    post_key(Key::Backspace, false);
  }
  XUngrabServer(display_.get());
  XSync(display_.get(), False);
  return count;
}

}  // namespace keyhook::x11

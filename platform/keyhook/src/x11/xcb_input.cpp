#include "x11/xcb_input.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace keyhook::x11 {
namespace {

struct FreeReply {
  void operator()(void* reply) const noexcept { std::free(reply); }
};

void fake_input(Display* display, std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0) {
  xcb_test_fake_input(XGetXCBConnection(display), type, detail, XCB_CURRENT_TIME, XCB_NONE,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
}

}  // namespace

bool prepare_xcb_input(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  // The answers stay with the connection; XInput may be missing.
  xcb_get_extension_data(connection, &xcb_input_id);
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
  return xtest != nullptr && xtest->present != 0;
}

void xcb_fake_key(Display* display, unsigned code, bool press) {
  fake_input(display, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(code));
}

void xcb_fake_button(Display* display, unsigned button, bool press) {
  fake_input(display, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button));
}

void xcb_fake_motion(Display* display, int x, int y) {
  // Detail 0: to the position itself, not by it.
  fake_input(display, XCB_MOTION_NOTIFY, 0, x, y);
}

void xcb_fake_device_key(Display* display, int device, unsigned code, bool press) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
  if (input == nullptr || input->present == 0 || device < 0 || device > 127) return;
  // XInput 1's device key events, which carry the device.
  constexpr std::uint8_t kDeviceKeyPress = 1;
  constexpr std::uint8_t kDeviceKeyRelease = 2;
  const auto type = static_cast<std::uint8_t>(input->first_event + (press ? kDeviceKeyPress : kDeviceKeyRelease));
  // Checked, and a refusal (a keyboard unplugged) dropped unread:
  // unchecked, it would come in among the events, to Xlib's handler.
  xcb_discard_reply(connection, xcb_test_fake_input_checked(connection, type, static_cast<std::uint8_t>(code),
                                                            XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                                                            static_cast<std::uint8_t>(device))
                                    .sequence);
}

void xcb_pass_recording_on(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_discard_reply(connection, xcb_get_input_focus(connection).sequence);
}

std::optional<KeysDown> xcb_core_keys_down(Display* display) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const std::unique_ptr<xcb_query_keymap_reply_t, FreeReply> reply(
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr));
  if (!reply) return std::nullopt;
  KeysDown keys{};
  std::copy(std::begin(reply->keys), std::end(reply->keys), keys.begin());
  return keys;
}

bool xcb_core_has_down(Display* display, unsigned code) {
  if (code >= 256) return false;
  const auto keys = xcb_core_keys_down(display);
  return keys && has_key_down(*keys, code);
}

std::uint32_t xcb_default_grab_control(Display* display) {
  return xcb_test_grab_control(XGetXCBConnection(display), 0).sequence;
}

bool xcb_device_has_down(Display* display, int device, unsigned code) {
  return xcb_device_key_down(display, device, code).value_or(false);
}

std::optional<bool> xcb_device_key_down(Display* display, int device, unsigned code) {
  if (code >= 256 || device < 0 || device > 255) return std::nullopt;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto cookie = xcb_input_query_device_state(connection, static_cast<std::uint8_t>(device));
  // A refusal (no such device) comes back here, not to Xlib's handler.
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_input_query_device_state_reply_t, FreeReply> reply(
      xcb_input_query_device_state_reply(connection, cookie, &error));
  std::free(error);
  if (!reply) return std::nullopt;
  for (auto it = xcb_input_query_device_state_classes_iterator(reply.get()); it.rem > 0;
       xcb_input_input_state_next(&it)) {
    if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
    const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
    return (keys->keys[code / 8] & (1U << (code % 8))) != 0;
  }
  return false;
}

std::optional<bool> xcb_is_xtest_device(Display* display, int device, std::uint32_t marker) {
  if (device < 0 || device > 0xffff) return std::nullopt;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto cookie = xcb_input_xi_get_property(connection, static_cast<xcb_input_device_id_t>(device), 0, marker,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_input_xi_get_property_reply_t, FreeReply> reply(
      xcb_input_xi_get_property_reply(connection, cookie, &error));
  std::free(error);
  if (!reply) return std::nullopt;
  return reply->type != XCB_NONE && reply->num_items > 0;
}

namespace {

// Asks for a grab of `device`'s key presses and releases on `window`
// (asynchronous, no owner events); its answer is read by `granted`.
xcb_input_xi_grab_device_cookie_t ask_key_grab(xcb_connection_t* connection, int device, std::uint32_t window) {
  const std::uint32_t keys = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
  return xcb_input_xi_grab_device(connection, window, XCB_CURRENT_TIME, XCB_NONE,
                                  static_cast<xcb_input_device_id_t>(device), XCB_INPUT_GRAB_MODE_22_ASYNC,
                                  XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &keys);
}

bool granted(xcb_connection_t* connection, xcb_input_xi_grab_device_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_input_xi_grab_device_reply_t, FreeReply> reply(
      xcb_input_xi_grab_device_reply(connection, cookie, &error));
  std::free(error);
  return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

}  // namespace

bool xcb_grab_device_keys(Display* display, int device, std::uint32_t window) {
  if (device < 0 || device > 0xffff) return false;
  xcb_connection_t* connection = XGetXCBConnection(display);
  return granted(connection, ask_key_grab(connection, device, window));
}

std::vector<int> xcb_grab_devices_keys(Display* display, const std::vector<int>& devices, std::uint32_t window,
                                       XKeyboardState& control) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto asked_control = xcb_get_keyboard_control(connection);
  std::vector<std::pair<int, xcb_input_xi_grab_device_cookie_t>> asked;
  asked.reserve(devices.size());
  for (const int device : devices) {
    if (device < 0 || device > 0xffff) continue;
    asked.emplace_back(device, ask_key_grab(connection, device, window));
  }
  xcb_generic_error_t* error = nullptr;
  if (const std::unique_ptr<xcb_get_keyboard_control_reply_t, FreeReply> reply(
          xcb_get_keyboard_control_reply(connection, asked_control, &error));
      reply) {
    control.global_auto_repeat = reply->global_auto_repeat;
    std::copy(std::begin(reply->auto_repeats), std::end(reply->auto_repeats), std::begin(control.auto_repeats));
  } else {
    control.global_auto_repeat = AutoRepeatModeOff;
  }
  std::free(error);
  std::vector<int> grabbed;
  for (const auto& [device, cookie] : asked) {
    if (granted(connection, cookie)) grabbed.push_back(device);
  }
  return grabbed;
}

void xcb_ungrab_device(Display* display, int device) {
  if (device < 0 || device > 0xffff) return;
  xcb_connection_t* connection = XGetXCBConnection(display);
  // Checked, and its refusal dropped unread: unchecked, it would come in
  // among the events, to Xlib's handler.
  xcb_discard_reply(connection,
                    xcb_input_xi_ungrab_device_checked(connection, XCB_CURRENT_TIME,
                                                       static_cast<xcb_input_device_id_t>(device))
                        .sequence);
}

std::uint32_t xcb_ask_key_symbols(Display* display, unsigned code) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto cookie = xcb_get_keyboard_mapping(connection, static_cast<xcb_keycode_t>(code), 1);
  xcb_flush(connection);
  return cookie.sequence;
}

KeySymbols xcb_key_symbols_reply(Display* display, std::uint32_t request) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> reply(
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping_cookie_t{request}, &error));
  std::free(error);
  if (!reply) return {};
  const xcb_keysym_t* first = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int length = std::min<int>(xcb_get_keyboard_mapping_keysyms_length(reply.get()), reply->keysyms_per_keycode);
  KeySymbols symbols(first, first + std::max(length, 0));
  while (!symbols.empty() && symbols.back() == XCB_NO_SYMBOL) symbols.pop_back();
  return symbols;
}

void xcb_forget_reply(Display* display, std::uint32_t request) {
  xcb_discard_reply(XGetXCBConnection(display), request);
}

KeySymbols xcb_key_symbols(Display* display, unsigned code) {
  return xcb_key_symbols_reply(display, xcb_ask_key_symbols(display, code));
}

std::optional<unsigned> xcb_unbound_key_code(Display* display, const std::set<unsigned>& taken) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const unsigned low = setup->min_keycode;
  const unsigned high = setup->max_keycode;
  if (high < low) return std::nullopt;
  const auto mapping = xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(high - low + 1));
  const auto keymap = xcb_query_keymap(connection);
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> symbols(
      xcb_get_keyboard_mapping_reply(connection, mapping, nullptr));
  const std::unique_ptr<xcb_query_keymap_reply_t, FreeReply> down(xcb_query_keymap_reply(connection, keymap, nullptr));
  if (!symbols || !down || symbols->keysyms_per_keycode == 0) return std::nullopt;
  const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(symbols.get());
  const auto per = static_cast<unsigned>(symbols->keysyms_per_keycode);
  const auto length = static_cast<unsigned>(xcb_get_keyboard_mapping_keysyms_length(symbols.get()));
  for (unsigned code = high; code >= low && code > 0; --code) {
    const unsigned first = (code - low) * per;
    if (first + per > length || taken.contains(code) || (down->keys[code / 8] & (1U << (code % 8))) != 0) continue;
    if (std::all_of(all + first, all + first + per, [](xcb_keysym_t sym) { return sym == XCB_NO_SYMBOL; })) return code;
  }
  return std::nullopt;
}

void xcb_bind_key_symbols(Display* display, unsigned code, const KeySymbols& symbols, std::optional<int> also) {
  // A code without symbols is given one NoSymbol.
  const KeySymbols bound = symbols.empty() ? KeySymbols{XCB_NO_SYMBOL} : symbols;
  const auto width = static_cast<std::uint8_t>(std::min<std::size_t>(bound.size(), 255));
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_change_keyboard_mapping(connection, 1, static_cast<xcb_keycode_t>(code), width, bound.data());
  if (also && *also >= 0 && *also <= 255) {
    xcb_input_change_device_key_mapping(connection, static_cast<std::uint8_t>(*also), static_cast<xcb_keycode_t>(code),
                                        width, 1, bound.data());
  }
}

bool xcb_catch_up_key_symbols(Display* display, int device) {
  if (device < 0 || device > 255) return false;
  xcb_connection_t* connection = XGetXCBConnection(display);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const unsigned low = setup->min_keycode;
  const unsigned high = setup->max_keycode;
  if (high < low) return false;
  const auto count = static_cast<std::uint8_t>(high - low + 1);
  const auto core_request = xcb_get_keyboard_mapping(connection, setup->min_keycode, count);
  const auto device_request = xcb_input_get_device_key_mapping(connection, static_cast<std::uint8_t>(device),
                                                               setup->min_keycode, count);
  const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> core(
      xcb_get_keyboard_mapping_reply(connection, core_request, nullptr));
  const std::unique_ptr<xcb_input_get_device_key_mapping_reply_t, FreeReply> own(
      xcb_input_get_device_key_mapping_reply(connection, device_request, nullptr));
  if (!core || !own || core->keysyms_per_keycode == 0 || own->keysyms_per_keycode == 0) return false;
  const xcb_keysym_t* core_all = xcb_get_keyboard_mapping_keysyms(core.get());
  const auto core_per = static_cast<unsigned>(core->keysyms_per_keycode);
  const auto core_length = static_cast<unsigned>(xcb_get_keyboard_mapping_keysyms_length(core.get()));
  const xcb_keysym_t* own_all = xcb_input_get_device_key_mapping_keysyms(own.get());
  const auto own_per = static_cast<unsigned>(own->keysyms_per_keycode);
  const auto own_length = static_cast<unsigned>(xcb_input_get_device_key_mapping_keysyms_length(own.get()));
  const unsigned width = std::max(core_per, own_per);
  const auto symbol = [](const xcb_keysym_t* all, unsigned length, unsigned per, unsigned index, unsigned level) {
    const unsigned at = index * per + level;
    return level < per && at < length ? all[at] : static_cast<xcb_keysym_t>(XCB_NO_SYMBOL);
  };
  for (unsigned index = 0; index < count; ++index) {
    bool same = true;
    for (unsigned level = 0; level < width && same; ++level) {
      same = symbol(core_all, core_length, core_per, index, level) == symbol(own_all, own_length, own_per, index, level);
    }
    if (same) continue;
    KeySymbols symbols(core_per);
    for (unsigned level = 0; level < core_per; ++level) symbols[level] = symbol(core_all, core_length, core_per, index, level);
    xcb_input_change_device_key_mapping(connection, static_cast<std::uint8_t>(device),
                                        static_cast<xcb_keycode_t>(low + index), static_cast<std::uint8_t>(core_per), 1,
                                        symbols.data());
  }
  return true;
}

}  // namespace keyhook::x11

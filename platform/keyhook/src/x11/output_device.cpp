#include "x11/output_device.h"

#include <string>
#include <string_view>
#include <utility>

#include "orvane_utils/log.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput2.h>
// Xlib's extension hooks (XAddExtension, XESetError) and its wire error.
#include <X11/Xlibint.h>

namespace keyhook::x11 {
namespace {

constexpr std::string_view kTarget = "keyhook::x11";

// The code of the last error the server answered on this thread. The
// simulator's connection is used by one thread at a time under its lock,
// and an error reaches the hook on the thread that waits for the reply.
thread_local int t_last_error = 0;

int keep_error(Display* /*display*/, xError* error, XExtCodes* /*codes*/, int* result) {
  t_last_error = error->errorCode;
  *result = 0;
  return True;  // handled: the process-wide handler, which ends the program, never sees it
}

// Whether the server refused a request made since the last call, once
// every one is answered.
bool refused(Display* display) {
  XSync(display, False);
  return std::exchange(t_last_error, 0) != 0;
}

// The devices one master brings, as the server names them.
struct Found {
  int master = 0;
  int master_pointer = 0;
  int slave = 0;
  int user_keyboard = 0;
};

Found find(Display* display) {
  Found found;
  const std::string keyboard_name = std::string(kOutputMasterName) + " keyboard";
  const std::string slave_name = std::string(kOutputMasterName) + " XTEST keyboard";
  int client_pointer = 0;
  XIGetClientPointer(display, None, &client_pointer);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use == XIMasterKeyboard && keyboard_name == device.name) {
      found.master = device.deviceid;
      found.master_pointer = device.attachment;
    }
    // Every client's core input is the client pointer's and its keyboard's;
    // a person's keyboards are attached there.
    if (device.use == XIMasterPointer && device.deviceid == client_pointer) found.user_keyboard = device.attachment;
  }
  for (int i = 0; i < count && found.master != 0; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use == XISlaveKeyboard && device.attachment == found.master && slave_name == device.name) {
      found.slave = device.deviceid;
    }
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return found;
}

// The innermost window under the user's pointer, where keys go while the
// user's focus follows the pointer.
Window under_user_pointer(Display* display) {
  Window at = XDefaultRootWindow(display);
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, at, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == None) break;
    at = child;
  }
  return at;
}

}  // namespace

bool OutputDevice::keep_errors(Display* display) {
  // Every extension's error hook of a connection is asked about each of
  // its errors; one of our own keeps them all.
  XExtCodes* codes = XAddExtension(display);
  if (codes == nullptr) return false;
  XESetError(display, codes->extension, keep_error);
  return true;
}

std::optional<OutputDevice> OutputDevice::open(Display* display) {
  OutputDevice device;
  device.display_ = display;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &device.xi_opcode_, &first_event, &first_error)) {
    return std::nullopt;
  }
  // Masters of one's own and their focus came with 2.2's hierarchy.
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 2)) {
    orvane_utils::log::info(kTarget, "[Keyhook] XInput {}.{}: typing on the shared keyboard", major, minor);
    return std::nullopt;
  }
  (void)refused(display);
  Found found = find(display);
  if (found.master == 0) {
    std::string name(kOutputMasterName);
    XIAddMasterInfo add{.type = XIAddMaster, .name = name.data(), .send_core = True, .enable = True};
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    // A server out of devices refuses it; then nothing of it is made.
    const bool made = !refused(display);
    found = made ? find(display) : Found{};
  }
  if (found.master == 0 || found.slave == 0 || found.user_keyboard == 0) {
    orvane_utils::log::warn(kTarget, "[Keyhook] the display made no keyboard of the program's own: typing on the "
                                     "shared keyboard, where other programs' keys can meet the program's modifiers");
    return std::nullopt;
  }
  device.device_ = XOpenDevice(display, static_cast<XID>(found.slave));
  if (device.device_ == nullptr) return std::nullopt;
  device.master_ = found.master;
  device.master_pointer_ = found.master_pointer;
  device.slave_ = found.slave;
  device.user_keyboard_ = found.user_keyboard;

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_HierarchyChanged);
  XIEventMask mask{.deviceid = XIAllDevices, .mask_len = sizeof bits, .mask = bits};
  XISelectEvents(display, XDefaultRootWindow(display), &mask, 1);

  // The master's pointer is a second arrow on the screen that nobody
  // moves, drawn as nothing over the desktop. It stays where the server
  // put it: a move would reach every listener as the user's.
  const Window root = XDefaultRootWindow(display);
  const char empty[1] = {0};
  const Pixmap blank = XCreateBitmapFromData(display, root, empty, 1, 1);
  XColor black{};
  const Cursor invisible = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
  XIDefineCursor(display, device.master_pointer_, root, invisible);
  XFreeCursor(display, invisible);
  XFreePixmap(display, blank);

  device.copy_keymap();
  if (refused(display)) {
    // Half made is no keyboard to type on; what there is of it goes.
    device.remove();
    return std::nullopt;
  }
  return device;
}

void OutputDevice::remove_left_behind(Display* display) {
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) return;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 2)) return;
  const Found found = find(display);
  if (found.master == 0) return;
  XIRemoveMasterInfo gone{.type = XIRemoveMaster, .deviceid = found.master, .return_mode = XIFloating};
  XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&gone), 1);
  // Another instance may have taken it away first.
  (void)refused(display);
  orvane_utils::log::info(kTarget, "[Keyhook] removed the keyboard a program that did not stop left behind");
}

OutputDevice::OutputDevice(OutputDevice&& other) noexcept
    : display_(other.display_),
      xi_opcode_(other.xi_opcode_),
      master_(other.master_),
      master_pointer_(other.master_pointer_),
      slave_(other.slave_),
      user_keyboard_(other.user_keyboard_),
      device_(std::exchange(other.device_, nullptr)),
      gone_(other.gone_) {}

OutputDevice::~OutputDevice() {
  if (device_ == nullptr) return;
  // Closing a device the server no longer has is an X error; only the
  // library's record of it is left to free.
  if (gone_) {
    XFree(device_);
  } else {
    XCloseDevice(display_, device_);
  }
}

// The keys the program posts by position must type what they type on the
// user's keyboard, whose layout the user may have changed since the server
// made this one with its default.
void OutputDevice::copy_keymap() {
  XkbDescPtr desc = XkbGetMap(display_, XkbAllMapComponentsMask, XkbUseCoreKbd);
  if (desc == nullptr) return;
  desc->device_spec = static_cast<unsigned short>(slave_);
  XkbSetMap(display_, XkbAllMapComponentsMask, desc);
  XkbFreeKeyboard(desc, 0, True);
}

bool OutputDevice::hierarchy_changed() {
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.xcookie.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
        event.xcookie.evtype == XI_HierarchyChanged) {
      changed = true;
    }
  }
  return changed;
}

bool OutputDevice::still_there() {
  const Found found = find(display_);
  gone_ = found.master != master_ || found.slave != slave_;
  return !gone_;
}

// The master's focus goes where the user's is, as each key goes out: the
// user may have moved on since the last output.
void OutputDevice::follow_focus() {
  Window user = None;
  XIGetFocus(display_, user_keyboard_, &user);
  const Window target = user == PointerRoot ? under_user_pointer(display_) : user;
  Window ours = None;
  XIGetFocus(display_, master_, &ours);
  if (ours == target) return;
  XISetFocus(display_, master_, target, CurrentTime);
  // The window may have gone since the user's focus was asked; the key
  // then goes where the last one went, as it would for the user's.
  (void)refused(display_);
}

bool OutputDevice::post_key(unsigned code, bool press) {
  if (hierarchy_changed() && !still_there()) return false;
  follow_focus();
  XTestFakeDeviceKeyEvent(display_, device_, code, press ? True : False, nullptr, 0, CurrentTime);
  return true;
}

void OutputDevice::remove() {
  if (device_ != nullptr) {
    if (hierarchy_changed() && !still_there()) {
      XFree(device_);
    } else {
      XCloseDevice(display_, device_);
    }
    device_ = nullptr;
  }
  if (gone_ || !still_there()) return;
  XIRemoveMasterInfo gone{.type = XIRemoveMaster, .deviceid = master_, .return_mode = XIFloating};
  XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&gone), 1);
  // Another instance may have taken it away since it was looked for.
  (void)refused(display_);
  gone_ = true;
}

}  // namespace keyhook::x11

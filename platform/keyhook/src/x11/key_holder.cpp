#include "x11/key_holder.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "orvane_utils/log.h"
#include "x11/display.h"
#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace keyhook::x11 {
namespace {

constexpr std::string_view kTarget = "keyhook::x11";

struct DeviceCloser {
  Display* display = nullptr;
  void operator()(XDevice* device) const noexcept { XCloseDevice(display, device); }
};
using DevicePtr = std::unique_ptr<XDevice, DeviceCloser>;

// One key the user pressed or released while held.
struct KeptKey {
  int device = 0;
  unsigned code = 0;
  bool press = false;
};

// A keyboard of its own, not a master. A keyboard another program grabs is
// floating meanwhile, and must be asked for too, to learn it is taken.
bool is_keyboard(const XIDeviceInfo& device) {
  if (device.use == XISlaveKeyboard) return true;
  if (device.use != XIFloatingSlave) return false;
  for (int i = 0; i < device.num_classes; ++i) {
    if (device.classes[i]->type == XIKeyClass) return true;
  }
  return false;
}

}  // namespace

struct KeyHolder::State {
  bool connect();  // holds mutex
  std::vector<int> user_keyboards();
  bool is_xtest(int device);
  // False when there are keyboards and every one refused the grab; holds
  // mutex.
  bool grab();
  void release();             // takes mutex
  void give_back_releases();  // takes mutex
  // Moves the keys the grab caught so far into `kept`.
  void collect();
  void ungrab();
  void post_again();

  std::mutex mutex;
  std::string display_name;
  DisplayPtr display;
  int xi_opcode = -1;
  Atom xtest_property = 0;
  int holds = 0;
  std::vector<int> grabbed;
  std::deque<KeptKey> kept;
  std::map<int, DevicePtr> opened;  // the keyboards keys are posted again on
};

namespace {

class X11KeyHold final : public KeyHold {
 public:
  explicit X11KeyHold(std::shared_ptr<KeyHolder::State> state) : state_(std::move(state)) {}
  ~X11KeyHold() override { release(); }
  X11KeyHold(const X11KeyHold&) = delete;
  X11KeyHold& operator=(const X11KeyHold&) = delete;

  void release() override {
    if (!released_.exchange(true)) state_->release();
  }
  void give_back_releases() override {
    if (!released_.load()) state_->give_back_releases();
  }

 private:
  std::shared_ptr<KeyHolder::State> state_;
  std::atomic<bool> released_{false};
};

}  // namespace

bool KeyHolder::State::connect() {
  if (display) return true;
  DisplayPtr fresh = open_display(display_name);
  if (!fresh) return false;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(fresh.get(), "XInputExtension", &xi_opcode, &first_event, &first_error)) {
    return false;
  }
  int major = 2;
  int minor = 0;
  if (XIQueryVersion(fresh.get(), &major, &minor) != Success) return false;
  int xtest_event = 0;
  int xtest_error = 0;
  if (!XTestQueryExtension(fresh.get(), &xtest_event, &xtest_error, &major, &minor)) return false;
  xtest_property = XInternAtom(fresh.get(), "XTEST Device", False);
  display = std::move(fresh);
  return true;
}

// The server marks its XTEST devices with a property; other programs'
// synthetic input comes through them too, and is not the user's typing.
bool KeyHolder::State::is_xtest(int device) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Status status = XIGetProperty(display.get(), device, xtest_property, 0, 1, False,
                                      AnyPropertyType, &type, &format, &items, &after, &data);
  const bool marked = status == Success && type != 0 && items > 0;
  if (data != nullptr) XFree(data);
  return marked;
}

std::vector<int> KeyHolder::State::user_keyboards() {
  std::vector<int> keyboards;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display.get(), XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (!device.enabled || !is_keyboard(device) || is_xtest(device.deviceid)) continue;
    keyboards.push_back(device.deviceid);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return keyboards;
}

bool KeyHolder::State::grab() {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  const Window root = XDefaultRootWindow(display.get());
  const std::vector<int> keyboards = user_keyboards();
  for (const int device : keyboards) {
    XIEventMask mask{.deviceid = device, .mask_len = sizeof bits, .mask = bits};
    const Status status = XIGrabDevice(display.get(), device, root, CurrentTime, 0L,
                                       XIGrabModeAsync, XIGrabModeAsync, False, &mask);
    if (status == GrabSuccess) grabbed.push_back(device);
  }
  return keyboards.empty() || !grabbed.empty();
}

void KeyHolder::State::collect() {
  while (XPending(display.get()) > 0) {
    XEvent event;
    XNextEvent(display.get(), &event);
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xi_opcode) continue;
    if (!XGetEventData(display.get(), &cookie)) continue;
    if (cookie.evtype == XI_KeyPress || cookie.evtype == XI_KeyRelease) {
      const auto* key = static_cast<const XIDeviceEvent*>(cookie.data);
      kept.push_back(KeptKey{.device = key->sourceid,
                             .code = static_cast<unsigned>(key->detail),
                             .press = cookie.evtype == XI_KeyPress});
    }
    XFreeEventData(display.get(), &cookie);
  }
}

void KeyHolder::State::ungrab() {
  for (const int device : grabbed) XIUngrabDevice(display.get(), device, CurrentTime);
  grabbed.clear();
  // Every key the grab caught is on this connection once the ungrab is done.
  XSync(display.get(), False);
  collect();
}

void KeyHolder::State::give_back_releases() {
  std::lock_guard lock(mutex);
  if (!display || holds == 0) return;
  collect();
  bool posted = false;
  // A release first in line belongs to a key pressed before the hold: the
  // presses kept are all behind it. Its keyboard is still grabbed, so it
  // goes out through the XTEST keyboard, which lets the key up all the same.
  while (!kept.empty() && !kept.front().press) {
    XTestFakeKeyEvent(display.get(), kept.front().code, False, CurrentTime);
    kept.pop_front();
    posted = true;
  }
  if (posted) XSync(display.get(), False);
}

void KeyHolder::State::post_again() {
  for (const KeptKey& key : kept) {
    auto it = opened.find(key.device);
    if (it == opened.end()) {
      XDevice* device = XOpenDevice(display.get(), static_cast<XID>(key.device));
      if (device == nullptr) {
        orvane_utils::log::warn(kTarget, "[Keyhook] a held key's keyboard is gone: key dropped");
        continue;
      }
      it = opened.emplace(key.device, DevicePtr(device, DeviceCloser{display.get()})).first;
    }
    XTestFakeDeviceKeyEvent(display.get(), it->second.get(), key.code, key.press ? True : False,
                            nullptr, 0, CurrentTime);
  }
  kept.clear();
  XSync(display.get(), False);
}

void KeyHolder::State::release() {
  std::lock_guard lock(mutex);
  if (--holds > 0) return;
  if (!display) return;
  ungrab();
  post_again();
}

KeyHolder::KeyHolder(std::string display_name) : state_(std::make_shared<State>()) {
  state_->display_name = std::move(display_name);
}

KeyHolder::~KeyHolder() = default;

std::expected<std::unique_ptr<KeyHold>, HoldError> KeyHolder::hold() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.holds == 0) {
    if (!s.connect()) {
      orvane_utils::log::warn(kTarget, "[Keyhook] cannot hold keys: display {} offers no XInput 2",
                              display_label(s.display_name));
      return std::unexpected(HoldError{HoldError::Kind::Unavailable});
    }
    if (!s.grab()) return std::unexpected(HoldError{HoldError::Kind::KeyboardTaken});
  }
  ++s.holds;
  return std::make_unique<X11KeyHold>(state_);
}

}  // namespace keyhook::x11

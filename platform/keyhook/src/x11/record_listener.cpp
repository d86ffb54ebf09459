#include "x11/record_listener.h"

#include <poll.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "delivery.h"
#include "orvane_utils/log.h"
#include "x11/display.h"
#include "x11/xkb_keymap.h"
#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XIproto.h>
#include <X11/extensions/XKBproto.h>

namespace keyhook::x11 {
namespace {

constexpr std::string_view kListenerTarget = "keyhook::x11";

// How long a stopped recording may go without sending anything, the end of
// its data included, before the session closes it without.
constexpr std::chrono::milliseconds kEndOfDataWait{2000};
// Reads in a row that poll announced and that brought nothing: the
// connection is stuck.
constexpr int kFruitlessReadLimit = 100;

struct RangeFree {
  void operator()(XRecordRange* range) const noexcept { XFree(range); }
};
using RangePtr = std::unique_ptr<XRecordRange, RangeFree>;

HookListenError error_of(HookListenError::Kind kind, std::uint32_t code = 0) {
  return HookListenError{kind, code};
}

// The input that one fake-input request of the program's simulator asked
// for, while the recording has not yet shown what it caused.
struct PendingOwnInput {
  std::uint8_t type = 0;
  std::uint8_t detail = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// A button press or release as the hook reports it. The wheel is buttons
// 4 to 7: a step is one press, and its release says nothing more.
std::optional<HookEventKind> button_kind(bool press, std::uint8_t detail) {
  if (detail >= 4 && detail <= 7) {
    constexpr Wheel kSteps[] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    if (!press) return std::nullopt;
    return kSteps[detail - 4];
  }
  HookButton button = HookButton::unknown(detail);
  if (detail == 1) button = Button::Left;
  if (detail == 2) button = Button::Middle;
  if (detail == 3) button = Button::Right;
  if (press) return ButtonPress{button};
  return ButtonRelease{button};
}

class Session {
 public:
  explicit Session(const HookCallback& callback) : callback_(callback) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::expected<void, HookListenError> set_up(const RecordConfig& config);
  std::expected<void, HookListenError> run(int stop_fd);

 private:
  static void intercept(XPointer closure, XRecordInterceptData* data);
  void on_request(const XRecordInterceptData& data);
  void on_device_event(const XRecordInterceptData& data);
  bool is_own(const xEvent& event);
  void on_key_mapping_change(const XRecordInterceptData& data);
  void on_device_key_press(const XRecordInterceptData& data);
  void follow_keyboard_changes();
  // Reads what the data connection has: the recording's replies, handed to
  // `intercept`, and any event, dropped.
  void read_recording();

  const HookCallback& callback_;
  DisplayPtr control_;
  DisplayPtr data_;
  XRecordContext context_ = 0;
  std::optional<XkbKeymap> keymap_;
  int xkb_event_base_ = -1;
  int xtest_opcode_ = -1;
  int input_event_base_ = -1;  // XInput's first event; -1: no XInput
  int xkb_opcode_ = -1;        // recorded only while bound codes are followed
  std::optional<PendingOwnInput> pending_own_;
  std::function<void(unsigned long)> on_marker_;
  std::function<void(unsigned long)> on_own_marker_;
  std::function<void()> on_live_;
  std::function<void(int, unsigned, Time, const KeySymbols&)> on_bound_key_press_;
  // The codes clients have bound since the recording began, with what each
  // has now. A map set through XKB is not read here: then nothing is known.
  std::map<unsigned, KeySymbols> bound_codes_;
  bool enabled_ = false;
  bool disabling_ = false;  // the end of the recording was asked for
  bool ended_ = false;
  bool closing_ = false;
  std::uint64_t taken_ = 0;  // replies and events read from the data connection
};

Session::~Session() {
  // A recording still running (its stop found no end, or its connection
  // stuck) is ended and freed through the control connection; closing the
  // data connection then reads the rest of it, up to its end, and hands
  // none of it on.
  closing_ = true;
  if (context_ != 0) {
    if (enabled_ && !ended_ && !disabling_) XRecordDisableContext(control_.get(), context_);
    XRecordFreeContext(control_.get(), context_);
    XSync(control_.get(), False);
  }
  data_.reset();
}

std::expected<void, HookListenError> Session::set_up(const RecordConfig& config) {
  using Kind = HookListenError::Kind;
  control_ = open_display(config.display);
  data_ = open_display(config.display);
  if (!control_ || !data_) return std::unexpected(error_of(Kind::MissingDisplayError));
  Display* control = control_.get();

  int major = 0;
  int minor = 0;
  if (!has_extension(control, "RECORD") || !XRecordQueryVersion(control, &major, &minor)) {
    return std::unexpected(error_of(Kind::XRecordExtensionError));
  }
  keymap_ = XkbKeymap::load(control);
  int xkb_opcode = 0;
  int xkb_error_base = 0;
  int xkb_major = XkbMajorVersion;
  int xkb_minor = XkbMinorVersion;
  if (!keymap_ || !XkbQueryExtension(control, &xkb_opcode, &xkb_event_base_, &xkb_error_base,
                                     &xkb_major, &xkb_minor)) {
    return std::unexpected(error_of(Kind::KeyboardError));
  }
  // The simulator posts its keys as XInput device events on the core
  // keyboard, which the recording shows as core ones; XInput's own events
  // show which keyboard pressed a key.
  int input_opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(control, "XInputExtension", &input_opcode, &input_event_base_, &first_error)) {
    input_event_base_ = -1;
  }
  // A new layout changes the text keys type; the control connection hears
  // of it and the keyboard description is read again.
  constexpr unsigned kKeyboardChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(control, XkbUseCoreKbd, kKeyboardChanges, kKeyboardChanges);

  RangePtr devices(XRecordAllocRange());
  if (!devices) return std::unexpected(error_of(Kind::RecordContextError));
  devices->device_events.first = kXKeyPress;
  devices->device_events.last = config.keyboard_only ? kXKeyRelease : MotionNotify;
  std::vector<XRecordRange*> ranges{devices.get()};
  // Other programs type a character the keymap lacks by binding it to a
  // spare code for one key (see `RecordConfig::on_bound_key_press`). Every
  // client's bindings are recorded, which the server carries out in the
  // same order as the keys it records, and so are the key presses as
  // XInput shows them, each keyboard's own (and its master's): those are
  // recorded even while the key holder has that keyboard grabbed, when its
  // master sees nothing. A map set through XKB (a layout loaded, a key's
  // symbols set) ends what is known of them.
  RangePtr bindings;
  RangePtr own_bindings;
  RangePtr xkb_maps;
  RangePtr xkb_loads;
  if (config.on_bound_key_press && input_event_base_ >= 0) {
    bindings.reset(XRecordAllocRange());
    xkb_maps.reset(XRecordAllocRange());
    xkb_loads.reset(XRecordAllocRange());
    if (!bindings || !xkb_maps || !xkb_loads) return std::unexpected(error_of(Kind::RecordContextError));
    bindings->core_requests.first = X_ChangeKeyboardMapping;
    bindings->core_requests.last = X_ChangeKeyboardMapping;
    const auto device_key_press = static_cast<unsigned char>(input_event_base_ + XI_DeviceKeyPress);
    bindings->device_events.first = device_key_press;
    bindings->device_events.last = device_key_press;
    xkb_maps->ext_requests.ext_major.first = static_cast<unsigned char>(xkb_opcode);
    xkb_maps->ext_requests.ext_major.last = static_cast<unsigned char>(xkb_opcode);
    xkb_maps->ext_requests.ext_minor.first = X_kbSetMap;
    xkb_maps->ext_requests.ext_minor.last = X_kbSetMap;
    xkb_loads->ext_requests.ext_major = xkb_maps->ext_requests.ext_major;
    xkb_loads->ext_requests.ext_minor.first = X_kbGetKbdByName;
    xkb_loads->ext_requests.ext_minor.last = X_kbGetKbdByName;
    ranges.insert(ranges.end(), {bindings.get(), xkb_maps.get(), xkb_loads.get()});
    // The program's own connections are registered again below with their
    // own requests, which replaces what they had here: the holder binds
    // codes too.
    own_bindings.reset(XRecordAllocRange());
    if (!own_bindings) return std::unexpected(error_of(Kind::RecordContextError));
    own_bindings->core_requests = bindings->core_requests;
    xkb_opcode_ = xkb_opcode;
    on_bound_key_press_ = config.on_bound_key_press;
  }
  XRecordClientSpec every_client = XRecordAllClients;
  // The holder's no-op requests are told apart by their sequence numbers.
  context_ = XRecordCreateContext(control, XRecordFromClientSequence, &every_client, 1, ranges.data(),
                                  static_cast<int>(ranges.size()));
  if (context_ == 0) return std::unexpected(error_of(Kind::RecordContextError));

  // The program's own input is told apart by recording, besides the
  // devices, the fake-input requests of its simulator's connection: the
  // server carries out such a request completely, events and all, before
  // anything else, so the device event that follows it in the recording is
  // the one it caused. The no-op request the simulator sends after each one
  // closes that window when the request caused no event.
  if (config.own_client &&
      XQueryExtension(control, "XTEST", &xtest_opcode_, &first_event, &first_error)) {
    RangePtr requests(XRecordAllocRange());
    if (!requests) return std::unexpected(error_of(Kind::RecordContextError));
    requests->ext_requests.ext_major.first = static_cast<unsigned char>(xtest_opcode_);
    requests->ext_requests.ext_major.last = static_cast<unsigned char>(xtest_opcode_);
    requests->ext_requests.ext_minor.first = X_XTestFakeInput;
    requests->ext_requests.ext_minor.last = X_XTestGrabControl;
    XRecordClientSpec own = *config.own_client;
    XRecordRange* own_ranges[] = {requests.get(), own_bindings.get()};
    if (!XRecordRegisterClients(control, context_, 0, &own, 1, own_ranges, own_bindings ? 2 : 1)) {
      return std::unexpected(error_of(Kind::RecordContextError));
    }
    on_own_marker_ = config.on_own_marker;
  } else {
    xtest_opcode_ = -1;
    orvane_utils::log::warn(kListenerTarget,
                            "[Keyhook] the simulator is not connected: the program's own input "
                            "will not be recognised");
  }
  if (config.holder_client) {
    RangePtr requests(XRecordAllocRange());
    if (!requests) return std::unexpected(error_of(Kind::RecordContextError));
    requests->core_requests.first = X_NoOperation;
    requests->core_requests.last = X_NoOperation;
    XRecordClientSpec holder = *config.holder_client;
    XRecordRange* holder_ranges[] = {requests.get(), own_bindings.get()};
    if (!XRecordRegisterClients(control, context_, 0, &holder, 1, holder_ranges, own_bindings ? 2 : 1)) {
      return std::unexpected(error_of(Kind::RecordContextError));
    }
    on_marker_ = config.on_marker;
  }
  on_live_ = config.on_live;
  XSync(control, False);
  return {};
}

std::expected<void, HookListenError> Session::run(int stop_fd) {
  using Clock = std::chrono::steady_clock;
  if (!XRecordEnableContextAsync(data_.get(), context_, &Session::intercept,
                                 reinterpret_cast<XPointer>(this))) {
    return std::unexpected(error_of(HookListenError::Kind::RecordContextEnablingError));
  }
  enabled_ = true;
  std::optional<Clock::time_point> stop_deadline;  // set once the recording is being ended
  bool data_readable = false;
  int fruitless_reads = 0;
  int failure = 0;
  while (true) {
    // Data already read into a connection's buffer wakes no poll, so both
    // connections are emptied before every wait; keyboard changes first, as
    // they came before the keys that arrive with them.
    follow_keyboard_changes();
    const std::uint64_t before = taken_;
    read_recording();
    if (ended_) break;

    // A connection that poll finds readable and that still yields nothing
    // would make this loop spin without ever handing on a key.
    fruitless_reads = data_readable && taken_ == before ? fruitless_reads + 1 : 0;
    if (fruitless_reads >= kFruitlessReadLimit) {
      orvane_utils::log::error(kListenerTarget,
                               "[Keyhook] the recording's connection is readable but yields "
                               "nothing: ending the recording");
      failure = EIO;
      break;
    }
    int timeout_ms = -1;
    // What was recorded before the stop still comes first; the wait is for
    // a recording that has stopped flowing.
    if (stop_deadline && taken_ != before) stop_deadline = Clock::now() + kEndOfDataWait;
    if (stop_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*stop_deadline - Clock::now());
      if (left.count() <= 0) {
        orvane_utils::log::warn(kListenerTarget,
                                "[Keyhook] the stopped recording sent nothing for {} ms: "
                                "closing it",
                                kEndOfDataWait.count());
        break;
      }
      timeout_ms = static_cast<int>(left.count());
    }

    pollfd fds[3] = {{XConnectionNumber(data_.get()), POLLIN, 0},
                     {XConnectionNumber(control_.get()), POLLIN, 0},
                     {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, stop_deadline ? 2 : 3, timeout_ms);
    data_readable = ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Nothing can be waited for any more: end the recording as a stop
      // would, rather than spin, and report why it ended.
      failure = errno;
      orvane_utils::log::error(kListenerTarget, "[Keyhook] poll failed: {}", std::strerror(failure));
      // Freeing the context and closing the connections end it too.
      if (stop_deadline) break;
    }
    if (!stop_deadline && (ready < 0 || (fds[2].revents & POLLIN) != 0)) {
      // The data connection is blocked in the recording; only the control
      // connection can end it. The server then sends the end of the data,
      // after whatever was recorded before; should that not come, the
      // session closes the recording itself.
      XRecordDisableContext(control_.get(), context_);
      XFlush(control_.get());
      disabling_ = true;
      stop_deadline = Clock::now() + kEndOfDataWait;
    }
  }
  if (failure != 0) {
    return std::unexpected(
        error_of(HookListenError::Kind::KeyHookError, static_cast<std::uint32_t>(failure)));
  }
  return {};
}

void Session::read_recording() {
  Display* data = data_.get();
  // This connection selects no events, yet one can come: the server tells
  // a connection that opens while the keyboard changes (before Xlib has
  // announced itself to the keyboard extension) of the new mapping with
  // core events. Xlib reads the socket for the recording's replies only
  // while its event queue is empty, so an event left there would stop the
  // recording for good. The control connection follows keyboard changes.
  while (XEventsQueued(data, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(data, &event);
    ++taken_;
  }
  XRecordProcessReplies(data);
}

void Session::intercept(XPointer closure, XRecordInterceptData* data) {
  auto* self = reinterpret_cast<Session*>(closure);
  ++self->taken_;
  // Closing a recording that did not end reads what is left of it; that
  // goes nowhere.
  const int category = self->closing_ ? XRecordEndOfData : data->category;
  switch (category) {
    case XRecordFromServer:
      self->on_device_event(*data);
      break;
    case XRecordFromClient:
      self->on_request(*data);
      break;
    case XRecordStartOfData:
      // The server answers the enabling request once the recording is in
      // place; until then, a key pressed goes unrecorded.
      if (self->on_live_) self->on_live_();
      break;
    case XRecordEndOfData:
      self->ended_ = true;
      break;
    default:
      break;  // clients that come and go
  }
  XRecordFreeData(data);
}

void Session::on_request(const XRecordInterceptData& data) {
  const std::size_t size = std::size_t{data.data_len} * 4;
  if (size >= 1 && data.data[0] == X_NoOperation) {
    if (on_marker_) on_marker_(data.client_seq);
    return;
  }
  if (size >= 1 && data.data[0] == X_ChangeKeyboardMapping) {
    on_key_mapping_change(data);
    return;
  }
  if (xkb_opcode_ >= 0 && size >= 2 && data.data[0] == xkb_opcode_) {
    // A map set, or a keyboard description loaded (not only read).
    xkbGetKbdByNameReq load{};
    if (data.data[1] == X_kbGetKbdByName && size >= sz_xkbGetKbdByNameReq) std::memcpy(&load, data.data, sizeof load);
    if (data.data[1] == X_kbSetMap || load.load) bound_codes_.clear();
    return;
  }
  if (xtest_opcode_ < 0 || size < 2 || data.data[0] != xtest_opcode_) return;
  if (data.data[1] == X_XTestFakeInput && size >= sz_xXTestFakeInputReq) {
    xXTestFakeInputReq request;
    std::memcpy(&request, data.data, sizeof request);
    std::uint8_t type = request.type;
    // XInput's DeviceKeyPress and DeviceKeyRelease, one and two after its
    // first event.
    if (input_event_base_ >= 0 && type == input_event_base_ + 1) type = kXKeyPress;
    if (input_event_base_ >= 0 && type == input_event_base_ + 2) type = kXKeyRelease;
    pending_own_ = PendingOwnInput{type, request.detail, request.rootX, request.rootY};
  } else if (data.data[1] == X_XTestGrabControl) {
    pending_own_.reset();
    if (on_own_marker_) on_own_marker_(data.client_seq);
  }
}

void Session::on_key_mapping_change(const XRecordInterceptData& data) {
  const std::size_t size = std::size_t{data.data_len} * 4;
  if (!on_bound_key_press_ || size < sz_xChangeKeyboardMappingReq) return;
  xChangeKeyboardMappingReq request;
  std::memcpy(&request, data.data, sizeof request);
  const std::size_t per_code = request.keySymsPerKeyCode;
  const std::size_t codes = request.keyCodes;
  if (size < sz_xChangeKeyboardMappingReq + codes * per_code * 4) return;
  const unsigned char* symbols = data.data + sz_xChangeKeyboardMappingReq;
  for (std::size_t i = 0; i < codes; ++i) {
    KeySymbols bound(per_code);
    std::memcpy(bound.data(), symbols + i * per_code * 4, per_code * 4);
    // A client of the other byte order sends its symbols so.
    if (data.client_swapped) {
      for (std::uint32_t& symbol : bound) symbol = std::byteswap(symbol);
    }
    while (!bound.empty() && bound.back() == NoSymbol) bound.pop_back();
    bound_codes_[request.firstKeyCode + static_cast<unsigned>(i)] = std::move(bound);
  }
}

void Session::on_device_key_press(const XRecordInterceptData& data) {
  deviceKeyButtonPointer press;
  std::memcpy(&press, data.data, sizeof press);
  const auto bound = bound_codes_.find(press.detail);
  if (bound == bound_codes_.end() || !on_bound_key_press_) return;
  on_bound_key_press_(press.deviceid & DEVICE_BITS, press.detail, press.time, bound->second);
}

bool Session::is_own(const xEvent& event) {
  if (!pending_own_) return false;
  const PendingOwnInput pending = *pending_own_;
  // Only the first device event after the request can be its own.
  pending_own_.reset();
  const std::uint8_t type = event.u.u.type & 0x7f;
  if (type != pending.type) return false;
  if (type == MotionNotify) {
    return event.u.keyButtonPointer.rootX == pending.x &&
           event.u.keyButtonPointer.rootY == pending.y;
  }
  return event.u.u.detail == pending.detail;
}

void Session::on_device_event(const XRecordInterceptData& data) {
  if (std::size_t{data.data_len} * 4 < sizeof(xEvent)) return;
  xEvent event;
  std::memcpy(&event, data.data, sizeof event);
  // A keyboard's own events are recorded only to follow the presses of
  // bound codes; the master's core event of a press comes beside them.
  if (input_event_base_ >= 0 && (event.u.u.type & 0x7f) == input_event_base_ + XI_DeviceKeyPress) {
    on_device_key_press(data);
    return;
  }
  const bool own = is_own(event);
  const std::uint8_t type = event.u.u.type & 0x7f;
  const std::uint8_t detail = event.u.u.detail;
  const unsigned state = event.u.keyButtonPointer.state;

  HookEvent out{.time = std::chrono::system_clock::now(),
                .platform_time = static_cast<std::uint32_t>(event.u.keyButtonPointer.time),
                .platform_code = detail,
                .own = own};
  switch (type) {
    case kXKeyPress: {
      out.kind = KeyPress{keymap_->key_for(detail)};
      out.platform_state = static_cast<std::uint16_t>(state);
      // The description read again after a binding changed may be ahead
      // of the recording already: a code bound for one key is read from
      // its binding then, as the recording shows it.
      const auto bound = bound_codes_.find(detail);
      out.name = bound != bound_codes_.end() ? keymap_->text_for(detail, state, bound->second)
                                             : keymap_->text_for(detail, state);
      break;
    }
    case kXKeyRelease:
      out.kind = KeyRelease{keymap_->key_for(detail)};
      out.platform_state = static_cast<std::uint16_t>(state);
      break;
    case kXButtonPress:
    case kXButtonRelease: {
      auto kind = button_kind(type == kXButtonPress, detail);
      if (!kind) return;
      out.kind = *kind;
      break;
    }
    case MotionNotify:
      // Moves while a button is held are drags; like the other desktops'
      // hooks, this one reports moves of a free pointer only.
      if ((state & (Button1Mask | Button2Mask | Button3Mask)) != 0) return;
      out.kind = MouseMove{static_cast<double>(event.u.keyButtonPointer.rootX),
                           static_cast<double>(event.u.keyButtonPointer.rootY)};
      out.platform_code = 0;
      break;
    default:
      return;
  }
  // Runs inside Xlib's reply handling: `deliver` lets nothing unwind.
  deliver(callback_, out);
}

void Session::follow_keyboard_changes() {
  Display* control = control_.get();
  // Reading the new description takes a round trip during which further
  // changes may arrive; a few rounds settle any burst.
  for (int round = 0; round < 4; ++round) {
    bool changed = false;
    while (XPending(control) > 0) {
      XEvent event;
      XNextEvent(control, &event);
      changed = tells_keyboard_change(event, xkb_event_base_) || changed;
    }
    if (!changed) return;
    if (auto fresh = XkbKeymap::load(control)) {
      keymap_ = std::move(fresh);
      orvane_utils::log::debug(kListenerTarget, "[Keyhook] keyboard description read again");
    }
  }
}

}  // namespace

std::expected<void, HookListenError> record_input(const RecordConfig& config,
                                                  const HookCallback& callback) {
  Session session(callback);
  if (auto set_up = session.set_up(config); !set_up) return set_up;
  return session.run(config.stop_fd);
}

}  // namespace keyhook::x11

#include "x11/x11_hook.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "x11/display.h"
#include "x11/record_listener.h"
#include "x11/xlib.h"

namespace keyhook::x11 {
namespace {

constexpr std::string_view kHookTarget = "keyhook::x11";

// How long a deletion holds the server for the listener to reach its
// marker before it lets the server go and tries again: the listener hands
// the keys before it to the holder at once, unless it is waiting for the
// server itself (reading a new keyboard description), which the grab
// stops until it ends.
constexpr std::chrono::milliseconds kEraseGrabLimit{10};
// How long it then waits for the listener outside the grab, and, the last
// time round, under it.
constexpr std::chrono::milliseconds kEraseMarkerLimit{100};

// Whether this thread is inside the listener's callback: a hold taken
// there begins at the event being handled.
thread_local bool t_in_callback = false;

// Whether BackSpaces undo what the key did in a text: a press that typed
// text, a modifier, or any release.
bool erasable(const HookEvent& event) {
  const auto* press = std::get_if<KeyPress>(&event.kind);
  if (press == nullptr || event.name) return true;
  switch (press->key.key()) {
    case Key::Alt:
    case Key::AltGr:
    case Key::CapsLock:
    case Key::ControlLeft:
    case Key::ControlRight:
    case Key::MetaLeft:
    case Key::MetaRight:
    case Key::ShiftLeft:
    case Key::ShiftRight:
      return true;
    default:
      return false;
  }
}

}  // namespace

X11Hook::X11Hook(HookOptions options)
    : options_(std::move(options)), simulator_(options_.display), ping_(options_.display),
      input_method_(options_.display), holder_(options_.display, &progress_, &ping_) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) stop_fd_error_ = errno;
}

X11Hook::~X11Hook() {
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::expected<void, HookListenError> X11Hook::listen(HookCallback callback) {
  if (options_.deny_trust) {
    orvane_utils::log::warn(kHookTarget, "[Keyhook] not trusted: refusing to listen");
    progress_.set_recording(ListenerProgress::Recording::Ended);
    return std::unexpected(HookListenError{HookListenError::Kind::EventTapError});
  }
  if (stop_fd_ < 0) {
    progress_.set_recording(ListenerProgress::Recording::Ended);
    return std::unexpected(HookListenError{HookListenError::Kind::KeyHookError,
                                           static_cast<std::uint32_t>(stop_fd_error_)});
  }
  if (listening_.exchange(true)) {
    return std::unexpected(HookListenError{HookListenError::Kind::KeyHookError, EBUSY});
  }
  progress_.set_recording(ListenerProgress::Recording::SettingUp);
  const bool keys_only = keyboard_only();
  holder_.prepare();
  // Keys given back after a hold wait for the callback to have handled
  // each one before the next.
  const HookCallback counted = [this, &callback](const HookEvent& recorded) {
    const bool press = std::holds_alternative<KeyPress>(recorded.kind);
    const bool users_key = !recorded.own && (press || std::holds_alternative<KeyRelease>(recorded.kind));
    // Typed after the event a hold was taken at, before it took effect: the
    // hold decides whether it comes again; it is seen then.
    if (users_key && holder_.slipped(recorded.platform_code, press, recorded.name, erasable(recorded),
                                     recorded.platform_time)) {
      return;
    }
    HookEvent event = recorded;
    if (event.platform_time != 0) event.late_by = lateness(event.platform_time);
    if (users_key && !press) holder_.let_go(event.platform_code);
    if (users_key) {
      if (const auto typed = holder_.given_back(event.platform_code, press)) {
        // Server times are milliseconds that wrap around.
        event.held_for = std::chrono::milliseconds(static_cast<std::uint32_t>(event.platform_time - *typed));
      }
    }
    struct Count {
      ListenerProgress* progress;
      ~Count() {
        t_in_callback = false;
        if (progress != nullptr) progress->add();
      }
    } count{users_key ? &progress_ : nullptr};
    t_in_callback = true;
    callback(event);
  };
  const std::optional<XID> holder_client = holder_.recorded_resource();
  holder_.set_recorded(holder_client.has_value());
  progress_.set_listening(true);
  orvane_utils::log::info(kHookTarget, "[Keyhook] setting up the recording on display {}{}",
                          display_label(options_.display), keys_only ? " (keys only)" : "");
  auto result = record_input(RecordConfig{.display = options_.display,
                                          .keyboard_only = keys_only,
                                          .own_client = simulator_.client_resource(),
                                          .holder_client = holder_client,
                                          .on_marker = [this](unsigned long sequence) {
                                            holder_.marker_seen(sequence);
                                          },
                                          .on_own_marker = [this](unsigned long sequence) {
                                            holder_.own_marker_seen(sequence);
                                          },
                                          .on_bound_key_press =
                                              [this](int device, unsigned code, Time time, const KeySymbols& symbols) {
                                                holder_.bound_key_pressed(device, code, time, symbols);
                                              },
                                          .on_live =
                                              [this] {
                                                orvane_utils::log::info(kHookTarget,
                                                                        "[Keyhook] listening on display {}",
                                                                        display_label(options_.display));
                                                progress_.set_recording(ListenerProgress::Recording::Live);
                                              },
                                          .stop_fd = stop_fd_},
                             counted);
  progress_.set_listening(false);
  progress_.set_recording(ListenerProgress::Recording::Ended);
  holder_.set_recorded(false);
  // The stop that ended this listen is used up.
  std::uint64_t stops = 0;
  while (::read(stop_fd_, &stops, sizeof stops) < 0 && errno == EINTR) {
  }
  listening_ = false;
  if (result) {
    orvane_utils::log::info(kHookTarget, "[Keyhook] listening stopped");
  } else {
    orvane_utils::log::error(kHookTarget, "[Keyhook] cannot listen: {}", to_string(result.error()));
  }
  return result;
}

std::chrono::milliseconds X11Hook::lateness(std::uint32_t server_time) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // Both clocks run at the same rate, so the difference only grows by the
  // time an event took to arrive; the least one seen is an event that took
  // none to speak of. The server's clock wraps after 49 days: then the
  // difference jumps, and counting starts again.
  const std::int64_t offset = now - static_cast<std::int64_t>(server_time);
  if (!quickest_offset_ || offset < *quickest_offset_ || offset - *quickest_offset_ > (std::int64_t{1} << 31)) {
    quickest_offset_ = offset;
  }
  return std::chrono::milliseconds(offset - *quickest_offset_);
}

void X11Hook::stop() {
  if (stop_fd_ < 0) return;
  const std::uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::expected<void, SimulateError> X11Hook::simulate(const HookEventKind& kind) {
  if (const auto* press = std::get_if<KeyPress>(&kind)) {
    if (const auto code = simulator_.keycode(press->key)) holder_.make_way(*code);
  }
  return simulator_.simulate(kind);
}

std::expected<void, SimulateError> X11Hook::simulate_together(std::span<const HookEventKind> kinds) {
  // Before the server is held: the holder lets its keys up on a connection
  // of its own, which the grab would stop.
  for (const HookEventKind& kind : kinds) {
    if (const auto* press = std::get_if<KeyPress>(&kind)) {
      if (const auto code = simulator_.keycode(press->key)) holder_.make_way(*code);
    }
  }
  return simulator_.simulate_together(kinds);
}

std::expected<std::size_t, SimulateError> X11Hook::erase_together(std::size_t count, KeyHold* hold) {
  if (const auto code = simulator_.keycode(Key::Backspace)) holder_.make_way(*code);
  if (hold == nullptr) {
    return simulator_.erase_together(
        count, [] { return true; }, [](std::uint32_t) {}, [](bool) { return std::optional<std::size_t>(0); },
        [](std::uint32_t) {});
  }
  return simulator_.erase_together(
      count, [this] { return holder_.nothing_to_learn_before_erase(kEraseGrabLimit); },
      [this](std::uint32_t marker) { holder_.expect_erase_marker(marker, kEraseMarkerLimit); },
      [this](bool last) -> std::optional<std::size_t> {
        if (!last && !holder_.erase_marker_reached(kEraseGrabLimit)) return std::nullopt;
        return orvane_utils::text::char_count(holder_.take_slipped_through(kEraseMarkerLimit));
      },
      [this](std::uint32_t marker) { holder_.own_marker_reached(marker, kEraseMarkerLimit); });
}

bool X11Hook::modifiers_held() { return simulator_.modifiers_held(); }

std::optional<std::vector<std::string>> X11Hook::texts_typed(std::span<const KeyStroke> strokes) {
  if (options_.deny_trust) return std::nullopt;
  return simulator_.texts_typed(strokes);
}

std::expected<std::unique_ptr<KeyHold>, HoldError> X11Hook::hold_user_keys() {
  if (options_.deny_trust) return std::unexpected(HoldError{HoldError::Kind::Unavailable});
  return holder_.hold(t_in_callback);
}

FocusedAnswer X11Hook::ask_focused(std::chrono::milliseconds limit) {
  if (options_.deny_trust) return FocusedAnswer::CannotAsk;
  const FocusedAnswer answer = ping_.ask(limit);
  if (answer != FocusedAnswer::Answered) return answer;
  // Its keys may still be with its input method, which it answers past.
  return input_method_.answers(limit) ? FocusedAnswer::Answered : FocusedAnswer::Busy;
}

bool X11Hook::acknowledges_input() { return !options_.deny_trust; }

InputTaken X11Hook::await_input_taken(std::chrono::milliseconds limit) {
  if (options_.deny_trust) return InputTaken::Unknown;
  switch (ping_.ask(limit)) {
    case FocusedAnswer::Answered: return InputTaken::ByApplication;
    case FocusedAnswer::Busy: return InputTaken::NotYet;
    // A client reads its events in the order the server sent them, and the
    // simulator's requests were carried out before `simulate` returned: an
    // application that cannot be asked (a terminal, say) takes the keys in
    // order all the same.
    case FocusedAnswer::CannotAsk: return InputTaken::ByDisplay;
  }
  return InputTaken::Unknown;
}

bool X11Hook::await_listening(std::chrono::milliseconds limit) { return progress_.wait_until_live(limit); }

void X11Hook::catch_up(std::chrono::milliseconds limit) {
  // The callback cannot wait for itself.
  if (t_in_callback) return;
  holder_.catch_up(limit);
}

bool X11Hook::trusted() {
  if (options_.deny_trust) return false;
  if (trusted_.load()) return true;
  const DisplayPtr display = open_display(options_.display);
  if (!display) {
    orvane_utils::log::debug(kHookTarget, "[Keyhook] trusted: false (display {} unreachable)",
                             display_label(options_.display));
    return false;
  }
  int major = 0;
  int minor = 0;
  const bool record = has_extension(display.get(), "RECORD") &&
                      XRecordQueryVersion(display.get(), &major, &minor) != 0;
  int event_base = 0;
  int error_base = 0;
  const bool xtest =
      XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) != 0;
  orvane_utils::log::debug(kHookTarget, "[Keyhook] trusted: {} (RECORD: {}, XTEST: {})",
                           record && xtest, record, xtest);
  if (record && xtest) trusted_.store(true);
  return record && xtest;
}

}  // namespace keyhook::x11

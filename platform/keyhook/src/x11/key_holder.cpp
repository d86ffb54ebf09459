#include "x11/key_holder.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <xkbcommon/xkbcommon.h>

#include "orvane_utils/log.h"
#include "orvane_utils/text.h"
#include "x11/key_holder_state.h"
#include "x11/xcb_input.h"
#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

namespace keyhook::x11 {
namespace {

constexpr std::string_view kHolderTarget = "keyhook::x11";

// The simulator asks from inside its grab of the server, while another
// thread may hold the lock waiting for the server itself: then it goes on
// without, rather than hold the display for good.
std::unique_lock<std::mutex> lock_within(std::mutex& mutex, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex, std::try_to_lock);
  while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.try_lock();
  }
  return lock;
}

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
  std::string take_slipped() override;
  bool set_aside(std::chrono::milliseconds quiet) override {
    return !released_.load() && state_->set_aside(quiet);
  }
  void take_back() override {
    if (!released_.load()) state_->take_back();
  }

 private:
  std::shared_ptr<KeyHolder::State> state_;
  std::atomic<bool> released_{false};
};

}  // namespace

std::string X11KeyHold::take_slipped() {
  if (released_.load()) return {};
  KeyHolder::State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.wait_for_slip(lock);
  s.xtest_slip_open = false;
  if (s.slip_taken || s.slipped_text.empty() || !s.slip_erasable) return {};
  s.slip_taken = true;
  return std::exchange(s.slipped_text, {});
}

KeyHolder::KeyHolder(std::string display_name, ListenerProgress* progress, FocusPing* ping)
    : state_(std::make_shared<State>()) {
  state_->display_name = std::move(display_name);
  state_->progress = progress;
  state_->ping = ping;
  watcher_ = std::thread([state = state_.get()] { state->watch(); });
}

void ListenerProgress::set_listening(bool listening) {
  std::lock_guard lock(mutex_);
  listening_ = listening;
  changed_.notify_all();
}

void ListenerProgress::add() {
  std::lock_guard lock(mutex_);
  ++count_;
  changed_.notify_all();
}

std::uint64_t ListenerProgress::count() {
  std::lock_guard lock(mutex_);
  return count_;
}

void ListenerProgress::wait_for(std::uint64_t target, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return !listening_ || count_ >= target; });
}

void ListenerProgress::set_recording(Recording recording) {
  std::lock_guard lock(mutex_);
  recording_ = recording;
  changed_.notify_all();
}

bool ListenerProgress::wait_until_live(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return recording_ != Recording::SettingUp; });
  return recording_ == Recording::Live;
}

KeyHolder::~KeyHolder() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->hold_began.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void KeyHolder::prepare() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.holds == 0 && s.connect()) s.keyboards = s.user_keyboards();
}

std::optional<XID> KeyHolder::recorded_resource() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.connect()) return std::nullopt;
  return s.marker;
}

void KeyHolder::set_recorded(bool recorded) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.recorded = recorded;
  if (!recorded) s.marker_reached.notify_all();
  if (!recorded && (s.slip_open || s.xtest_slip_open)) {
    s.slip_open = false;
    s.xtest_slip_open = false;
    s.slip_closed.notify_all();
  }
}

bool KeyHolder::slipped(unsigned code, bool press, const std::optional<std::string>& text,
                        bool erasable, Time time) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.slip_open && !s.xtest_slip_open) return false;
  // The release of a key pressed before: it types nothing, the application
  // has it, and the listener must hear of it now.
  if (!press && std::none_of(s.kept.begin(), s.kept.end(), [&](const KeptKey& key) {
        return key.slipped && key.press && key.code == code;
      })) {
    return false;
  }
  // Behind every key the hold caught, which came later: the keys kept are
  // put in order when the slip closes.
  s.kept.push_back(KeptKey{
      .device = 0, .code = code, .press = press, .slipped = true, .unsettled = true, .time = time});
  // What it typed, should its code be bound for it alone (see `Rebinding`).
  if (press && text) {
    const std::u32string typed = orvane_utils::text::code_points(*text);
    const xkb_keysym_t symbol = typed.size() == 1 ? xkb_utf32_to_keysym(typed.front()) : XKB_KEY_NoSymbol;
    if (symbol != XKB_KEY_NoSymbol) s.kept.back().typed = KeySymbols{symbol};
  }
  if (press && text) s.slipped_text += *text;
  s.slip_erasable = s.slip_erasable && erasable;
  return true;
}

void KeyHolder::let_go(unsigned code) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // While the keyboards are held the release is kept and given back on the
  // XTEST keyboard in its turn.
  if (!s.display || !s.grabbed.empty() || s.xtest_pressed.erase(code) == 0) return;
  // The release came from the user's keyboard and let the key up; the
  // XTEST keyboard still has it down and would swallow the next press of
  // it, the program's own typing included. Letting it up there reaches
  // nobody.
  s.fake_core(code, false);
  XFlush(s.display.get());
}

void KeyHolder::make_way(unsigned code) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (!s.display || s.xtest_pressed.erase(code) == 0) return;
  s.fake_core(code, false);
  XSync(s.display.get(), False);
  if (s.grabbed.empty()) return;
  // The user's own release of it, caught by the grab, has nothing left to
  // let go; given back later it would be dropped, and waited for.
  s.collect();
  const auto first = std::find_if(s.kept.begin(), s.kept.end(), [&](const KeptKey& key) { return key.code == code; });
  if (first != s.kept.end() && !first->press) s.kept.erase(first);
}

void KeyHolder::bound_key_pressed(int device, unsigned code, Time time, KeySymbols symbols) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // The core keyboard's press beside its keyboard's tells nothing more.
  if (s.core_keyboard && device == *s.core_keyboard) return;
  s.bound_presses.push_back(BoundPress{.device = device, .code = code, .time = time, .symbols = std::move(symbols)});
  if (s.bound_presses.size() > kBoundPressesKept) s.bound_presses.pop_front();
}

std::optional<Time> KeyHolder::given_back(unsigned code, bool press) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  const auto found = std::find_if(s.given_back.begin(), s.given_back.end(), [&](const GivenBack& key) {
    return key.code == code && key.press == press;
  });
  if (found == s.given_back.end()) return std::nullopt;
  const Time typed = found->typed;
  // Those before it were dropped on the way.
  s.given_back.erase(s.given_back.begin(), std::next(found));
  return typed;
}

void KeyHolder::marker_seen(unsigned long sequence) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.last_marker = static_cast<std::uint32_t>(sequence);
  s.marker_reached.notify_all();
  // A marker sent before the hold's own (to see the listener catch up)
  // comes first: the grab had not taken effect there yet.
  if (!s.slip_open || !reached(*s.last_marker, s.slip_marker)) return;
  // The keys that slipped through came before every key the grab caught.
  s.order_slipped();
  s.slip_open = false;
  // With every keyboard held, the XTEST one too, no key of anyone's can
  // reach the application after this marker but the program's own: the
  // deletion need not wait for its marker to be seen.
  s.xtest_slip_open = !s.slip_taken && !s.every_keyboard_held();
  s.slip_closed.notify_all();
}

void KeyHolder::expect_erase_marker(std::uint32_t sequence, std::chrono::milliseconds limit) {
  State& s = *state_;
  const auto lock = lock_within(s.mutex, limit);
  if (lock.owns_lock() && s.holds > 0) s.erase_marker = sequence;
}

void KeyHolder::own_marker_seen(unsigned long sequence) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.last_own_marker = static_cast<std::uint32_t>(sequence);
  s.marker_reached.notify_all();
  if (!s.erase_marker || !reached(static_cast<std::uint32_t>(sequence), *s.erase_marker)) return;
  s.erase_marker.reset();
  if (s.slip_open) return;  // cannot come before the hold's own marker
  s.order_slipped();
  s.xtest_slip_open = false;
  s.slip_closed.notify_all();
}

bool KeyHolder::nothing_to_learn_before_erase(std::chrono::milliseconds limit) {
  State& s = *state_;
  const auto lock = lock_within(s.mutex, limit);
  return lock.owns_lock() && s.holds > 0 && !s.slip_open && !s.xtest_slip_open;
}

bool KeyHolder::erase_marker_reached(std::chrono::milliseconds limit) {
  State& s = *state_;
  auto lock = lock_within(s.mutex, limit);
  if (!lock.owns_lock()) return false;
  if (s.holds == 0) return true;
  // The hold's own marker comes first; reaching the deletion's closes what
  // slipped through.
  if (s.slip_closed.wait_for(lock, limit, [&] { return !s.recorded || (!s.slip_open && !s.xtest_slip_open); })) {
    return true;
  }
  s.erase_marker.reset();
  return false;
}

void KeyHolder::own_marker_reached(std::uint32_t sequence, std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.marker_reached.wait_for(
      lock, limit, [&] { return !s.recorded || (s.last_own_marker && reached(*s.last_own_marker, sequence)); });
}

std::string KeyHolder::take_slipped_through(std::chrono::milliseconds limit) {
  State& s = *state_;
  auto lock = lock_within(s.mutex, limit);
  if (!lock.owns_lock()) {
    orvane_utils::log::warn(kHolderTarget, "[Keyhook] the holder is busy: keys typed just before the deletion stay");
    return {};
  }
  if (s.holds == 0) return {};
  s.wait_for_slip(lock);
  if (!s.slip_closed.wait_for(lock, limit, [&] { return !s.xtest_slip_open || !s.recorded; })) {
    orvane_utils::log::warn(kHolderTarget,
                            "[Keyhook] the listener did not reach the deletion: keys other programs "
                            "typed just before it may be out of order");
  }
  s.xtest_slip_open = false;
  s.erase_marker.reset();
  if (s.slip_taken || s.slipped_text.empty() || !s.slip_erasable) return {};
  s.slip_taken = true;
  return std::exchange(s.slipped_text, {});
}

std::expected<std::unique_ptr<KeyHold>, HoldError> KeyHolder::hold(bool at_recorded_event) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // While kept keys are still being given back the keyboards are held: a
  // new hold takes them over as they are.
  const bool taking_over = s.holds == 0 && !s.grabbed.empty();
  if (s.holds == 0 && !taking_over) {
    if (!s.connect()) {
      orvane_utils::log::warn(kHolderTarget, "[Keyhook] cannot hold keys: display {} offers no XInput 2",
                              display_label(s.display_name));
      return std::unexpected(HoldError{HoldError::Kind::Unavailable});
    }
    if (!s.grab()) return std::unexpected(HoldError{HoldError::Kind::KeyboardTaken});
  }
  // A hold set aside has let the keyboards go: this one holds them again,
  // and the keys set aside come back with its own.
  const bool over_set_aside = s.holds > 0 && s.keys_set_aside;
  if (over_set_aside && !s.hold_set_aside_again()) {
    return std::unexpected(HoldError{HoldError::Kind::KeyboardTaken});
  }
  // The keyboards were free until now, the one hold out set aside: keys
  // typed after this event went to the application as they do before a
  // first hold, and are learnt the same way, to come back after the keys
  // that hold kept, which were typed before them.
  if (over_set_aside && at_recorded_event && s.recorded) {
    s.settle_slip();
    for (KeptKey& key : s.kept) key.before_slip = true;
  }
  if ((s.holds == 0 || over_set_aside) && at_recorded_event && s.recorded) {
    // A key given back that the listener handled only once more of them
    // had gone out (it lags) takes over with those in the application
    // already, as keys typed before a grab are; they come back before the
    // ones still kept.
    // The recording sees this request after every key that got in before
    // the grab, or was given back before the take-over; until then the
    // listener hands such keys here.
    s.slipped_text.clear();
    s.slip_taken = false;
    s.slip_erasable = true;
    s.slip_open = true;
    s.xtest_slip_open = false;
    s.erase_marker.reset();
    s.slip_marker = s.send_marker();
    XSync(s.display.get(), False);
  }
  if (s.holds++ == 0) s.hold_began.notify_all();
  return std::make_unique<X11KeyHold>(state_);
}

void KeyHolder::catch_up(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!s.display || !s.recorded) return;
  const std::uint32_t marker = s.send_marker();
  // A request without a reply leaves the recording's buffer where it is;
  // the reply to the round trip has the server pass it on.
  XSync(s.display.get(), False);
  const bool caught_up = s.marker_reached.wait_for(
      lock, limit, [&] { return !s.recorded || (s.last_marker && reached(*s.last_marker, marker)); });
  if (!caught_up) {
    orvane_utils::log::warn(kHolderTarget, "[Keyhook] the listener is more than {} ms behind the keyboard",
                            limit.count());
  }
}

}  // namespace keyhook::x11

// The X11 hook on a real X server (Xvfb with a window manager, started by
// the x11 test main): what a user types reaches the listener in order, and
// what the program posts itself is told apart.
#include <gtest/gtest.h>
// X headers after gtest: their None and Bool macros break it.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
// Xlib's event-type macros would turn the hook's event kinds of the same
// names into numbers; this file needs only the kinds.
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyhook/hook.h"
#include "listen_thread.h"
#include "tvl_testing/xtest_user.h"
#include "tvl_testing/xvfb_display.h"

namespace keyhook {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::ListenThread;

// The user at the keyboard: another program that types through XTEST on
// its own connection, into a window of its own that has the focus.
using User = tvl_testing::XTestUser;

std::vector<HookEventKind> kinds(const std::vector<HookEvent>& events) {
  std::vector<HookEventKind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

std::vector<bool> own_flags(const std::vector<HookEvent>& events) {
  std::vector<bool> out;
  for (const auto& e : events) out.push_back(e.own);
  return out;
}

// What the listener's thread does after it logged an event. The test's
// thread changes it while the listener runs: a change waits for a call
// under way to return, so no call runs a handler being replaced.
class AtEvent {
 public:
  AtEvent() = default;
  AtEvent(const AtEvent&) = delete;
  AtEvent& operator=(const AtEvent&) = delete;
  AtEvent& operator=(std::function<void(const HookEvent&)> handler) {
    std::lock_guard lock(mutex_);
    handler_.swap(handler);
    return *this;
  }
  void operator()(const HookEvent& e) {
    std::lock_guard lock(mutex_);
    if (handler_) handler_(e);
  }

 private:
  std::mutex mutex_;
  std::function<void(const HookEvent&)> handler_;
};

class X11HookTest : public testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KEYBOARD_ONLY");
    ASSERT_TRUE(user.connected());
    ASSERT_TRUE(user.open_focused_window());
  }
  void TearDown() override { ::unsetenv("KEYBOARD_ONLY"); }

  // Starts listening and waits until the recording runs: the program taps
  // a key until the listener reports it, and the probe is then forgotten.
  void start_listening() {
    listening.reset();
    listening.emplace(*hook, [this, logged = log.callback()](const HookEvent& e) {
      logged(e);
      at_event(e);
    });
    auto probe_seen = [](const std::vector<HookEvent>& events) {
      return std::any_of(events.begin(), events.end(), [](const HookEvent& e) {
        return e.own && e.kind == HookEventKind(KeyRelease{Key::ShiftRight});
      });
    };
    // A loaded machine may take seconds to set the recording up; the
    // probe ends the wait as soon as it is seen.
    for (int attempt = 0; attempt < 300; ++attempt) {
      ASSERT_TRUE(hook->simulate(KeyPress{Key::ShiftRight}).has_value());
      ASSERT_TRUE(hook->simulate(KeyRelease{Key::ShiftRight}).has_value());
      if (log.wait_until(probe_seen, 100ms)) {
        log.clear();
        user.keys_received();
        return;
      }
    }
    FAIL() << "the listener never reported the probe";
  }

  // The user types "a"; right after its release, while the listener handles
  // it, the user types `slipping` and the handler takes a hold: that key got
  // in before the grab.
  // `let_go`: the key is let go before the grab too; else only pressed.
  std::unique_ptr<KeyHold> hold_with_a_key_slipped_in(KeySym slipping, bool let_go = true) {
    std::mutex mutex;
    std::unique_ptr<KeyHold> taken;
    at_event = [&](const HookEvent& e) {
      if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyA})) return;
      if (let_go) {
        user.tap(slipping);
      } else {
        user.key(slipping, true);
      }
      auto held = hook->hold_user_keys();
      std::lock_guard lock(mutex);
      if (held) taken = std::move(*held);
    };
    start_listening();
    user.tap(XK_a);
    EXPECT_TRUE(log.wait_for_count(2));
    // The handler has returned once the events after it are in.
    std::this_thread::sleep_for(100ms);
    at_event = nullptr;
    std::lock_guard lock(mutex);
    return taken;
  }

  // Starts listening; the user types "a", and right after its release,
  // while the listener handles it, `slip_in` runs (another program's keys)
  // and the handler takes a hold. Null when none came within 5 s.
  std::unique_ptr<KeyHold> hold_right_after_a(const std::function<void()>& slip_in) {
    std::mutex mutex;
    std::unique_ptr<KeyHold> taken;
    at_event = [&](const HookEvent& e) {
      if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyA})) return;
      slip_in();
      auto held = hook->hold_user_keys();
      std::lock_guard lock(mutex);
      if (held) taken = std::move(*held);
    };
    start_listening();
    std::unique_ptr<KeyHold> hold;
    if (!HasFatalFailure()) user.tap(XK_a);
    for (int i = 0; i < 500 && !hold && !HasFatalFailure(); ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(mutex);
      hold = std::move(taken);
    }
    at_event = nullptr;
    return hold;
  }

  // Another program's key on a spare code it bound for it slips in so,
  // the code left with `left_bound`; it must come back as it was typed.
  void a_key_on_a_bound_code_slips_in_and_comes_back(KeySym left_bound);

  // The program's output, a BackSpace and "b", after the user's key and
  // its release: the listener has seen all six once it returns.
  void output_after_a_key_and_its_release() {
    for (const Key key : {Key::Backspace, Key::KeyB}) {
      ASSERT_TRUE(hook->simulate(KeyPress{key}).has_value());
      ASSERT_TRUE(hook->simulate(KeyRelease{key}).has_value());
    }
    ASSERT_TRUE(log.wait_for_count(6));
  }

  // From now on the user's first press of x takes a hold, as the last key
  // of an abbreviation does; `x_hold` has it.
  void hold_at_x() {
    at_event = [this](const HookEvent& e) {
      if (e.own || e.kind != HookEventKind(KeyPress{Key::KeyX})) return;
      auto taken = hook->hold_user_keys();
      std::lock_guard lock(x_hold_mutex);
      if (taken && !x_hold) x_hold = std::move(*taken);
    };
  }

  User user;
  std::unique_ptr<Hook> hook = create_hook({.backend = Backend::X11});
  std::mutex x_hold_mutex;
  std::unique_ptr<KeyHold> x_hold;
  AtEvent at_event;  // called after the log, on the listener's thread
  EventLog log;
  std::optional<ListenThread> listening;  // last: stops before the rest goes
};

TEST_F(X11HookTest, TypedKeysArriveInOrderWithModifiers) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.key(XK_Shift_L, true);
  user.tap(XK_a);
  user.key(XK_Shift_L, false);
  user.tap(XK_b);
  ASSERT_TRUE(log.wait_for_count(6));

  const auto events = log.events();
  EXPECT_EQ(kinds(events),
            (std::vector<HookEventKind>{KeyPress{Key::ShiftLeft}, KeyPress{Key::KeyA},
                                        KeyRelease{Key::KeyA}, KeyRelease{Key::ShiftLeft},
                                        KeyPress{Key::KeyB}, KeyRelease{Key::KeyB}}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].name, std::nullopt);
  EXPECT_EQ(events[1].name, "A");
  EXPECT_EQ(events[2].name, std::nullopt) << "releases type nothing";
  EXPECT_EQ(events[4].name, "b");
  EXPECT_EQ(events[1].platform_code, user.code(XK_a));
  EXPECT_EQ(own_flags(events), std::vector<bool>(6, false));
  EXPECT_EQ(user.keys_received(),
            (std::vector<unsigned>{user.code(XK_Shift_L), user.code(XK_a), user.code(XK_b)}));
}

// The program grabs its hot keys once the hook says it listens, and a
// person may press one at once, as the program starts: the listener sees
// that press, from the first key on. Fresh hooks, a round each, as at
// start-up; a hold given up or a hook that cannot listen says so.
TEST_F(X11HookTest, AKeyPressedOnceTheHookSaysItListensIsSeen) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    listening.reset();
    log.clear();
    hook = create_hook({.backend = Backend::X11});
    listening.emplace(*hook, log.callback());
    ASSERT_TRUE(hook->await_listening(30s)) << "the recording never became live";
    user.key(XK_Control_L, true);
    user.tap(XK_f);
    user.key(XK_Control_L, false);
    ASSERT_TRUE(log.wait_for_count(4)) << "the listener saw " << log.events().size() << " of 4 events";
    EXPECT_EQ(kinds(log.events()), (std::vector<HookEventKind>{KeyPress{Key::ControlLeft}, KeyPress{Key::KeyF},
                                                                KeyRelease{Key::KeyF}, KeyRelease{Key::ControlLeft}}));
  }
  // Once that listen has ended, nobody waits for it.
  listening.reset();
  EXPECT_FALSE(hook->await_listening(30s));
  const auto refused = create_hook({.backend = Backend::X11, .deny_trust = true});
  std::optional<ListenThread> refusing(std::in_place, *refused, log.callback());
  EXPECT_FALSE(refused->await_listening(30s));
}

TEST_F(X11HookTest, TheProgramsOwnInputIsRecognised) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyC}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyC}).has_value());
    ASSERT_TRUE(log.wait_for_count(4 * round + 2));
    user.tap(XK_c);
    ASSERT_TRUE(log.wait_for_count(4 * round + 4));
  }
  const auto events = log.events();
  ASSERT_EQ(events.size(), 12u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, i % 2 == 0 ? HookEventKind(KeyPress{Key::KeyC})
                                         : HookEventKind(KeyRelease{Key::KeyC}));
    EXPECT_EQ(events[i].own, i % 4 < 2);
  }
  EXPECT_EQ(events[0].name, "c") << "posted keys type like typed ones";
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>(6, user.code(XK_c)))
      << "posted keys reach the focused window";
}

// The user types "x" on the real keyboard while the program holds the keys
// and types "b": the window gets "b" first, then "x", and the listener sees
// "x" once, as the user's, after the program's keys.
TEST_F(X11HookTest, KeysTypedDuringAHoldFollowTheProgramsOwn) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value()) << to_string(hold.error());
  user.key(XK_Shift_L, true);
  user.tap(XK_x);
  ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyB}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyB}).has_value());
  user.key(XK_Shift_L, false);
  ASSERT_TRUE(log.wait_for_count(2));
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_b)})
      << "held keys reached the window";

  (*hold)->release();
  ASSERT_TRUE(log.wait_for_count(6));
  const auto events = log.events();
  EXPECT_EQ(kinds(events),
            (std::vector<HookEventKind>{KeyPress{Key::KeyB}, KeyRelease{Key::KeyB},
                                        KeyPress{Key::ShiftLeft}, KeyPress{Key::KeyX},
                                        KeyRelease{Key::KeyX}, KeyRelease{Key::ShiftLeft}}));
  EXPECT_EQ(own_flags(events), (std::vector<bool>{true, true, false, false, false, false}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1].name, std::nullopt);
  EXPECT_EQ(events[3].name, "X") << "a held key keeps the Shift held with it";
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_Shift_L), user.code(XK_x)}));

  user.tap(XK_c);
  ASSERT_TRUE(log.wait_for_count(8));
  EXPECT_EQ(log.events()[6].name, "c") << "the Shift given back was released again";
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_c)});
}

// A hold set aside lets the keyboard go once the user has stopped typing
// (an application's question, which the user answers, takes the keys from
// there) and keeps what it caught: those keys come back at its release,
// after the ones typed meanwhile. A key pressed while held and let go
// after the set-aside comes back let go too, and types again the next
// time it is pressed.
TEST_F(X11HookTest, KeysSetAsideComeBackAfterTheOnesTypedMeanwhile) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value()) << to_string(hold.error());
  user.tap(XK_x);
  user.key(XK_y, true);
  const auto last_key = std::chrono::steady_clock::now();
  ASSERT_TRUE((*hold)->set_aside(150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - last_key, 150ms) << "let go while the user still typed";
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{}) << "held keys reached the window";
  user.key(XK_y, false);
  user.tap(XK_z);
  // The release of y reaches nobody: nobody had its press.
  ASSERT_TRUE(log.wait_for_count(2));
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_z)}) << "the keyboard was not let go";
  EXPECT_FALSE((*hold)->set_aside(0ms)) << "set aside twice";

  (*hold)->release();
  ASSERT_TRUE(log.wait_for_count(6));
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_x), user.code(XK_y)}));
  EXPECT_EQ(kinds(log.events()),
            (std::vector<HookEventKind>{KeyPress{Key::KeyZ}, KeyRelease{Key::KeyZ},
                                        KeyPress{Key::KeyX}, KeyRelease{Key::KeyX}, KeyPress{Key::KeyY},
                                        KeyRelease{Key::KeyY}}));
  user.tap(XK_y);
  ASSERT_TRUE(log.wait_for_count(8));
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_y)}) << "y stayed down";
}

// Taken back once the question is answered, the hold keeps what the user
// types from then on as well: those keys come back after the ones set
// aside, never ahead of them, and the listener sees them only then (an
// abbreviation typed right after the answer is matched in its place).
TEST_F(X11HookTest, KeysTypedOnceASetAsideHoldIsTakenBackComeAfterTheOnesSetAside) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value()) << to_string(hold.error());
  user.tap(XK_x);
  ASSERT_TRUE((*hold)->set_aside(100ms));
  user.tap(XK_z);  // the answer
  ASSERT_TRUE(log.wait_for_count(2));
  (*hold)->take_back();
  user.tap(XK_w);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_z)}) << "a key typed after the take-back went on";
  EXPECT_EQ(log.events().size(), 2u);

  (*hold)->release();
  ASSERT_TRUE(log.wait_for_count(6));
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_x), user.code(XK_w)}));
  EXPECT_EQ(kinds(log.events()),
            (std::vector<HookEventKind>{KeyPress{Key::KeyZ}, KeyRelease{Key::KeyZ}, KeyPress{Key::KeyX},
                                        KeyRelease{Key::KeyX}, KeyPress{Key::KeyW}, KeyRelease{Key::KeyW}}));
}

// While a hold is set aside the keyboard is free, and the user types on in
// the application: a hold taken there at a key the listener handles (the
// last of an abbreviation) learns what got in after that key before its
// grab, as a first hold does, for the output to erase; given back after
// the output, those keys come after the ones set aside, which were typed
// before them.
TEST_F(X11HookTest, AKeyThatSlipsInBeforeAHoldOverOneSetAsideComesBackAfterTheSetAsideKeys) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto aside = hook->hold_user_keys();
  ASSERT_TRUE(aside.has_value()) << to_string(aside.error());
  user.tap(XK_x);
  ASSERT_TRUE((*aside)->set_aside(100ms));
  std::mutex mutex;
  std::unique_ptr<KeyHold> taken;
  at_event = [&](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyA})) return;
    user.tap(XK_c);
    auto held = hook->hold_user_keys();
    std::lock_guard lock(mutex);
    if (held) taken = std::move(*held);
  };
  user.tap(XK_a);
  ASSERT_TRUE(log.wait_for_count(2));
  std::this_thread::sleep_for(100ms);
  at_event = nullptr;
  std::unique_ptr<KeyHold> hold;
  {
    std::lock_guard lock(mutex);
    hold = std::move(taken);
  }
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_a), user.code(XK_c)}));
  EXPECT_EQ(hold->take_slipped(), "c");
  // The question's hold ends first, the new one's output after.
  (*aside)->release();
  ASSERT_NO_FATAL_FAILURE(output_after_a_key_and_its_release());
  hold->release();
  ASSERT_TRUE(log.wait_for_count(10));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_BackSpace), user.code(XK_b), user.code(XK_x),
                                                          user.code(XK_c)}));
  EXPECT_EQ(kinds(log.events()),
            (std::vector<HookEventKind>{KeyPress{Key::KeyA}, KeyRelease{Key::KeyA}, KeyPress{Key::Backspace},
                                        KeyRelease{Key::Backspace}, KeyPress{Key::KeyB}, KeyRelease{Key::KeyB},
                                        KeyPress{Key::KeyX}, KeyRelease{Key::KeyX}, KeyPress{Key::KeyC},
                                        KeyRelease{Key::KeyC}}));
}

// The XTEST keyboard's own symbol for `code`, which a key pressed on it
// types: the core keyboard takes that keyboard's map when it presses one.
KeySym xtest_keyboard_symbol(Display* display, unsigned code) {
  int count = 0;
  int xtest = -1;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (std::string_view(devices[i].name) == "Virtual core XTEST keyboard") xtest = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  if (xtest < 0) return NoSymbol;
  XkbDescPtr map = XkbGetMap(display, XkbKeySymsMask, static_cast<unsigned>(xtest));
  if (map == nullptr) return NoSymbol;
  const KeySym symbol = XkbKeyNumSyms(map, code) > 0 ? XkbKeySymEntry(map, code, 0, 0) : NoSymbol;
  XkbFreeKeyboard(map, 0, True);
  return symbol;
}

// A screen keyboard binds a character to a spare key code just before it
// presses it, and the binding may come while the keys are held: the XTEST
// keyboard it types on is off the core keyboard then, and the binding
// reached only the core keyboard. Once the hold ends the XTEST keyboard has
// it too, or the key pressed right after types nothing.
TEST_F(X11HookTest, ABindingMadeWhileTheKeysAreHeldReachesTheXTestKeyboard) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  Display* display = user.display();
  constexpr unsigned kSpare = 250;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "bound while held" : "bound with nothing held");
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, kSpare, 1, &none, 1);
    XSync(display, False);
    std::unique_ptr<KeyHold> hold;
    if (held) {
      auto taken = hook->hold_user_keys();
      ASSERT_TRUE(taken.has_value()) << to_string(taken.error());
      hold = std::move(*taken);
    }
    KeySym accent = XK_eacute;
    XChangeKeyboardMapping(display, kSpare, 1, &accent, 1);
    XSync(display, False);
    if (hold) hold->release();
    EXPECT_EQ(xtest_keyboard_symbol(display, kSpare), static_cast<KeySym>(XK_eacute));
  }
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display, kSpare, 1, &none, 1);
  XSync(display, False);
}

// The Control of a hot key, let go while the keys are held, must not stay
// down for the program's keys: given back, it is up.
TEST_F(X11HookTest, AModifierLetGoDuringAHoldCanBeGivenBackFirst) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.key(XK_Control_L, true);
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  user.key(XK_Control_L, false);
  user.tap(XK_x);
  EXPECT_TRUE(hook->modifiers_held()) << "the release was held";
  // The grab's events reach the holder a moment after the user's keys.
  for (int attempt = 0; attempt < 500 && hook->modifiers_held(); ++attempt) {
    (*hold)->give_back_releases();
    if (hook->modifiers_held()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(hook->modifiers_held());
  ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyB}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyB}).has_value());
  ASSERT_TRUE(log.wait_for_count(4));
  EXPECT_EQ(kinds(log.events()),
            (std::vector<HookEventKind>{KeyPress{Key::ControlLeft}, KeyRelease{Key::ControlLeft},
                                        KeyPress{Key::KeyB}, KeyRelease{Key::KeyB}}));
  (*hold)->release();
  ASSERT_TRUE(log.wait_for_count(6));
  EXPECT_EQ(kinds(log.events()).back(), HookEventKind(KeyRelease{Key::KeyX}));
}

// The last key of an abbreviation goes down before the hold and comes up
// while it lasts. The grab of the user's keyboard takes it off its master
// for the hold, so the release reaches the holder only: the master still
// has the key down and its key repeat types it again and again into the
// application for as long as the hold lasts. The release goes back at
// once, before any press typed after it (a key rolled over), which stays
// held: the window gets the key once.
TEST_F(X11HookTest, AKeyLetGoDuringAHoldIsNotRepeatedByTheServer) {
  ASSERT_TRUE(user.use_real_keyboard());
  unsigned delay = 0;
  unsigned interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(user.display(), XkbUseCoreKbd, &delay, &interval));
  XAutoRepeatOn(user.display());
  ASSERT_TRUE(XkbSetAutoRepeatRate(user.display(), XkbUseCoreKbd, 150, 20));
  XSync(user.display(), False);
  hold_at_x();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  for (const bool rolled_over : {false, true}) {
    SCOPED_TRACE(rolled_over ? "the next key down before x is up" : "x let go first");
    user.key(XK_x, true);
    const auto held = [&] {
      std::lock_guard lock(x_hold_mutex);
      return x_hold != nullptr;
    };
    for (int attempt = 0; attempt < 500 && !held(); ++attempt) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(held()) << "no hold at x";
    if (rolled_over) user.key(XK_y, true);
    user.key(XK_x, false);
    if (rolled_over) user.key(XK_y, false);
    // Five times the repeat's delay, as an expansion into a slow
    // application holds the keys.
    std::this_thread::sleep_for(750ms);
    EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_x)}) << "x repeated while held";
    std::unique_ptr<KeyHold> hold;
    {
      std::lock_guard lock(x_hold_mutex);
      hold = std::move(x_hold);
    }
    hold->release();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(user.keys_received(), rolled_over ? std::vector<unsigned>{user.code(XK_y)} : std::vector<unsigned>{});
  }
  at_event = nullptr;
  ASSERT_TRUE(XkbSetAutoRepeatRate(user.display(), XkbUseCoreKbd, delay, interval));
  XSync(user.display(), False);
}

// Keys are given back one at a time, each handled by the listener before
// the next: the one that completes an abbreviation starts the expansion's
// hold, and the keys after it stay back until that ends.
TEST_F(X11HookTest, AKeyGivenBackThatStartsANewHoldKeepsTheRestBack) {
  ASSERT_TRUE(user.use_real_keyboard());
  std::mutex mutex;
  std::unique_ptr<KeyHold> expansion;
  listening.emplace(*hook, [&](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyB})) return;
    auto held = hook->hold_user_keys();
    std::lock_guard lock(mutex);
    if (held) expansion = std::move(*held);
  });
  // The recording runs once the program's own key shows; nothing records it
  // here, so the window's keys tell.
  for (int attempt = 0; attempt < 50 && user.keys_received().empty(); ++attempt) {
    ASSERT_TRUE(hook->simulate(KeyPress{Key::ShiftRight}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{Key::ShiftRight}).has_value());
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(200ms);
  user.keys_received();

  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  for (const KeySym sym : {XK_a, XK_b, XK_c}) user.tap(sym);
  std::this_thread::sleep_for(100ms);
  (*hold)->release();
  std::unique_ptr<KeyHold> taken;
  {
    std::lock_guard lock(mutex);
    taken = std::move(expansion);
  }
  ASSERT_NE(taken, nullptr) << "the listener saw no b given back";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_a), user.code(XK_b)}));
  ASSERT_TRUE(hook->simulate(KeyPress{Key::Backspace}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::Backspace}).has_value());
  taken->release();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_BackSpace), user.code(XK_c)}));
}

// A listener behind the typing takes the hold late: the next abbreviation
// and the keys after it got in before the grab, and the output erased them
// with the first one. Given back, the key that completes the next
// abbreviation starts its hold; the keys after it are still to come back
// after that output, though they slipped in under the first hold.
TEST_F(X11HookTest, KeysThatSlippedInComeBackAfterANewHoldTakesOverTheirHandBack) {
  ASSERT_TRUE(user.use_real_keyboard());
  // Shared with the listener's thread, which may outlive a failed check.
  struct Holds {
    std::mutex mutex;
    std::unique_ptr<KeyHold> first;
    std::unique_ptr<KeyHold> second;
  };
  auto holds = std::make_shared<Holds>();
  at_event = [this, holds](const HookEvent& e) {
    if (e.own) return;
    std::unique_ptr<KeyHold>* slot = nullptr;
    if (e.kind == HookEventKind(KeyRelease{Key::KeyA})) {
      // The user typed on while the listener was still at this key.
      for (const KeySym sym : {XK_b, XK_c, XK_d}) user.tap(sym);
      slot = &holds->first;
    } else if (e.kind == HookEventKind(KeyPress{Key::KeyB})) {
      slot = &holds->second;
    } else {
      return;
    }
    auto held = hook->hold_user_keys();
    std::lock_guard lock(holds->mutex);
    if (held && *slot == nullptr) *slot = std::move(*held);
  };
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_a);
  const auto taken = [&](std::unique_ptr<KeyHold>& slot) {
    for (int waited = 0; waited < 500; ++waited) {
      {
        std::lock_guard lock(holds->mutex);
        if (slot != nullptr) return std::exchange(slot, nullptr);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::unique_ptr<KeyHold>();
  };
  const std::unique_ptr<KeyHold> first = taken(holds->first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->take_slipped(), "bcd");
  for (int erased = 0; erased < 4; ++erased) {
    ASSERT_TRUE(hook->simulate(KeyPress{Key::Backspace}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{Key::Backspace}).has_value());
  }
  ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyX}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyX}).has_value());
  first->release();
  const std::unique_ptr<KeyHold> second = taken(holds->second);
  ASSERT_NE(second, nullptr) << "the listener saw no b given back";
  ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyY}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyY}).has_value());
  second->release();
  std::this_thread::sleep_for(200ms);
  const unsigned backspace = user.code(XK_BackSpace);
  EXPECT_EQ(
      user.keys_received(),
      (std::vector<unsigned>{user.code(XK_a), user.code(XK_b), user.code(XK_c), user.code(XK_d),
                             backspace, backspace, backspace, backspace, user.code(XK_x),
                             user.code(XK_b), user.code(XK_y), user.code(XK_c), user.code(XK_d)}));
}

// A listener that is slow on a key given back (a loaded machine) lets the
// next ones go out before that key's match takes over: they are in the
// application like keys that got in before a grab, and the output erases
// them with the abbreviation and puts them after itself.
TEST_F(X11HookTest, KeysGivenBackBeforeASlowMatchTookOverComeAfterItsOutput) {
  ASSERT_TRUE(user.use_real_keyboard());
  struct Holds {
    std::mutex mutex;
    std::unique_ptr<KeyHold> second;
  };
  auto holds = std::make_shared<Holds>();
  at_event = [this, holds](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyPress{Key::KeyB})) return;
    // Longer than the keys given back wait for the listener twice (each
    // press goes with its release), shorter than three times: c and d are
    // out before the match takes over the hand-back.
    std::this_thread::sleep_for(500ms);
    auto held = hook->hold_user_keys();
    std::lock_guard lock(holds->mutex);
    if (held) holds->second = std::move(*held);
  };
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto first = hook->hold_user_keys();
  ASSERT_TRUE(first.has_value());
  for (const KeySym sym : {XK_b, XK_c, XK_d}) user.tap(sym);
  std::this_thread::sleep_for(100ms);
  (*first)->release();
  std::unique_ptr<KeyHold> second;
  {
    std::lock_guard lock(holds->mutex);
    second = std::move(holds->second);
  }
  ASSERT_NE(second, nullptr) << "the listener saw no b given back";
  // The expansion: its abbreviation and what slipped in after it go, the
  // snippet comes.
  const std::size_t erase = 1 + second->take_slipped().size();
  for (std::size_t erased = 0; erased < erase; ++erased) {
    ASSERT_TRUE(hook->simulate(KeyPress{Key::Backspace}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{Key::Backspace}).has_value());
  }
  ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyY}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyY}).has_value());
  second->release();
  std::this_thread::sleep_for(200ms);
  std::string text;
  for (const unsigned code : user.keys_received()) {
    if (code == user.code(XK_BackSpace)) {
      if (!text.empty()) text.pop_back();
      continue;
    }
    for (const char letter : std::string("bcdy")) {
      if (code == user.code(static_cast<KeySym>(letter))) text += letter;
    }
  }
  EXPECT_EQ(text, "ycd");
}

// A key still held down when the hold ends is given back pressed, and let
// go later on the user's own keyboard: the next hold gives it back again,
// also with the key repeat off, as some users set it (a press of a key
// still down somewhere is then dropped, not taken for a repeat).
TEST_F(X11HookTest, AKeyStillDownWhenTheHoldEndsIsGivenBackEveryTime) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) {
      XAutoRepeatOff(user.display());
      XSync(user.display(), False);
    }
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value());
    user.key(XK_space, true);
    std::this_thread::sleep_for(50ms);
    std::thread later([&] {
      std::this_thread::sleep_for(100ms);
      user.key(XK_space, false);
    });
    (*hold)->release();
    later.join();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_space)});
  }
  // The program's own typing of that key is not swallowed either.
  ASSERT_TRUE(hook->simulate(KeyPress{Key::Space}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::Space}).has_value());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_space)});
  XAutoRepeatOn(user.display());
  XSync(user.display(), False);
}

// The user types on without a pause as the keys held are given back, so
// that the keyboards are let go while keys keep coming: a key the grab
// caught as it ended went to the application after keys typed later (two
// keys swapped), and one given back pressed, whose release went the same
// way, kept the key down and swallowed the user's next press of it (a key
// lost). Every key arrives once, in the order typed; letters come twice in
// a row for the second.
TEST_F(X11HookTest, KeysTypedOnAsTheHoldEndsArriveOnceAndInOrder) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  const std::vector<KeySym> pattern = {XK_o, XK_o, XK_p, XK_e, XK_e, XK_h, XK_n, XK_n};
  std::vector<unsigned> typed;
  for (int i = 0; i < 600; ++i) typed.push_back(user.code(pattern[i % pattern.size()]));
  // On a thread of its own, chosen before a grab floats the keyboard.
  User fingers;
  ASSERT_TRUE(fingers.use_real_keyboard());
  std::atomic<bool> typing{true};
  std::thread typist([&] {
    for (std::size_t i = 0; i < typed.size(); ++i) {
      const KeySym key = pattern[i % pattern.size()];
      fingers.key(key, true);
      std::this_thread::sleep_for(1ms);
      fingers.key(key, false);
      std::this_thread::sleep_for(1ms);
    }
    typing = false;
  });
  // Expansions one after the other, each holding the keys for a moment.
  int holds = 0;
  while (typing) {
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value());
    std::this_thread::sleep_for(2ms);
    (*hold)->release();
    ++holds;
    std::this_thread::sleep_for(1ms);
  }
  typist.join();
  std::this_thread::sleep_for(300ms);
  const std::vector<unsigned> received = user.keys_received();
  const auto [left, right] = std::mismatch(typed.begin(), typed.end(), received.begin(), received.end());
  EXPECT_TRUE(left == typed.end() && right == received.end())
      << received.size() << " of " << typed.size() << " keys received over " << holds
      << " holds; the first difference at key " << left - typed.begin();
}

// A key given back pressed and let go on the user's own keyboard stays down
// on the XTEST keyboard until the listener hears the release. The program
// may type that key before then (the listener is busy, or a new hold began
// first): its press must not be swallowed, with the key repeat off neither.
TEST_F(X11HookTest, TheProgramsKeyIsTypedWhileAKeyGivenBackAwaitsItsRelease) {
  ASSERT_TRUE(user.use_real_keyboard());
  XAutoRepeatOff(user.display());
  XSync(user.display(), False);
  struct Case {
    const char* name;
    bool under_a_new_hold;
  };
  // The presses the window receives once `want` have come (5 s at most),
  // with any that follow within 100 ms: a key typed twice shows.
  const auto received = [&](std::size_t want) {
    std::vector<unsigned> got;
    const auto more = [&] {
      const auto now = user.keys_received();
      got.insert(got.end(), now.begin(), now.end());
      return got.size() >= want;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!more() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    more();
    return got;
  };
  for (const Case c : {Case{"no hold", false}, Case{"under a new hold", true}}) {
    SCOPED_TRACE(c.name);
    // Nothing listens: the release is never heard.
    auto first = hook->hold_user_keys();
    ASSERT_TRUE(first.has_value());
    user.key(XK_e, true);
    std::this_thread::sleep_for(50ms);
    (*first)->release();
    user.key(XK_e, false);
    EXPECT_EQ(received(1), std::vector<unsigned>{user.code(XK_e)});

    std::unique_ptr<KeyHold> second;
    if (c.under_a_new_hold) {
      auto taken = hook->hold_user_keys();
      ASSERT_TRUE(taken.has_value());
      second = std::move(*taken);
    }
    ASSERT_TRUE(hook->simulate(KeyPress{Key::KeyE}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{Key::KeyE}).has_value());
    EXPECT_EQ(received(1), std::vector<unsigned>{user.code(XK_e)}) << "the program's e was swallowed";
    if (second) second->release();
  }
  XAutoRepeatOn(user.display());
  XSync(user.display(), False);
}

// A key given back says how long it waited, so that rules about time go by
// when the user typed it; a key typed later says nothing.
TEST_F(X11HookTest, AKeyGivenBackSaysHowLongItWasHeld) {
  ASSERT_TRUE(user.use_real_keyboard());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  user.tap(XK_x);
  std::this_thread::sleep_for(300ms);
  (*hold)->release();
  user.tap(XK_c);
  ASSERT_TRUE(log.wait_for_count(4));
  const auto events = log.events();
  ASSERT_EQ(kinds(events), (std::vector<HookEventKind>{KeyPress{Key::KeyX}, KeyRelease{Key::KeyX},
                                                       KeyPress{Key::KeyC}, KeyRelease{Key::KeyC}}));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GE(events[i].held_for, 290ms) << i;
    EXPECT_LT(events[i].held_for, 5s) << i;
  }
  EXPECT_EQ(events[2].held_for, 0ms);
  EXPECT_EQ(events[3].held_for, 0ms);
}

// Erased by the program's output, the key that slipped in comes again after
// it, and the listener sees it then; not erased, it stays where it landed,
// and the listener, which missed it, is not told twice about a key the
// application has. A key that BackSpace cannot undo is never taken back.
// One let go only once the grab holds the keyboard is still down for the
// server when it comes again: it goes up first, or its press is lost; with
// the key repeat off too, when a press of a key still down is dropped.
TEST_F(X11HookTest, AKeyThatSlipsInBeforeAHoldComesAfterTheOutputOnlyWhenErased) {
  const struct {
    const char* name;
    KeySym sym;
    Key key;
    bool take;
    std::string text;  // what the hold answers
    bool let_go_before_the_grab = true;
    bool key_repeat = true;
  } cases[] = {
      {"erased", XK_x, Key::KeyX, true, "x"},
      {"erased, let go under the hold", XK_x, Key::KeyX, true, "x", false},
      {"erased, let go under the hold, key repeat off", XK_x, Key::KeyX, true, "x", false, false},
      {"left", XK_x, Key::KeyX, false, ""},
      {"not erasable", XK_Left, Key::LeftArrow, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(user.use_real_keyboard());
    if (c.key_repeat) {
      XAutoRepeatOn(user.display());
    } else {
      XAutoRepeatOff(user.display());
    }
    XSync(user.display(), False);
    auto hold = hold_with_a_key_slipped_in(c.sym, c.let_go_before_the_grab);
    ASSERT_NE(hold, nullptr);
    if (!c.let_go_before_the_grab) user.key(c.sym, false);
    EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_a), user.code(c.sym)}));
    EXPECT_EQ(kinds(log.events()),
              (std::vector<HookEventKind>{KeyPress{Key::KeyA}, KeyRelease{Key::KeyA}}))
        << "the listener saw the key that slipped in before the hold said what to do with it";
    if (c.take) {
      EXPECT_EQ(hold->take_slipped(), c.text);
      EXPECT_EQ(hold->take_slipped(), "") << "taken once";
    }
    ASSERT_NO_FATAL_FAILURE(output_after_a_key_and_its_release());
    hold->release();
    std::this_thread::sleep_for(200ms);
    std::vector<HookEventKind> expected{KeyPress{Key::KeyA},    KeyRelease{Key::KeyA},
                                        KeyPress{Key::Backspace}, KeyRelease{Key::Backspace},
                                        KeyPress{Key::KeyB},    KeyRelease{Key::KeyB}};
    std::vector<unsigned> window{user.code(XK_BackSpace), user.code(XK_b)};
    if (!c.text.empty()) {
      if (!c.let_go_before_the_grab) expected.push_back(KeyRelease{c.key});
      expected.insert(expected.end(), {KeyPress{c.key}, KeyRelease{c.key}});
      window.push_back(user.code(c.sym));
    }
    EXPECT_EQ(user.keys_received(), window);
    EXPECT_EQ(kinds(log.events()), expected);
    listening.reset();
    log.clear();
  }
  XAutoRepeatOn(user.display());
  XSync(user.display(), False);
}

// A listener that lags behind the keyboard (a loaded machine): before the
// program outputs anything of its own it waits until the listener has
// handled every key the user typed before, so that an abbreviation among
// them is matched first. From the listener's own callback it cannot wait.
TEST_F(X11HookTest, CatchingUpWaitsForTheListenerToHandleTheKeysTypedBefore) {
  std::atomic<int> handled{0};
  std::atomic<bool> returned_in_callback{false};
  at_event = [&](const HookEvent& e) {
    if (e.own) return;
    std::this_thread::sleep_for(40ms);
    if (e.kind == HookEventKind(KeyRelease{Key::KeyC})) {
      hook->catch_up(10s);
      returned_in_callback = true;
    }
    ++handled;
  };
  ASSERT_NO_FATAL_FAILURE(start_listening());
  for (const KeySym key : {XK_a, XK_b, XK_c, XK_d}) user.tap(key);
  hook->catch_up(10s);
  EXPECT_EQ(handled.load(), 8) << "keys typed before the catch-up were still on their way";
  EXPECT_TRUE(returned_in_callback.load());

  listening.reset();
  hook->catch_up(10s);  // nothing listens: at once
}

// An application of its own with the keyboard focus, on a connection of
// its own, that answers the window manager's ping as applications do: from
// the loop that reads its events, so that its answer comes after every key
// sent before the question. It notes how many key presses it had read at
// each answer, and can stop answering, as a busy application does.
class PingedWindow {
 public:
  PingedWindow() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    root_ = XDefaultRootWindow(display_);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    window_ = XCreateSimpleWindow(display_, root_, 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XSetWMProtocols(display_, window_, &ping_, 1);
    // Focus can go only to a window on the screen; a window manager that
    // is still starting drops map requests, so the request is repeated.
    const auto until = std::chrono::steady_clock::now() + 5s;
    bool mapped = false;
    for (int attempt = 0; !mapped && std::chrono::steady_clock::now() < until; ++attempt) {
      if (attempt % 50 == 0) XMapRaised(display_, window_);
      XSync(display_, False);
      XEvent event;
      mapped = XCheckTypedWindowEvent(display_, window_, MapNotify, &event);
      if (!mapped) std::this_thread::sleep_for(5ms);
    }
    while (mapped && !focused_ && std::chrono::steady_clock::now() < until) {
      XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(display_, &focus, &revert);
      focused_ = focus == window_;
      if (!focused_) std::this_thread::sleep_for(20ms);
    }
    thread_ = std::thread([this] { read_events(); });
  }
  ~PingedWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  PingedWindow(const PingedWindow&) = delete;
  PingedWindow& operator=(const PingedWindow&) = delete;

  bool focused() const { return focused_; }
  void stop_answering() { answering_ = false; }
  std::vector<int> presses_at_answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  // The event type of a key press; Xlib's macro of that name is undone above.
  static constexpr int kKeyPressEvent = 2;

  void read_events() {
    int presses = 0;
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == kKeyPressEvent) ++presses;
        if (event.type == ClientMessage && event.xclient.message_type == protocols_ &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping_ && answering_) {
          {
            std::lock_guard lock(mutex_);
            answers_.push_back(presses);
          }
          event.xclient.window = root_;
          XSendEvent(display_, root_, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
          XFlush(display_);
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  Atom protocols_ = 0;
  Atom ping_ = 0;
  bool focused_ = false;
  std::atomic<bool> answering_{true};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> answers_;
  std::thread thread_;
};

// The program goes on after a batch of its keys once they are taken: an
// application that answers pings has read every one of them by its
// answer; one that takes no pings has them delivered once the display
// carried them out; one that stops answering holds the program up no
// longer than the limit.
TEST_F(X11HookTest, InputIsTakenOnceTheFocusedApplicationReadItOrElseOnceTheDisplayDeliveredIt) {
  EXPECT_TRUE(hook->acknowledges_input());
  auto tap = [&](Key key) {
    ASSERT_TRUE(hook->simulate(KeyPress{key}).has_value());
    ASSERT_TRUE(hook->simulate(KeyRelease{key}).has_value());
  };
  // The fixture's window takes no pings.
  tap(Key::KeyA);
  EXPECT_EQ(hook->await_input_taken(2s), InputTaken::ByDisplay);
  EXPECT_EQ(user.keys_received().size(), 1u);

  PingedWindow application;
  ASSERT_TRUE(application.focused());
  for (int i = 0; i < 20; ++i) tap(Key::Backspace);
  EXPECT_EQ(hook->await_input_taken(5s), InputTaken::ByApplication);
  EXPECT_EQ(application.presses_at_answers(), std::vector<int>{20});

  application.stop_answering();
  tap(Key::Backspace);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(hook->await_input_taken(150ms), InputTaken::NotYet);
  // Waited the limit, to the millisecond it is counted in.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 149ms);

  // A hook that may not post input cannot tell either.
  auto denied = create_hook({.backend = Backend::X11, .deny_trust = true});
  EXPECT_FALSE(denied->acknowledges_input());
  EXPECT_EQ(denied->await_input_taken(1s), InputTaken::Unknown);
}

// Another program whose windows take the focus and close again at once,
// one after the other, as questions answered as soon as they show: each
// takes pings and lives a round trip of its program's.
class WindowsClosingAtOnce {
 public:
  WindowsClosingAtOnce() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) thread_ = std::thread([this] { open_and_close(); });
  }
  ~WindowsClosingAtOnce() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  WindowsClosingAtOnce(const WindowsClosingAtOnce&) = delete;
  WindowsClosingAtOnce& operator=(const WindowsClosingAtOnce&) = delete;

  bool connected() const { return display_ != nullptr; }
  int closed() const { return closed_.load(); }

 private:
  void open_and_close() {
    const Window root = XDefaultRootWindow(display_);
    Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    // Shown at once, without the window manager: focus goes only to a
    // window on the screen.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    while (!stop_.load()) {
      const Window window = XCreateWindow(display_, root, 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWOverrideRedirect, &attributes);
      XSetWMProtocols(display_, window, &ping, 1);
      XMapWindow(display_, window);
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
      XSync(display_, False);
      XDestroyWindow(display_, window);
      XSync(display_, False);
      ++closed_;
    }
  }

  Display* display_;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// The highest key code without symbols, as xdotool picks one to bind a
// character the keymap lacks; 0 when there is none.
int spare_key_code(Display* display) {
  int low = 0;
  int high = 0;
  XDisplayKeycodes(display, &low, &high);
  int per_code = 0;
  KeySym* mapping = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
  if (mapping == nullptr) return 0;
  int spare = 0;
  for (int code = high; code >= low && spare == 0; --code) {
    const KeySym* symbols = mapping + (code - low) * per_code;
    if (std::all_of(symbols, symbols + per_code, [](KeySym sym) { return sym == NoSymbol; })) spare = code;
  }
  XFree(mapping);
  return spare;
}

// Another program on a connection of its own, and the spare code it binds
// characters to; 0 when it cannot connect or there is none.
struct SpareCodeTypist {
  tvl_testing::XTestUser program;
  int code = program.connected() ? spare_key_code(program.display()) : 0;
};

// Another program types characters the keymap lacks as xdotool does: each
// one bound to a spare key code, that key pressed and let go, and the
// binding taken away again, or the code bound to its next character. Here
// it does all that in one go with the server held, as a busy machine may
// leave the program's threads waiting that long; the code is left bound to
// `left_bound`.
void type_on_a_bound_code(Display* display, int code, const std::vector<KeySym>& typed,
                          KeySym left_bound = NoSymbol) {
  const auto bind = [&](KeySym symbol) { XChangeKeyboardMapping(display, code, 1, &symbol, 1); };
  XGrabServer(display);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    bind(typed[i]);
    XTestFakeKeyEvent(display, static_cast<unsigned>(code), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
    bind(i + 1 < typed.size() ? NoSymbol : left_bound);
  }
  XUngrabServer(display);
  XSync(display, False);
}

// Keys typed so while held: the holder asks for the code's symbols once it
// has the key, and the server answers only after the binding is gone.
// Given back, each key still types what it was bound to, and a key whose
// code keeps that binding goes back on its own code.
TEST_F(X11HookTest, AHeldKeyOnACodeBoundForItAloneTypesWhatItWasBoundToWhenPressed) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  const SpareCodeTypist other;
  ASSERT_NE(other.code, 0) << "no other program, or the keymap has no spare key code";
  Display* display = other.program.display();
  const int spare = other.code;
  struct Case {
    const char* name;
    std::vector<KeySym> typed;
    KeySym left_bound;  // what the code has once they are typed
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"each binding taken away after its key", {XK_eacute, XK_udiaeresis}, NoSymbol, {"\xC3\xA9", "\xC3\xBC"}},
      {"the code bound to the next character", {XK_eacute}, XK_adiaeresis, {"\xC3\xA9"}},
      {"the binding kept", {XK_egrave}, XK_egrave, {"\xC3\xA8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    user.keys_received();
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value()) << to_string(hold.error());
    type_on_a_bound_code(display, spare, c.typed, c.left_bound);
    (*hold)->release();
    ASSERT_TRUE(log.wait_for_count(2 * c.typed.size()));
    std::vector<std::string> shown;
    for (const HookEvent& e : log.events()) {
      if (std::holds_alternative<KeyPress>(e.kind)) shown.push_back(e.name.value_or("(nothing)"));
    }
    EXPECT_EQ(shown, c.shown);
    const std::vector<unsigned> received = user.keys_received();
    if (c.left_bound == c.typed.back()) {
      EXPECT_EQ(received, std::vector<unsigned>{static_cast<unsigned>(spare)}) << "bound again needlessly";
    } else {
      EXPECT_EQ(received.size(), c.typed.size());
    }
  }
  KeySym nothing = NoSymbol;
  XChangeKeyboardMapping(display, spare, 1, &nothing, 1);
  XSync(display, False);
  listening.reset();  // before the other program goes
}

// Another program that takes its binding of `code` away the moment a
// second look at that code's symbols alone reaches the display: the
// holder's first look comes as its grab catches the key, the second just
// before it gives the key back. xdotool takes its binding away a few
// milliseconds after its press, which on a busy machine may fall anywhere,
// right after that second look too.
class BindingTakenAwayAtTheSecondLook {
 public:
  explicit BindingTakenAwayAtTheSecondLook(int code)
      : code_(code), control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)), taker_(XOpenDisplay(nullptr)) {
    if (control_ == nullptr || data_ == nullptr || taker_ == nullptr) return;
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return;
    range->core_requests.first = kGetKeyboardMapping;
    range->core_requests.last = kGetKeyboardMapping;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ == 0) return;
    thread_ = std::thread([this] {
      XRecordEnableContext(data_, context_, &BindingTakenAwayAtTheSecondLook::seen, reinterpret_cast<XPointer>(this));
    });
    for (int i = 0; i < 500 && !started_.load(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~BindingTakenAwayAtTheSecondLook() {
    if (thread_.joinable()) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
      thread_.join();
    }
    if (context_ != 0) XRecordFreeContext(control_, context_);
    for (Display* display : {control_, data_, taker_}) {
      if (display != nullptr) XCloseDisplay(display);
    }
  }
  BindingTakenAwayAtTheSecondLook(const BindingTakenAwayAtTheSecondLook&) = delete;
  BindingTakenAwayAtTheSecondLook& operator=(const BindingTakenAwayAtTheSecondLook&) = delete;

  bool recording() const { return started_.load(); }
  bool taken_away() const { return taken_away_.load(); }

 private:
  static constexpr unsigned char kGetKeyboardMapping = 101;  // X_GetKeyboardMapping

  static void seen(XPointer self, XRecordInterceptData* data) {
    auto* me = reinterpret_cast<BindingTakenAwayAtTheSecondLook*>(self);
    if (data->category == XRecordStartOfData) me->started_ = true;
    // A GetKeyboardMapping request: first code at byte 4, count at 5.
    if (data->category == XRecordFromClient && data->data_len * 4 >= 8 && data->data[0] == kGetKeyboardMapping &&
        data->data[4] == me->code_ && data->data[5] == 1 && ++me->looks_ == 2) {
      KeySym nothing = NoSymbol;
      XChangeKeyboardMapping(me->taker_, me->code_, 1, &nothing, 1);
      XFlush(me->taker_);
      me->taken_away_ = true;
    }
    XRecordFreeData(data);
  }

  int code_;
  Display* control_;
  Display* data_;
  Display* taker_;  // the recording's thread alone
  XRecordContext context_ = 0;
  int looks_ = 0;  // the recording's thread alone
  std::atomic<bool> started_{false};
  std::atomic<bool> taken_away_{false};
  std::thread thread_;
};

// A key another program typed on a code bound for it, held, its binding
// still there as the hold ends: the holder looks at the code and gives the
// key back on it. The binding taken away right after that look, the key
// must still type what it was bound to, not nothing.
TEST_F(X11HookTest, AHeldKeyGoesBackWhileItsCodeTypesWhatTheHolderLookedAt) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  const SpareCodeTypist other;
  ASSERT_NE(other.code, 0) << "no other program, or the keymap has no spare key code";
  Display* display = other.program.display();
  const int spare = other.code;
  constexpr int kRounds = 12;
  std::vector<std::string> shown;
  int taken_away = 0;
  for (int round = 0; round < kRounds; ++round) {
    log.clear();
    KeySym accent = XK_eacute;
    XChangeKeyboardMapping(display, spare, 1, &accent, 1);
    XSync(display, False);
    BindingTakenAwayAtTheSecondLook taker(spare);
    ASSERT_TRUE(taker.recording());
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value()) << to_string(hold.error());
    XTestFakeKeyEvent(display, static_cast<unsigned>(spare), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned>(spare), False, CurrentTime);
    XSync(display, False);
    (*hold)->release();
    ASSERT_TRUE(log.wait_for_count(2));
    const auto events = log.events();
    const auto press = std::find_if(events.begin(), events.end(),
                                    [](const HookEvent& e) { return std::holds_alternative<KeyPress>(e.kind); });
    ASSERT_NE(press, events.end());
    shown.push_back(press->name.value_or("(nothing)"));
    if (taker.taken_away()) ++taken_away;
  }
  EXPECT_EQ(shown, std::vector<std::string>(kRounds, "\xC3\xA9"))
      << "the binding was taken away after the holder's look in " << taken_away << " rounds";
  EXPECT_GT(taken_away, 0) << "the holder never looked at the code twice";
  KeySym nothing = NoSymbol;
  XChangeKeyboardMapping(display, spare, 1, &nothing, 1);
  XSync(display, False);
  user.keys_received();
  listening.reset();  // before the other program goes
}

// Such a key slips in right after an abbreviation, before the hold takes
// effect. The listener reads the keyboard's description again once the
// binding has gone, and still says what the key typed: the deletion takes
// it back with the abbreviation, and it comes back after the output as
// the character it was, whether the code has nothing left by then or has
// been bound to the other program's next character (`left_bound`).
void X11HookTest::a_key_on_a_bound_code_slips_in_and_comes_back(KeySym left_bound) {
  const SpareCodeTypist other;
  ASSERT_NE(other.code, 0) << "no other program, or the keymap has no spare key code";
  Display* display = other.program.display();
  const int spare = other.code;
  const std::unique_ptr<KeyHold> hold =
      hold_right_after_a([&] { type_on_a_bound_code(display, spare, {XK_eacute}, left_bound); });
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->take_slipped(), "\xC3\xA9") << "the key's character is not erased with the abbreviation";
  ASSERT_NO_FATAL_FAILURE(output_after_a_key_and_its_release());
  hold->release();
  ASSERT_TRUE(log.wait_for_count(8));
  const auto events = log.events();
  ASSERT_TRUE(std::holds_alternative<KeyPress>(events[6].kind));
  EXPECT_EQ(events[6].name, "\xC3\xA9") << "given back as something else";
  const std::vector<unsigned> received = user.keys_received();
  ASSERT_EQ(received.size(), 5u);
  EXPECT_EQ(received[1], static_cast<unsigned>(spare)) << "the key slipped in before the hold";
  EXPECT_EQ(received.back(), events[6].platform_code);
  KeySym nothing = NoSymbol;
  XChangeKeyboardMapping(display, spare, 1, &nothing, 1);
  XSync(display, False);
  listening.reset();  // before the other program goes
}

TEST_F(X11HookTest, AKeyOnACodeBoundForItAloneThatSlipsInBeforeAHoldComesBackAfterTheOutput) {
  a_key_on_a_bound_code_slips_in_and_comes_back(NoSymbol);
}

TEST_F(X11HookTest, AKeyThatSlipsInBeforeAHoldComesBackAsItsCharacterAfterItsCodeWasBoundToTheNext) {
  a_key_on_a_bound_code_slips_in_and_comes_back(XK_udiaeresis);
}

// Such a key's press slips in before the hold, and its release comes
// while the keys are held, once the other program has taken its binding
// away: the key comes back on a code of the holder's own. The other
// program then binds its next character to the same spare code, as
// xdotool does: that press types too.
TEST_F(X11HookTest, ASpareCodeWhosePressSlippedInBeforeAHoldTypesTheNextCharacterBoundToIt) {
  const SpareCodeTypist other;
  ASSERT_NE(other.code, 0) << "no other program, or the keymap has no spare key code";
  Display* display = other.program.display();
  const int spare = other.code;
  const auto bind = [&](KeySym symbol) {
    XChangeKeyboardMapping(display, spare, 1, &symbol, 1);
    XSync(display, False);
  };
  const auto key = [&](bool press) {
    XTestFakeKeyEvent(display, static_cast<unsigned>(spare), press ? True : False, CurrentTime);
    XSync(display, False);
  };
  const std::unique_ptr<KeyHold> hold = hold_right_after_a([&] {
    bind(XK_eacute);
    key(true);
  });
  ASSERT_NE(hold, nullptr);
  bind(NoSymbol);
  key(false);
  EXPECT_EQ(hold->take_slipped(), "\xC3\xA9");
  ASSERT_NO_FATAL_FAILURE(output_after_a_key_and_its_release());
  hold->release();
  const auto pressed = [](std::string_view name) {
    return [name](const std::vector<HookEvent>& events) {
      return std::any_of(events.begin(), events.end(), [&](const HookEvent& e) {
        return !e.own && std::holds_alternative<KeyPress>(e.kind) && e.name == name;
      });
    };
  };
  ASSERT_TRUE(log.wait_until(pressed("\xC3\xA9"), 5s)) << "the accent never came back";
  bind(XK_udiaeresis);
  key(true);
  key(false);
  bind(NoSymbol);
  EXPECT_TRUE(log.wait_until(pressed("\xC3\xBC"), 5s)) << "the next character on the spare code typed nothing";
  listening.reset();  // before the other program goes
}

// The program asks the focused application whether it has taken its keys
// while that application's windows close: after each batch of keys, and as
// a hold gives back a key another program typed on a spare key code (the
// hold binds a code of its own for it and asks whether the key was taken
// before it takes that binding back). A window that is gone by the time
// the ping reaches it is no error: the program goes on, and keys typed on
// still reach the listener.
TEST_F(X11HookTest, TheFocusedApplicationIsAskedWhileItsWindowsCloseOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  const SpareCodeTypist other;
  ASSERT_NE(other.code, 0) << "no other program, or the keymap has no spare key code";
  Display* display = other.program.display();
  const int spare = other.code;

  WindowsClosingAtOnce closing;
  ASSERT_TRUE(closing.connected());
  while (closing.closed() < 5) std::this_thread::sleep_for(1ms);
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 20; ++i) {
      (void)hook->ask_focused(5ms);
      (void)hook->await_input_taken(5ms);
    }
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value()) << "round " << round;
    // Bound for one key, as xdotool does, and let go of again while held.
    KeySym e_acute = XK_eacute;
    XChangeKeyboardMapping(display, spare, 1, &e_acute, 1);
    XSync(display, False);
    XTestFakeKeyEvent(display, static_cast<unsigned>(spare), True, CurrentTime);
    XTestFakeKeyEvent(display, static_cast<unsigned>(spare), False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(30ms);
    KeySym nothing = NoSymbol;
    XChangeKeyboardMapping(display, spare, 1, &nothing, 1);
    XSync(display, False);
    (*hold)->release();
  }
  EXPECT_GT(closing.closed(), kRounds * 5) << "the windows closed too seldom to meet the ping";
  // Still listening, and still pinging: the next key is heard.
  log.clear();
  user.tap(XK_b);
  EXPECT_TRUE(log.wait_until(
      [](const std::vector<HookEvent>& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const HookEvent& e) { return e.kind == HookEventKind(KeyRelease{Key::KeyB}); });
      },
      5s));
}

// A listener busy with earlier keys receives the later ones late, and
// says by how much: the key was typed that long before it was received.
TEST_F(X11HookTest, AKeyReceivedLateSaysHowLate) {
  at_event = [](const HookEvent& e) {
    if (!e.own) std::this_thread::sleep_for(100ms);
  };
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_a);
  user.tap(XK_b);
  ASSERT_TRUE(log.wait_for_count(4));
  const auto events = log.events();
  // Typed at once, received 100 ms apart: the last one waited for three.
  EXPECT_GE(events[3].late_by, 250ms);
  EXPECT_LT(events[3].late_by, 60s);
  EXPECT_GE(events[3].late_by - events[0].late_by, 250ms);
  EXPECT_EQ(events[3].held_for, 0ms) << "nothing held it";
}

// The user types "a", whose handling takes a hold; before the listener
// gets there the user types "x", the program asks to catch up, and the
// user types "y". Both keys got in before the grab: the catch-up's marker
// on the way does not end the hold's slip, only the hold's own does.
TEST_F(X11HookTest, AKeySlippingInAfterACatchUpWasAskedIsStillTheHolds) {
  ASSERT_TRUE(user.use_real_keyboard());
  // Shared with the listener's thread, which may outlive a failed check.
  struct Steps {
    std::promise<void> typed;
    std::promise<std::unique_ptr<KeyHold>> held;
    std::atomic<bool> done{false};
  };
  auto steps = std::make_shared<Steps>();
  at_event = [this, steps, typed = steps->typed.get_future().share()](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyA}) || steps->done.exchange(true)) return;
    typed.wait_for(10s);
    auto held = hook->hold_user_keys();
    steps->held.set_value(held ? std::move(*held) : nullptr);
  };
  auto held = steps->held.get_future();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_a);
  user.tap(XK_x);
  std::thread catching_up([&] { hook->catch_up(10s); });
  // The catch-up's marker is sent as it starts.
  std::this_thread::sleep_for(100ms);
  user.tap(XK_y);
  steps->typed.set_value();
  catching_up.join();
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  const std::unique_ptr<KeyHold> hold = held.get();
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->take_slipped(), "xy");
  EXPECT_EQ(kinds(log.events()), (std::vector<HookEventKind>{KeyPress{Key::KeyA}, KeyRelease{Key::KeyA}}))
      << "the listener saw a key that slipped in before the hold said what to do with it";
  hold->release();
}

// Another program that holds the keyboard keeps it: the hold is refused and
// the keys go on as they would.
TEST_F(X11HookTest, AHoldIsRefusedWhileAnotherProgramHoldsTheKeyboard) {
  ASSERT_TRUE(user.use_real_keyboard());
  tvl_testing::XTestUser other;
  ASSERT_TRUE(other.use_real_keyboard()) << "the other program speaks XInput 2";
  Display* display = other.display();
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  std::vector<int> keyboards;
  for (int i = 0; i < count; ++i) {
    if (devices[i].use == XISlaveKeyboard && std::string(devices[i].name).find("XTEST") == std::string::npos) {
      keyboards.push_back(devices[i].deviceid);
    }
  }
  XIFreeDeviceInfo(devices);
  ASSERT_FALSE(keyboards.empty());
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  for (const int device : keyboards) {
    XIEventMask mask{.deviceid = device, .mask_len = sizeof bits, .mask = bits};
    ASSERT_EQ(XIGrabDevice(display, device, XDefaultRootWindow(display), CurrentTime, 0L,
                           XIGrabModeAsync, XIGrabModeAsync, False, &mask),
              GrabSuccess);
  }
  XSync(display, False);

  const auto hold = hook->hold_user_keys();
  ASSERT_FALSE(hold.has_value());
  EXPECT_EQ(hold.error(), HoldError{HoldError::Kind::KeyboardTaken});

  for (const int device : keyboards) XIUngrabDevice(display, device, CurrentTime);
  XSync(display, False);
  auto later = hook->hold_user_keys();
  EXPECT_TRUE(later.has_value()) << "the keyboard is free again";
}

// Another program typing on the XTEST keyboard every program shares, as
// xdotool, on-screen keyboards and remote desktops do; a hold holds it too.
using OtherProgram = tvl_testing::XTestUser;

// Taps `sym` on its own connection as fast as it goes until destroyed.
class TypingWithoutPause {
 public:
  explicit TypingWithoutPause(KeySym sym)
      : thread_([this, sym] {
          OtherProgram other;
          if (!other.connected()) return;
          while (!stop_.load()) {
            other.tap(sym);
            ++taps_;
          }
        }) {}
  ~TypingWithoutPause() {
    stop_ = true;
    thread_.join();
  }
  int taps() const { return taps_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> taps_{0};
  std::thread thread_;
};

TEST_F(X11HookTest, TheProgramsStrokesNeverMeetAnotherProgramsKeys) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  constexpr int kPastes = 40;
  {
    TypingWithoutPause other(XK_a);
    while (other.taps() < 5) std::this_thread::sleep_for(1ms);
    const std::vector<HookEventKind> paste = {KeyPress{Key::ControlLeft}, KeyPress{Key::KeyV}, KeyRelease{Key::KeyV},
                                              KeyRelease{Key::ControlLeft}};
    for (int i = 0; i < kPastes; ++i) ASSERT_TRUE(hook->simulate_together(paste).has_value());
  }
  int pastes = 0;
  int shortcuts = 0;
  for (const auto& press : user.presses_received()) {
    if (press.code == user.code(XK_v) && press.state == ControlMask) ++pastes;
    if (press.code == user.code(XK_a) && (press.state & ControlMask) != 0) ++shortcuts;
  }
  EXPECT_EQ(pastes, kPastes);
  EXPECT_EQ(shortcuts, 0) << "the other program's key came with the program's Control";
}

// Both type on one keyboard, whose server drops the press of a key it has
// down already: another program's space still down must not cost the
// program its own.
TEST_F(X11HookTest, TheProgramsKeyArrivesWhileAnotherProgramHoldsTheSameKeyDown) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.key(XK_space, true);
  ASSERT_TRUE(hook->simulate_together(std::vector<HookEventKind>{KeyPress{Key::Space}, KeyRelease{Key::Space}}));
  user.key(XK_space, false);
  user.tap(XK_space);
  const unsigned space = user.code(XK_space);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{space, space, space}));
}

// Keys given back go out on the core keyboard, which the XTEST keyboard
// other programs type on belongs to, and whose server drops the press of a
// key it has down already. Another program that presses a key while the
// same key is given back (here while the listener handles the press given
// back) still types it, after the keys held before it.
TEST_F(X11HookTest, AnotherProgramsKeyIsKeptWhileTheSameKeyIsGivenBack) {
  ASSERT_TRUE(user.use_real_keyboard());
  OtherProgram other;
  ASSERT_TRUE(other.connected());
  std::atomic<bool> typed{false};
  at_event = [&](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyPress{Key::KeyX}) || typed.exchange(true)) return;
    other.tap(XK_x);
  };
  ASSERT_NO_FATAL_FAILURE(start_listening());
  auto hold = hook->hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  for (const KeySym sym : {XK_x, XK_y}) user.tap(sym);
  std::this_thread::sleep_for(100ms);
  (*hold)->release();
  ASSERT_TRUE(log.wait_for_count(4));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(typed.load());
  EXPECT_EQ(user.keys_received(),
            (std::vector<unsigned>{user.code(XK_x), user.code(XK_y), user.code(XK_x)}))
      << "the other program's x came while the x given back was down, and was dropped or put before the y";
  listening.reset();  // before the other program goes
}

// Another program's key pressed after the abbreviation slipped in; its
// release came once the deletion was under way, and went to the window as
// it came. Given back, that press goes up again at once, though the person
// typed the same key meanwhile: that program's next press of it, while the
// keys are still being given back, is typed too.
TEST_F(X11HookTest, AKeyWhoseReleaseWentThroughIsLetGoAgainAsItIsGivenBack) {
  tvl_testing::XTestUser person;
  ASSERT_TRUE(person.use_real_keyboard());
  auto hold = hold_with_a_key_slipped_in(XK_x, false);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->take_slipped(), "x");
  user.key(XK_x, false);
  person.tap(XK_x);
  ASSERT_TRUE(hook->simulate(KeyPress{Key::Backspace}).has_value());
  ASSERT_TRUE(hook->simulate(KeyRelease{Key::Backspace}).has_value());
  std::atomic<bool> typed{false};
  at_event = [&](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyPress{Key::KeyX}) || typed.exchange(true)) return;
    user.tap(XK_x);
  };
  hold->release();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(typed.load());
  const unsigned x = user.code(XK_x);
  EXPECT_EQ(user.keys_received(),
            (std::vector<unsigned>{user.code(XK_a), x, user.code(XK_BackSpace), x, x, x}))
      << "the x given back stayed down, and the other program's x meanwhile was dropped";
  listening.reset();
}

// Another program's key slipped in and its release went to the window;
// as it is given back, that program has the same key down again. Letting
// theirs up and pressing the one given back go in one go: their release,
// coming while the listener handles the key given back, lets it up, and
// their next press of it is typed.
TEST_F(X11HookTest, AKeyGivenBackWhileAnotherProgramHoldsItDownLeavesItsNextPressTyped) {
  auto hold = hold_with_a_key_slipped_in(XK_x, false);
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->take_slipped(), "x");
  user.key(XK_x, false);
  user.key(XK_x, true);
  hook->catch_up(2s);
  std::atomic<bool> let_go{false};
  at_event = [&](const HookEvent& e) {
    if (e.own || e.kind != HookEventKind(KeyRelease{Key::KeyX}) || let_go.exchange(true)) return;
    user.key(XK_x, false);
  };
  hold->release();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(let_go.load());
  at_event = nullptr;
  user.tap(XK_x);
  std::this_thread::sleep_for(100ms);
  const unsigned x = user.code(XK_x);
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_a), x, x, x, x}))
      << "the x given back stayed down after their release, and their next x was dropped";
  listening.reset();
}

// The abbreviation's last key takes the hold; keys another program types
// after it on the shared XTEST keyboard, before the deletion, are held as
// the user's are: the Backspaces erase the abbreviation alone, and those
// keys come after the output, none left down.
TEST_F(X11HookTest, KeysAnotherProgramTypesBeforeTheDeletionAreHeldUntilAfterTheOutput) {
  hold_at_x();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_x);
  ASSERT_TRUE(log.wait_for_count(2));
  at_event = nullptr;
  user.tap(XK_y);
  user.key(XK_z, true);
  hook->catch_up(2s);
  std::unique_lock lock(x_hold_mutex);
  ASSERT_TRUE(x_hold);
  const auto erased = hook->erase_together(1, x_hold.get());
  ASSERT_TRUE(erased.has_value());
  EXPECT_EQ(*erased, 1u) << "keys typed after the abbreviation reached the window before the deletion";
  user.key(XK_z, false);
  ASSERT_TRUE(hook->simulate_together(std::vector<HookEventKind>{KeyPress{Key::KeyO}, KeyRelease{Key::KeyO}}));
  x_hold->release();
  ASSERT_TRUE(log.wait_for_count(10));
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_x), user.code(XK_BackSpace), user.code(XK_o),
                                                         user.code(XK_y), user.code(XK_z)}));
  user.tap(XK_z);
  EXPECT_EQ(user.keys_received(), std::vector<unsigned>{user.code(XK_z)}) << "a key given back stayed down";
}

// Another program types on a master keyboard of its own (its XTEST
// keyboard, which no hold grabs) into the window with the focus. Its key
// typed once the hold is in effect, before the deletion, reaches the
// window ahead of the Backspaces: it goes with the abbreviation and comes
// again after the output.
TEST_F(X11HookTest, AKeyAnotherProgramTypesOnAKeyboardOfItsOwnBeforeTheDeletionGoesWithIt) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  int major = 2;
  int minor = 0;
  XIQueryVersion(other, &major, &minor);
  std::string name = "typing program";
  XIAddMasterInfo add{.type = XIAddMaster, .name = name.data(), .send_core = True, .enable = True};
  XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
  XSync(other, False);
  int master = -1;
  int own_xtest = -1;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(other, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const std::string_view device(devices[i].name);
    if (devices[i].use == XIMasterKeyboard && device == "typing program keyboard") master = devices[i].deviceid;
    if (devices[i].use == XISlaveKeyboard && device == "typing program XTEST keyboard") own_xtest = devices[i].deviceid;
  }
  XIFreeDeviceInfo(devices);
  struct Removed {
    Display* display;
    int master;
    ~Removed() {
      if (master >= 0) {
        XIRemoveMasterInfo remove{.type = XIRemoveMaster, .deviceid = master, .return_mode = XIFloating};
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
      }
      XCloseDisplay(display);
    }
  } removed{other, master};
  ASSERT_GE(master, 0);
  ASSERT_GE(own_xtest, 0);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(other, &focus, &revert);
  XISetFocus(other, master, focus, CurrentTime);
  XDevice* keyboard = XOpenDevice(other, static_cast<XID>(own_xtest));
  ASSERT_NE(keyboard, nullptr);
  XSync(other, False);

  hold_at_x();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_x);
  ASSERT_TRUE(log.wait_for_count(2));
  at_event = nullptr;
  // The listener has seen where the hold took effect.
  hook->catch_up(2s);
  XTestFakeDeviceKeyEvent(other, keyboard, user.code(XK_y), True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(other, keyboard, user.code(XK_y), False, nullptr, 0, CurrentTime);
  XSync(other, False);
  std::unique_lock lock(x_hold_mutex);
  ASSERT_TRUE(x_hold);
  const auto erased = hook->erase_together(1, x_hold.get());
  ASSERT_TRUE(erased.has_value());
  EXPECT_EQ(*erased, 2u) << "a key that reached the window before the deletion stayed in front of the output";
  ASSERT_TRUE(hook->simulate_together(std::vector<HookEventKind>{KeyPress{Key::KeyO}, KeyRelease{Key::KeyO}}));
  x_hold->release();
  ASSERT_TRUE(log.wait_for_count(10));
  EXPECT_EQ(user.keys_received(), (std::vector<unsigned>{user.code(XK_x), user.code(XK_y), user.code(XK_BackSpace),
                                                         user.code(XK_BackSpace), user.code(XK_o), user.code(XK_y)}));
  XCloseDevice(other, keyboard);
}

// The abbreviation's last key takes the hold and the person lets go of it
// a moment later, once the grab is in effect, as people do. The grab
// catches the release and gives it back at once; the listener sees it
// though nothing else happens on the display after it, and the key is not
// left down in the engine's eyes until the hold ends.
TEST_F(X11HookTest, AKeyLetGoOnceTheHoldTookEffectReachesTheListenerAtOnce) {
  hold_at_x();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  const auto taken = [&] {
    std::lock_guard lock(x_hold_mutex);
    return x_hold != nullptr;
  };
  const KeyRelease x_up{Key::KeyX};
  for (int round = 0; round < 20; ++round) {
    user.key(XK_x, true);
    for (int i = 0; i < 200 && !taken(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(taken()) << "round " << round;
    user.key(XK_x, false);
    EXPECT_TRUE(log.wait_until([&](const std::vector<HookEvent>& events) {
      return std::any_of(events.begin(), events.end(), [&](const HookEvent& e) { return e.kind == HookEventKind(x_up); });
    })) << "round " << round << ": the release caught by the grab never reached the listener";
    std::lock_guard lock(x_hold_mutex);
    x_hold->release();
    x_hold.reset();
    log.clear();
  }
}

// The keyboard's description changes (a layout switch) just before a
// deletion while another program types: the listener reads the new one
// from the server, which the deletion's grab stops. Every key that reached
// the window before the Backspaces goes with the abbreviation, one typed
// while the deletion waits for the listener included.
TEST_F(X11HookTest, KeysTypedAsTheKeyboardChangesBeforeADeletionGoWithIt) {
  hold_at_x();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const auto a = static_cast<int>(user.code(XK_a));
  int per_code = 0;
  KeySym* mapping = XGetKeyboardMapping(user.display(), static_cast<KeyCode>(a), 1, &per_code);
  ASSERT_NE(mapping, nullptr);
  const unsigned bs = user.code(XK_BackSpace);
  for (int round = 0; round < 8; ++round) {
    user.tap(XK_x);
    const auto taken = [&] {
      std::lock_guard lock(x_hold_mutex);
      return x_hold != nullptr;
    };
    for (int i = 0; i < 200 && !taken(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(taken());
    // The same description again: the listener reads it all the same.
    XChangeKeyboardMapping(user.display(), a, per_code, mapping, 1);
    user.tap(XK_y);
    std::thread typing([&] {
      std::this_thread::sleep_for(1ms);
      XTestFakeKeyEvent(other, user.code(XK_z), True, CurrentTime);
      XTestFakeKeyEvent(other, user.code(XK_z), False, CurrentTime);
      XSync(other, False);
    });
    const auto erased = hook->erase_together(1, x_hold.get());
    typing.join();
    ASSERT_TRUE(erased.has_value());
    x_hold->release();
    std::this_thread::sleep_for(200ms);
    const auto received = user.keys_received();
    const auto first_bs = std::find(received.begin(), received.end(), bs);
    EXPECT_EQ(static_cast<std::size_t>(first_bs - received.begin()), *erased)
        << "round " << round << ": keys before the deletion stayed in front of where the output goes";
    EXPECT_EQ(static_cast<std::size_t>(std::count(received.begin(), received.end(), bs)), *erased);
    std::lock_guard lock(x_hold_mutex);
    x_hold.reset();
  }
  XFree(mapping);
  XCloseDisplay(other);
}

// Other threads of the program open display connections of their own while
// the user types (the settings page asking whether the program may listen,
// the caret's lookup), which Xlib connects holding a lock of the whole
// process until the server answers. The server answers nobody else while
// the program's strokes have it grabbed, so nothing inside the grab may
// wait for that lock: the display froze for every program when one did.
TEST_F(X11HookTest, TheProgramsStrokesGoOutWhileAnotherThreadConnectsToTheDisplay) {
  std::atomic<bool> stop{false};
  std::atomic<int> questions{0};
  std::thread asking([&] {
    while (!stop.load()) {
      if (Display* other = XOpenDisplay(nullptr)) XCloseDisplay(other);
      ++questions;
    }
  });
  auto typing = std::async(std::launch::async, [&] {
    const std::vector<HookEventKind> stroke = {KeyPress{Key::ShiftRight}, KeyRelease{Key::ShiftRight}};
    for (int i = 0; i < 300; ++i) {
      if (!hook->simulate_together(stroke).has_value()) return false;
      if (!hook->erase_together(1, nullptr).has_value()) return false;
    }
    return true;
  });
  if (typing.wait_for(60s) != std::future_status::ready) {
    // Both threads wait for good, and the display with them.
    std::fprintf(stderr, "the program's strokes and a new connection wait for each other (%d questions)\n",
                 questions.load());
    std::_Exit(1);
  }
  stop = true;
  asking.join();
  EXPECT_TRUE(typing.get());
  EXPECT_GT(questions.load(), 0);
}

TEST_F(X11HookTest, MouseEventsAndWheelSteps) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.move(100, 120);
  ASSERT_TRUE(log.wait_for_count(1));
  ASSERT_TRUE(hook->simulate(MouseMove{200, 210}).has_value());
  ASSERT_TRUE(log.wait_for_count(2));
  user.click(1);
  ASSERT_TRUE(log.wait_for_count(4));
  ASSERT_TRUE(hook->simulate(Wheel{0, -2}).has_value());
  ASSERT_TRUE(log.wait_for_count(6));
  user.click(4);
  ASSERT_TRUE(log.wait_for_count(7));

  const auto events = log.events();
  EXPECT_EQ(kinds(events),
            (std::vector<HookEventKind>{MouseMove{100, 120}, MouseMove{200, 210},
                                        ButtonPress{Button::Left}, ButtonRelease{Button::Left},
                                        Wheel{0, -1}, Wheel{0, -1}, Wheel{0, 1}}));
  EXPECT_EQ(own_flags(events), (std::vector<bool>{false, true, false, false, true, true, false}));
}

TEST_F(X11HookTest, KeyboardOnlyHearsNoMouse) {
  ::setenv("KEYBOARD_ONLY", "1", 1);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.move(50, 60);
  user.click(1);
  user.click(4);
  user.tap(XK_x);
  ASSERT_TRUE(log.wait_for_count(2));
  // Had the mouse been recorded, it would have come first.
  EXPECT_EQ(kinds(log.events()),
            (std::vector<HookEventKind>{KeyPress{Key::KeyX}, KeyRelease{Key::KeyX}}));
}

// A stop right after a burst of keys ends listen only once every key
// recorded before it has been handed on, in order.
TEST_F(X11HookTest, AStopAfterABurstHandsOnEveryKeyFirst) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  constexpr int kTaps = 200;
  for (int i = 0; i < kTaps; ++i) user.tap(i % 2 == 0 ? XK_a : XK_b);
  const auto stopped = listening->stop(30s);
  ASSERT_TRUE(stopped.has_value()) << "stop did not end listen";
  EXPECT_TRUE(stopped->has_value());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 2u * kTaps);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Key key = (i / 2) % 2 == 0 ? Key::KeyA : Key::KeyB;
    const HookEventKind expected = i % 2 == 0 ? HookEventKind(KeyPress{key}) : HookEventKind(KeyRelease{key});
    ASSERT_EQ(events[i].kind, expected) << i;
  }
}

// Keys are reported by position; the text follows the keyboard layout, read
// again when it changes.
TEST_F(X11HookTest, TextFollowsALayoutChange) {
  ASSERT_NO_FATAL_FAILURE(start_listening());
  KeySym swapped[2] = {XK_b, XK_B};
  const auto a = static_cast<int>(user.code(XK_a));
  XChangeKeyboardMapping(user.display(), a, 2, swapped, 1);
  XSync(user.display(), False);
  // The change reaches the listener on its control connection; give it a
  // moment before the next key.
  std::this_thread::sleep_for(300ms);
  XTestFakeKeyEvent(user.display(), static_cast<unsigned>(a), True, CurrentTime);
  XTestFakeKeyEvent(user.display(), static_cast<unsigned>(a), False, CurrentTime);
  XSync(user.display(), False);
  ASSERT_TRUE(log.wait_for_count(2));
  const auto events = log.events();
  EXPECT_EQ(events[0].kind, HookEventKind(KeyPress{Key::KeyA}));
  EXPECT_EQ(events[0].name, "b");
}

TEST_F(X11HookTest, LifeCycle) {
  ASSERT_NO_FATAL_FAILURE(start_listening());

  const auto second = hook->listen(log.callback());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), (HookListenError{HookListenError::Kind::KeyHookError, EBUSY}));

  const auto stopped = listening->stop();
  ASSERT_TRUE(stopped.has_value()) << "stop did not end listen";
  EXPECT_TRUE(stopped->has_value());
  listening.reset();

  // The same hook listens again, and still knows its own input.
  ASSERT_NO_FATAL_FAILURE(start_listening());
  user.tap(XK_z);
  ASSERT_TRUE(log.wait_for_count(2));
  EXPECT_FALSE(log.events()[0].own);
  ASSERT_TRUE(listening->stop().has_value());
  listening.reset();

  // A stop that comes before listen starts ends it at once.
  hook->stop();
  ListenThread late(*hook, log.callback());
  const auto result = late.returned();
  ASSERT_TRUE(result.has_value()) << "listen did not end";
  EXPECT_TRUE(result->has_value());
}

TEST_F(X11HookTest, TrustAndUnreachableDisplays) {
  EXPECT_TRUE(hook->trusted());

  auto denied = create_hook({.backend = Backend::X11, .deny_trust = true});
  EXPECT_FALSE(denied->trusted());
  const auto refused = denied->listen(log.callback());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HookListenError::Kind::EventTapError);

  auto nowhere = create_hook({.backend = Backend::X11, .display = ":4242"});
  EXPECT_FALSE(nowhere->trusted());
  const auto missing = nowhere->listen(log.callback());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, HookListenError::Kind::MissingDisplayError);
  EXPECT_FALSE(nowhere->simulate(KeyPress{Key::KeyA}).has_value());
}

// Stops a thread that runs until `done`, and joins it, as the test ends
// however it ends.
struct StopsAndJoins {
  std::atomic<bool>& done;
  std::thread& thread;
  ~StopsAndJoins() {
    done = true;
    thread.join();
  }
};

// Keys that alternate between two keyboards change the keyboard the server
// reports on every switch, and a connection that opens in the middle of
// such a change is told of it with events it never asked for. A listener
// started then still reports keys, and stops. On a server of its own: the
// switches keep a window manager busy for long.
TEST(X11HookWhileKeyboardsSwitch, ListensAndStops) {
  tvl_testing::XvfbDisplay server;
  std::string error;
  ASSERT_TRUE(server.start({.window_manager = false}, &error)) << error;
  auto hook = create_hook({.backend = Backend::X11, .display = server.name()});
  // The X extension libraries set up their records for the process on
  // first use, unguarded: that happens here, before a second thread types.
  ASSERT_TRUE(hook->trusted());
  User real;
  User synthetic;
  ASSERT_TRUE(real.use_real_keyboard());
  synthetic.tap(XK_Shift_L);
  std::atomic<bool> done{false};
  // From here on only this thread uses the two users.
  std::thread switching([&] {
    while (!done) {
      real.tap(XK_Shift_L);
      synthetic.tap(XK_Shift_L);
    }
  });
  const StopsAndJoins join{done, switching};

  const auto probe_seen = [](const std::vector<HookEvent>& events) {
    return std::any_of(events.begin(), events.end(), [](const HookEvent& e) {
      return e.own && e.kind == HookEventKind(KeyRelease{Key::ShiftRight});
    });
  };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EventLog log;
    ListenThread listening(*hook, log.callback());
    bool seen = false;
    for (int attempt = 0; attempt < 300 && !seen; ++attempt) {
      ASSERT_TRUE(hook->simulate(KeyPress{Key::ShiftRight}).has_value());
      ASSERT_TRUE(hook->simulate(KeyRelease{Key::ShiftRight}).has_value());
      seen = log.wait_until(probe_seen, 100ms);
    }
    ASSERT_TRUE(seen) << "the listener never reported the probe";
    const auto stopped = listening.stop(10s);
    ASSERT_TRUE(stopped.has_value()) << "stop did not end listen";
    EXPECT_TRUE(stopped->has_value()) << to_string(stopped->error());
  }
}

// Keyboards come and go while the program holds the user's keys: one
// unplugged, another program's XTEST keyboards removed with their master.
// A keyboard listed as a hold begins may be gone a moment later, as it is
// asked about or grabbed; the hold goes on with the others. Here other
// masters, each with its XTEST keyboard, are added and removed all along.
TEST(X11HookWhileKeyboardsComeAndGo, HoldsTheKeyboardsThatAreThere) {
  tvl_testing::XvfbDisplay server;
  std::string error;
  ASSERT_TRUE(server.start({.window_manager = false}, &error)) << error;
  auto hook = create_hook({.backend = Backend::X11, .display = server.name()});
  ASSERT_TRUE(hook->trusted());
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread plugging([&] {
    Display* other = XOpenDisplay(server.name().c_str());
    if (other == nullptr) {
      rounds = -1;
      return;
    }
    int major = 2;
    int minor = 0;
    XIQueryVersion(other, &major, &minor);
    std::vector<std::string> names = {"plugged one", "plugged two", "plugged three"};
    while (!done) {
      for (auto& name : names) {
        XIAddMasterInfo add{.type = XIAddMaster, .name = name.data(), .send_core = True, .enable = True};
        XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
      }
      XSync(other, False);
      int count = 0;
      XIDeviceInfo* devices = XIQueryDevice(other, XIAllDevices, &count);
      for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIMasterKeyboard || std::string_view(devices[i].name).rfind("plugged", 0) != 0) continue;
        XIRemoveMasterInfo remove{.type = XIRemoveMaster, .deviceid = devices[i].deviceid, .return_mode = XIFloating};
        XIChangeHierarchy(other, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
      }
      XIFreeDeviceInfo(devices);
      XSync(other, False);
      ++rounds;
    }
    XCloseDisplay(other);
  });
  const StopsAndJoins join{done, plugging};
  for (int wait = 0; wait < 20000 && rounds.load() == 0; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_GT(rounds.load(), 0) << "the other program changed no keyboards";

  for (int hold_number = 0; hold_number < 300; ++hold_number) {
    auto hold = hook->hold_user_keys();
    ASSERT_TRUE(hold.has_value()) << "hold " << hold_number << ": " << to_string(hold.error());
    (*hold)->release();
  }
}

// Xvfb without RECORD (it then offers no XTEST either).
TEST(X11HookWithoutRecord, IsNotTrustedAndCannotListen) {
  tvl_testing::XvfbDisplay server;
  std::string error;
  ASSERT_TRUE(server.start({.window_manager = false, .record = false}, &error)) << error;

  auto hook = create_hook({.backend = Backend::X11, .display = server.name()});
  EXPECT_FALSE(hook->trusted());
  EventLog log;
  const auto result = hook->listen(log.callback());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HookListenError::Kind::XRecordExtensionError)
      << to_string(result.error());
}

}  // namespace
}  // namespace keyhook

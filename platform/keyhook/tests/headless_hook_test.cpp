#include "keyhook/headless_hook.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "listen_thread.h"

namespace keyhook {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::ListenThread;

HookEvent typed(HookKey key) {
  return HookEvent{.kind = KeyPress{key}, .time = std::chrono::system_clock::now()};
}

class HeadlessHookTest : public testing::Test {
 protected:
  void SetUp() override { ::unsetenv("KEYBOARD_ONLY"); }
  void TearDown() override { ::unsetenv("KEYBOARD_ONLY"); }

  HeadlessHook hook;
  EventLog log;
};

TEST_F(HeadlessHookTest, ListensUntilStoppedAndCanListenAgain) {
  EXPECT_FALSE(hook.feed(typed(Key::KeyA))) << "nothing listens yet";
  {
    ListenThread listening(hook, log.callback());
    ASSERT_TRUE(hook.wait_until_listening(5s));
    EXPECT_FALSE(listening.returned(50ms).has_value()) << "listen must block";
    EXPECT_TRUE(hook.feed(typed(Key::KeyA)));
    const auto result = listening.stop();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
  }
  EXPECT_FALSE(hook.feed(typed(Key::KeyB))) << "a stopped listener takes nothing";

  ListenThread again(hook, log.callback());
  ASSERT_TRUE(hook.wait_until_listening(5s));
  EXPECT_TRUE(hook.feed(typed(Key::KeyC)));
  ASSERT_TRUE(again.stop().has_value());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, HookEventKind(KeyPress{Key::KeyA}));
  EXPECT_EQ(events[1].kind, HookEventKind(KeyPress{Key::KeyC}));
}

TEST_F(HeadlessHookTest, StopBeforeListenEndsTheNextListenAtOnce) {
  hook.stop();
  ListenThread listening(hook, log.callback());
  const auto result = listening.returned();
  ASSERT_TRUE(result.has_value()) << "listen did not end";
  EXPECT_TRUE(result->has_value());
}

TEST_F(HeadlessHookTest, SecondListenWhileListeningIsRefused) {
  ListenThread listening(hook, log.callback());
  ASSERT_TRUE(hook.wait_until_listening(5s));
  const auto second = hook.listen(log.callback());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), (HookListenError{HookListenError::Kind::KeyHookError, EBUSY}));
}

TEST_F(HeadlessHookTest, PostedInputIsRecordedAndReachesTheListenerAsOwn) {
  ListenThread listening(hook, log.callback());
  ASSERT_TRUE(hook.wait_until_listening(5s));
  ASSERT_TRUE(hook.feed(typed(Key::KeyA)));
  ASSERT_TRUE(hook.simulate(KeyPress{Key::KeyB}).has_value());
  ASSERT_TRUE(hook.simulate(Wheel{0, 2}).has_value());

  const auto events = log.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[0].own);
  EXPECT_EQ(events[1].kind, HookEventKind(KeyPress{Key::KeyB}));
  EXPECT_TRUE(events[1].own);
  EXPECT_EQ(events[2].kind, HookEventKind(Wheel{0, 2}));
  EXPECT_TRUE(events[2].own);
  EXPECT_EQ(hook.simulated(), (std::vector<HookEventKind>{KeyPress{Key::KeyB}, Wheel{0, 2}}));
  hook.clear_simulated();
  EXPECT_TRUE(hook.simulated().empty());
}

// An expansion types from inside the key callback's reach (the callback
// queues work that posts keys). Posting from the callback itself must
// neither deadlock nor run the callback inside itself: the posted key comes
// after the key being handled.
TEST_F(HeadlessHookTest, PostingFromTheCallbackKeepsEventsInOrder) {
  std::vector<std::string> seen;
  bool inside = false;
  ListenThread listening(hook, [&](const HookEvent& event) {
    EXPECT_FALSE(inside) << "callback re-entered";
    inside = true;
    seen.push_back(to_string(event.kind) + (event.own ? " own" : ""));
    if (!event.own) {
      EXPECT_TRUE(hook.simulate(KeyPress{Key::Backspace}).has_value());
      EXPECT_TRUE(hook.simulate(KeyRelease{Key::Backspace}).has_value());
    }
    inside = false;
  });
  ASSERT_TRUE(hook.wait_until_listening(5s));
  ASSERT_TRUE(hook.feed(typed(Key::KeyA)));
  ASSERT_TRUE(listening.stop().has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"KeyPress(KeyA)", "KeyPress(Backspace) own",
                                            "KeyRelease(Backspace) own"}));
}

TEST_F(HeadlessHookTest, ACallbackThatThrowsLosesOnlyThatEvent) {
  int calls = 0;
  ListenThread listening(hook, [&](const HookEvent&) {
    if (++calls == 1) throw std::runtime_error("boom");
  });
  ASSERT_TRUE(hook.wait_until_listening(5s));
  EXPECT_TRUE(hook.feed(typed(Key::KeyA)));
  EXPECT_TRUE(hook.feed(typed(Key::KeyB)));
  EXPECT_EQ(calls, 2);
}

TEST_F(HeadlessHookTest, KeyboardOnlyKeepsMouseEventsAway) {
  ::setenv("KEYBOARD_ONLY", "1", 1);
  ListenThread listening(hook, log.callback());
  ASSERT_TRUE(hook.wait_until_listening(5s));
  EXPECT_FALSE(hook.feed(HookEvent{.kind = MouseMove{1, 2}}));
  EXPECT_FALSE(hook.feed(HookEvent{.kind = ButtonPress{Button::Left}}));
  EXPECT_TRUE(hook.feed(typed(Key::KeyA)));
  ASSERT_TRUE(hook.simulate(ButtonPress{Button::Left}).has_value());
  ASSERT_TRUE(listening.stop().has_value());
  ASSERT_EQ(log.events().size(), 1u);
  EXPECT_EQ(log.events()[0].kind, HookEventKind(KeyPress{Key::KeyA}));
  EXPECT_EQ(hook.simulated().size(), 1u) << "posting is not affected";
}

TEST_F(HeadlessHookTest, WithoutTrustNothingListens) {
  hook.set_trusted(false);
  EXPECT_FALSE(hook.trusted());
  const auto result = hook.listen(log.callback());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, HookListenError::Kind::EventTapError);

  auto denied = create_hook({.backend = Backend::Headless, .deny_trust = true});
  EXPECT_FALSE(denied->trusted());
  EXPECT_TRUE(create_hook({.backend = Backend::Headless})->trusted());
}

// The headless hook refuses exactly what an X display could not post, so
// tests of the program see the failures it would meet on a desktop.
TEST_F(HeadlessHookTest, RefusesWhatNoDisplayCouldPost) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<HookEventKind, bool>> cases = {
      {KeyPress{Key::KeyA}, true},
      {KeyRelease{Key::F24}, true},
      {KeyPress{Key::Function}, false},
      {KeyPress{Key::Hangul}, false},
      {KeyPress{HookKey::unknown(200)}, true},
      {KeyPress{HookKey::unknown(7)}, false},
      {KeyPress{HookKey::unknown(256)}, false},
      {KeyPress{HookKey::raw(RawKeyKind::LinuxXorgKeycode, 38)}, true},
      {KeyPress{HookKey::raw(RawKeyKind::LinuxXorgKeycode, 300)}, false},
      {KeyPress{HookKey::raw(RawKeyKind::MacVirtualKeycode, 36)}, false},
      {KeyPress{HookKey::raw(RawKeyKind::ScanCode, 30)}, false},
      {ButtonPress{Button::Middle}, true},
      {ButtonRelease{HookButton::unknown(8)}, false},
      {MouseMove{-32768, 32767}, true},
      {MouseMove{40000, 0}, false},
      {MouseMove{0, nan}, false},
      {Wheel{-2147483648LL, 2147483647LL}, true},
      {Wheel{0, 2147483648LL}, false},
  };
  for (const auto& [kind, ok] : cases) {
    EXPECT_EQ(hook.simulate(kind).has_value(), ok) << to_string(kind);
  }
  std::size_t accepted = 0;
  for (const auto& [kind, ok] : cases) accepted += ok ? 1 : 0;
  EXPECT_EQ(hook.simulated().size(), accepted) << "a refused kind must not be recorded";
}

TEST(HeadlessHookModifiers, FollowControlAltAndMetaButNotShift) {
  HeadlessHook hook;
  EXPECT_FALSE(hook.modifiers_held());
  (void)hook.simulate(KeyPress{Key::ShiftLeft});
  EXPECT_FALSE(hook.modifiers_held());
  (void)hook.feed(HookEvent{.kind = KeyPress{Key::ControlLeft}});
  (void)hook.simulate(KeyPress{Key::Alt});
  EXPECT_TRUE(hook.modifiers_held());
  (void)hook.feed(HookEvent{.kind = KeyRelease{Key::ControlLeft}});
  EXPECT_TRUE(hook.modifiers_held());
  (void)hook.simulate(KeyRelease{Key::Alt});
  EXPECT_FALSE(hook.modifiers_held());
}

}  // namespace
}  // namespace keyhook

namespace keyhook {
namespace {

// A key as the application in front or the listener received it.
struct Seen {
  HookEventKind kind;
  bool own = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::vector<Seen> seen(const std::vector<HookEvent>& events) {
  std::vector<Seen> out;
  for (const auto& e : events) out.push_back(Seen{e.kind, e.own});
  return out;
}

HookEvent released(HookKey key) {
  return HookEvent{.kind = KeyRelease{key}, .time = std::chrono::system_clock::now()};
}

class HeadlessHoldTest : public HeadlessHookTest {
 protected:
  void SetUp() override {
    HeadlessHookTest::SetUp();
    listening.emplace(hook, log.callback());
    ASSERT_TRUE(hook.wait_until_listening(5s));
  }
  std::optional<ListenThread> listening;
};

// The user types "x" and "y" while the program deletes one character and
// types "A"; the application must see the program's keys first, then the
// user's, whole, and never a user key among the program's.
TEST_F(HeadlessHoldTest, KeysTypedDuringAHoldReachNothingUntilItEndsThenFollowInOrder) {
  auto hold = hook.hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  EXPECT_TRUE(hook.holding());
  ASSERT_TRUE(hook.simulate(KeyPress{Key::Backspace}).has_value());
  EXPECT_TRUE(hook.feed(typed(Key::KeyX))) << "a held key is kept, not refused";
  ASSERT_TRUE(hook.simulate(KeyRelease{Key::Backspace}).has_value());
  EXPECT_TRUE(hook.feed(released(Key::KeyX)));
  ASSERT_TRUE(hook.simulate(KeyPress{Key::ShiftLeft}).has_value());
  EXPECT_TRUE(hook.feed(typed(Key::KeyY)));
  ASSERT_TRUE(hook.simulate(KeyPress{Key::KeyA}).has_value());
  ASSERT_TRUE(hook.simulate(KeyRelease{Key::KeyA}).has_value());
  ASSERT_TRUE(hook.simulate(KeyRelease{Key::ShiftLeft}).has_value());

  const std::vector<Seen> ours = {
      {KeyPress{Key::Backspace}, true}, {KeyRelease{Key::Backspace}, true},
      {KeyPress{Key::ShiftLeft}, true}, {KeyPress{Key::KeyA}, true},
      {KeyRelease{Key::KeyA}, true},    {KeyRelease{Key::ShiftLeft}, true}};
  EXPECT_EQ(seen(hook.application_input()), ours);
  EXPECT_EQ(seen(log.events()), ours) << "the listener sees held keys only when they are given back";

  (*hold)->release();
  EXPECT_FALSE(hook.holding());
  std::vector<Seen> all = ours;
  all.push_back({KeyPress{Key::KeyX}, false});
  all.push_back({KeyRelease{Key::KeyX}, false});
  all.push_back({KeyPress{Key::KeyY}, false});
  EXPECT_EQ(seen(hook.application_input()), all);
  ASSERT_TRUE(log.wait_for_count(all.size()));
  EXPECT_EQ(seen(log.events()), all);

  (*hold)->release();  // a second release gives nothing back twice
  ASSERT_TRUE(hook.feed(released(Key::KeyY)));
  all.push_back({KeyRelease{Key::KeyY}, false});
  EXPECT_EQ(seen(hook.application_input()), all) << "after the hold, keys go straight through";
}

TEST_F(HeadlessHoldTest, OverlappingHoldsGiveKeysBackWhenTheLastEnds) {
  auto first = hook.hold_user_keys();
  auto second = hook.hold_user_keys();
  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(hook.feed(typed(Key::KeyX)));
  first->reset();  // destroying a hold releases it
  EXPECT_TRUE(hook.application_input().empty()) << "the second hold still runs";
  ASSERT_TRUE(hook.feed(typed(Key::KeyY)));
  (*second)->release();
  EXPECT_EQ(seen(hook.application_input()),
            (std::vector<Seen>{{KeyPress{Key::KeyX}, false}, {KeyPress{Key::KeyY}, false}}));
}

TEST_F(HeadlessHoldTest, MouseInputIsNeverHeldAndARefusedHoldKeepsNothing) {
  auto hold = hook.hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  ASSERT_TRUE(hook.feed(HookEvent{.kind = ButtonPress{Button::Left}}));
  EXPECT_EQ(seen(hook.application_input()), (std::vector<Seen>{{ButtonPress{Button::Left}, false}}));
  (*hold)->release();

  hook.refuse_holds(true);
  const auto refused = hook.hold_user_keys();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), HoldError{HoldError::Kind::KeyboardTaken});
  EXPECT_EQ(to_string(refused.error()), "KeyboardTaken");
  EXPECT_FALSE(hook.holding());
  ASSERT_TRUE(hook.feed(typed(Key::KeyZ)));
  EXPECT_EQ(seen(hook.application_input()).back(), (Seen{KeyPress{Key::KeyZ}, false}));
}

// Keys are given back one at a time: the one that completes an
// abbreviation starts that expansion's hold before the next goes out, so
// the keys after it wait for the expansion.
TEST_F(HeadlessHookTest, AKeyGivenBackThatStartsANewHoldKeepsTheRestBack) {
  std::unique_ptr<KeyHold> expansion;
  ListenThread listening(hook, [&](const HookEvent& e) {
    if (e.kind == HookEventKind(KeyRelease{Key::KeyB})) expansion = std::move(*hook.hold_user_keys());
  });
  ASSERT_TRUE(hook.wait_until_listening(5s));
  auto hold = hook.hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  for (const Key key : {Key::KeyA, Key::KeyB, Key::KeyC}) {
    ASSERT_TRUE(hook.feed(typed(key)));
    ASSERT_TRUE(hook.feed(released(key)));
  }
  (*hold)->release();
  ASSERT_NE(expansion, nullptr);
  EXPECT_TRUE(hook.holding());
  EXPECT_EQ(seen(hook.application_input()),
            (std::vector<Seen>{{KeyPress{Key::KeyA}, false}, {KeyRelease{Key::KeyA}, false},
                               {KeyPress{Key::KeyB}, false}, {KeyRelease{Key::KeyB}, false}}));
  ASSERT_TRUE(hook.simulate(KeyPress{Key::Backspace}).has_value());
  expansion->release();
  const auto reached = seen(hook.application_input());
  ASSERT_EQ(reached.size(), 7u);
  EXPECT_EQ(reached[4], (Seen{KeyPress{Key::Backspace}, true}));
  EXPECT_EQ(reached[5], (Seen{KeyPress{Key::KeyC}, false}));
}

// A Control the user presses during a hold reaches the application only
// after it, so it cannot turn the program's keys into shortcuts; nor does it
// count as held down for the program meanwhile.
TEST_F(HeadlessHoldTest, AModifierPressedDuringAHoldCountsOnlyOnceGivenBack) {
  auto hold = hook.hold_user_keys();
  ASSERT_TRUE(hold.has_value());
  ASSERT_TRUE(hook.feed(typed(Key::ControlLeft)));
  EXPECT_FALSE(hook.modifiers_held());
  (*hold)->release();
  EXPECT_TRUE(hook.modifiers_held());
}

// The Control of a hot key is down when the hold begins and let go during
// it: given back at once it lets the program's keys go out as themselves;
// keys typed after it stay held, in their order, also when the next key
// went down before the Control came up (rolled over).
TEST_F(HeadlessHoldTest, ReleasesOfKeysDownBeforeTheHoldCanBeGivenBackFirst) {
  for (const bool rolled_over : {false, true}) {
    SCOPED_TRACE(rolled_over ? "x down before the Control is up" : "the Control up first");
    const std::size_t before = hook.application_input().size();
    const auto input = [&] {
      auto all = seen(hook.application_input());
      return std::vector<Seen>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    };
    ASSERT_TRUE(hook.feed(typed(Key::ControlLeft)));
    auto hold = hook.hold_user_keys();
    ASSERT_TRUE(hold.has_value());
    if (!rolled_over) {
      ASSERT_TRUE(hook.feed(released(Key::ControlLeft)));
    }
    ASSERT_TRUE(hook.feed(typed(Key::KeyX)));
    if (rolled_over) {
      ASSERT_TRUE(hook.feed(released(Key::ControlLeft)));
    }
    ASSERT_TRUE(hook.feed(released(Key::KeyX)));
    EXPECT_TRUE(hook.modifiers_held());
    (*hold)->give_back_releases();
    EXPECT_FALSE(hook.modifiers_held());
    EXPECT_EQ(input(),
              (std::vector<Seen>{{KeyPress{Key::ControlLeft}, false}, {KeyRelease{Key::ControlLeft}, false}}))
        << "keys typed during the hold were given back";
    (*hold)->release();
    EXPECT_EQ(input(),
              (std::vector<Seen>{{KeyPress{Key::ControlLeft}, false},
                                 {KeyRelease{Key::ControlLeft}, false},
                                 {KeyPress{Key::KeyX}, false},
                                 {KeyRelease{Key::KeyX}, false}}));
  }
}

}  // namespace
}  // namespace keyhook

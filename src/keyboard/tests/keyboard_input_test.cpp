// Synthetic input: the exact events and pauses of each operation.
#include <gtest/gtest.h>

#include "executor_test_support.h"
#include "keyboard_test_support.h"

namespace tavrel_lib::keyboard {
namespace {

using test::backspaces;
using test::ctrl_v;
using test::seq;

class InputTest : public testing::Test {
 protected:
  test::Timeline timeline_;
  test::FakePacer pacer_{timeline_};
  test::RecordingHook hook_{timeline_};
  listener::ListenerState listener_;
  input::Input input_{hook_, pacer_, listener_};
};

TEST_F(InputTest, DeletingPostsPacedBackspacesAndZeroPostsNothing) {
  ASSERT_TRUE(input_.delete_chars(0));
  EXPECT_TRUE(timeline_.take().empty());
  ASSERT_TRUE(input_.delete_chars(3));
  EXPECT_EQ(timeline_.take(), backspaces(3));
}

TEST_F(InputTest, PasteWaitsFortyMillisecondsThenSendsControlV) {
  ASSERT_TRUE(input_.paste_only());
  EXPECT_EQ(timeline_.take(), seq("sleep 40", ctrl_v()));
  input_.delete_and_paste(2);
  EXPECT_EQ(timeline_.take(), seq(backspaces(2), "sleep 40", ctrl_v()));
}

// Where the desktop tells when the application has taken the keys, the
// Backspaces go at once and the paste follows once they are taken, the
// fixed pauses being only how long that may take; however the question
// ends, the output goes on. A paste is asked about even with no key sent
// before it: the clipboard was written for it.
TEST_F(InputTest, AnAcknowledgingDesktopIsAskedOnceAfterEachBatchInsteadOfPausing) {
  using keyhook::InputTaken;
  const std::vector<std::string> quick_backspace = {"+Backspace", "-Backspace"};
  const std::vector<std::string> quick_ctrl_v = {"+ControlLeft", "+KeyV", "-KeyV", "-ControlLeft"};
  for (const InputTaken answer : {InputTaken::ByApplication, InputTaken::ByDisplay, InputTaken::NotYet}) {
    SCOPED_TRACE(static_cast<int>(answer));
    hook_.taken = [answer](std::chrono::milliseconds) { return answer; };
    input_.delete_and_paste(3);
    EXPECT_EQ(timeline_.take(),
              seq(quick_backspace, quick_backspace, quick_backspace, "taken 45", "taken 40", quick_ctrl_v));
    // The paste's keys are asked about before the next paste goes.
    ASSERT_TRUE(input_.paste_only());
    EXPECT_EQ(timeline_.take(), seq("taken 40", quick_ctrl_v));
    ASSERT_TRUE(input_.send_key("a"));
    input::perform_paste(input_);
    EXPECT_EQ(timeline_.take(), seq("+KeyA", "-KeyA", "taken 20", quick_ctrl_v));
    input_.await_taken(std::chrono::milliseconds(40));
    (void)timeline_.take();
  }
  ASSERT_TRUE(input_.paste_only());
  EXPECT_EQ(timeline_.take(), seq("taken 40", quick_ctrl_v));
  // Other waits ask about the keys sent since the last question, and go at
  // once when there are none.
  input_.await_taken(std::chrono::milliseconds(40));
  EXPECT_EQ(timeline_.take(), std::vector<std::string>{"taken 40"});
  input_.await_taken(std::chrono::milliseconds(40));
  EXPECT_TRUE(timeline_.take().empty());
}

// A typed text goes as one batch too: no 5 ms after each event, and one
// question at the end, as long as the left-out pauses at most. A click
// alone leaves its question to the caller's `settle_typed`.
TEST_F(InputTest, AnAcknowledgingDesktopTakesATypedTextAsOneBatch) {
  hook_.taken = [](std::chrono::milliseconds) { return keyhook::InputTaken::ByApplication; };
  ASSERT_TRUE(input_.type_text("Hi"));
  // Shift down, H's three, Shift up, i's three: eight pauses of 5 ms.
  EXPECT_EQ(timeline_.take(), seq("+ShiftLeft", "+KeyH", "-KeyH", "-ShiftLeft", "+KeyI", "-KeyI", "taken 40"));
  ASSERT_TRUE(input_.key_click(keyhook::Key::KeyA));
  EXPECT_EQ(timeline_.take(), seq("+KeyA", "-KeyA"));
  input_.settle_typed();
  EXPECT_EQ(timeline_.take(), std::vector<std::string>{"taken 15"});
  // Another wait took over what was left out.
  ASSERT_TRUE(input_.key_click(keyhook::Key::KeyA));
  input_.await_taken(std::chrono::milliseconds(40));
  (void)timeline_.take();
  input_.settle_typed();
  EXPECT_TRUE(timeline_.take().empty());
}

TEST_F(InputTest, ADeletionThatFailsPastesNothing) {
  test::LogLines log;
  hook_.refuse = true;
  input_.delete_and_paste(2);
  EXPECT_TRUE(timeline_.take().empty());
  EXPECT_EQ(log.count("[Input] Failed to delete char 0: "), 1u);
  EXPECT_EQ(log.count("[Input] Failed to delete chars: "), 1u);
  EXPECT_FALSE(input_.send_paste_shortcut());
  EXPECT_EQ(log.count("[Input] Failed to paste: "), 1u);
}

TEST_F(InputTest, TypingUsesTheUsKeysWithShiftForCapitalsAndSkipsTheRest) {
  test::LogLines log;
  ASSERT_TRUE(input_.type_text("Hi, a!\r\n"));
  std::vector<std::string> keys;
  for (auto& e : timeline_.take()) {
    if (!e.starts_with("sleep")) keys.push_back(e);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"+ShiftLeft", "+KeyH", "-KeyH", "-ShiftLeft", "+KeyI", "-KeyI",
                                            "+Comma", "-Comma", "+Space", "-Space", "+KeyA", "-KeyA", "+Return",
                                            "-Return"}));
  EXPECT_EQ(log.count("[Input] Cannot type char: '!'"), 1u);
  EXPECT_EQ(log.count("[Input] Cannot type char: '\r'"), 1u);
  // One click: press, 5 ms, 5 ms, release, 5 ms.
  ASSERT_TRUE(input_.key_click(keyhook::Key::KeyA));
  EXPECT_EQ(timeline_.take(), (std::vector<std::string>{"+KeyA", "sleep 5", "sleep 5", "-KeyA", "sleep 5"}));
}

TEST_F(InputTest, NamedKeysAndModifiers) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> modifiers;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"Tab", std::vector<std::string>{"Shift"}, {"+ShiftLeft", "+Tab", "sleep 10", "-Tab", "-ShiftLeft"}},
      {"ENTER", std::nullopt, {"+Return", "sleep 10", "-Return"}},
      {"arrowLeft", std::vector<std::string>{}, {"+LeftArrow", "sleep 10", "-LeftArrow"}},
      // A Mac's Command is Control here; unknown names are dropped.
      {"a", std::vector<std::string>{"Cmd", "fn"}, {"+ControlLeft", "+KeyA", "sleep 10", "-KeyA", "-ControlLeft"}},
      {"delete", std::vector<std::string>{"alt", "ctrl"},
       {"+ControlLeft", "+Alt", "+Backspace", "sleep 10", "-Backspace", "-Alt", "-ControlLeft"}},
      {"f12", std::nullopt, {"+F12", "sleep 10", "-F12"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(input_.send_key(c.name, c.modifiers)) << c.name;
    EXPECT_EQ(timeline_.take(), c.events) << c.name;
  }
  auto unknown = input_.send_key("PageDown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Input simulation failed: Unknown key: PageDown");
  EXPECT_TRUE(timeline_.take().empty());
}

TEST_F(InputTest, TheClipboardHistorysPasteWaitsThenPastes) {
  input::perform_paste(input_);
  EXPECT_EQ(timeline_.take(), seq("sleep 20", ctrl_v()));
}

TEST_F(InputTest, HeldModifiersDelayBackspacesAndPastesAtMostNineHundredMilliseconds) {
  test::LogLines log;
  // The routing saw Control go down and the keyboard still holds it.
  ASSERT_TRUE(hook_.inner.feed({.kind = keyhook::KeyPress{keyhook::Key::ControlLeft}}) ||
              hook_.inner.modifiers_held());
  listener_.set_modifier_active(true);
  ASSERT_TRUE(input_.delete_chars(1));
  EXPECT_EQ(pacer_.elapsed().count(), 8 * 113 + 10 + 5);
  EXPECT_EQ(log.count("[Input] Modifier still held after 900ms, proceeding"), 1u);

  // Released at 24 ms.
  timeline_.take();
  const auto start = pacer_.elapsed();
  pacer_.on_sleep = [this, start](std::chrono::milliseconds now) {
    if (now - start >= std::chrono::milliseconds(24)) {
      (void)hook_.inner.simulate(keyhook::KeyRelease{keyhook::Key::ControlLeft});
    }
  };
  ASSERT_TRUE(input_.delete_chars(1));
  EXPECT_EQ(log.count("[Input] Waited 24.0ms for modifier release"), 1u);

  // A paste right after a hot key waits for its modifiers too, so the
  // application gets Control+V and not Control+Alt+V.
  (void)hook_.inner.simulate(keyhook::KeyPress{keyhook::Key::Alt});
  listener_.set_modifier_active(true);
  timeline_.take();
  const auto pressed = pacer_.elapsed();
  pacer_.on_sleep = [this, pressed](std::chrono::milliseconds now) {
    if (now - pressed >= std::chrono::milliseconds(40)) {
      (void)hook_.inner.simulate(keyhook::KeyRelease{keyhook::Key::Alt});
    }
  };
  input::perform_paste(input_);
  EXPECT_EQ(log.count("[Input] Waited "), 2u);
  const auto events = timeline_.take();
  const auto stroke = static_cast<std::ptrdiff_t>(ctrl_v().size());
  ASSERT_GT(std::ssize(events), stroke);
  EXPECT_EQ(std::vector<std::string>(events.end() - stroke, events.end()), ctrl_v());
  EXPECT_EQ(*(events.end() - stroke - 1), "sleep 8") << "the paste waits, polling, until the release";
}

TEST_F(InputTest, AStaleModifierFlagIsClearedWithoutWaiting) {
  listener_.set_modifier_active(true);
  EXPECT_FALSE(input_.is_modifier_held());
  EXPECT_FALSE(listener_.modifier_active());
  // Shift alone never delays.
  (void)hook_.inner.simulate(keyhook::KeyPress{keyhook::Key::ShiftLeft});
  timeline_.take();
  ASSERT_TRUE(input_.delete_chars(1));
  EXPECT_EQ(timeline_.take(), backspaces(1));
}

}  // namespace
}  // namespace tavrel_lib::keyboard

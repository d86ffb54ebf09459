#include "keyhook/event.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "keyhook/hook.h"

namespace keyhook {
namespace {

TEST(EventText, DebugForms) {
  const std::vector<std::pair<HookEventKind, std::string>> cases = {
      {KeyPress{Key::KeyA}, "KeyPress(KeyA)"},
      {KeyRelease{HookKey::unknown(300)}, "KeyRelease(Unknown(300))"},
      {ButtonPress{Button::Left}, "ButtonPress(Left)"},
      {ButtonRelease{HookButton::unknown(8)}, "ButtonRelease(Unknown(8))"},
      {MouseMove{10, 20.5}, "MouseMove { x: 10, y: 20.5 }"},
      {Wheel{0, -1}, "Wheel { delta_x: 0, delta_y: -1 }"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(to_string(kind), text);
}

TEST(EventText, ListenErrorsByName) {
  using Kind = HookListenError::Kind;
  const std::vector<std::pair<HookListenError, std::string>> cases = {
      {{Kind::EventTapError}, "EventTapError"},
      {{Kind::LoopSourceError}, "LoopSourceError"},
      {{Kind::MissingDisplayError}, "MissingDisplayError"},
      {{Kind::KeyboardError}, "KeyboardError"},
      {{Kind::RecordContextEnablingError}, "RecordContextEnablingError"},
      {{Kind::RecordContextError}, "RecordContextError"},
      {{Kind::XRecordExtensionError}, "XRecordExtensionError"},
      {{Kind::KeyHookError, 16}, "KeyHookError(16)"},
      {{Kind::MouseHookError, 3}, "MouseHookError(3)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
}

TEST(KeyboardOnly, SetToAnyNonEmptyValue) {
  ::unsetenv("KEYBOARD_ONLY");
  EXPECT_FALSE(keyboard_only());
  ::setenv("KEYBOARD_ONLY", "", 1);
  EXPECT_FALSE(keyboard_only());
  ::setenv("KEYBOARD_ONLY", "1", 1);
  EXPECT_TRUE(keyboard_only());
  ::setenv("KEYBOARD_ONLY", "no", 1);
  EXPECT_TRUE(keyboard_only());
  ::unsetenv("KEYBOARD_ONLY");
}

}  // namespace
}  // namespace keyhook

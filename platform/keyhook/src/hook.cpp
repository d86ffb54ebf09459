#include "keyhook/hook.h"

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "orvane_utils/text.h"

namespace keyhook {

std::string to_string(const HookListenError& error) {
  using Kind = HookListenError::Kind;
  switch (error.kind) {
    case Kind::EventTapError:
      return "EventTapError";
    case Kind::LoopSourceError:
      return "LoopSourceError";
    case Kind::MissingDisplayError:
      return "MissingDisplayError";
    case Kind::KeyboardError:
      return "KeyboardError";
    case Kind::RecordContextEnablingError:
      return "RecordContextEnablingError";
    case Kind::RecordContextError:
      return "RecordContextError";
    case Kind::XRecordExtensionError:
      return "XRecordExtensionError";
    case Kind::KeyHookError:
      return fmt::format("KeyHookError({})", error.code);
    case Kind::MouseHookError:
      return fmt::format("MouseHookError({})", error.code);
  }
  return fmt::format("KeyHookError({})", error.code);
}

std::string to_string(const HoldError& error) {
  switch (error.kind) {
    case HoldError::Kind::Unavailable:
      return "Unavailable";
    case HoldError::Kind::KeyboardTaken:
      return "KeyboardTaken";
  }
  return "Unavailable";
}

std::expected<void, SimulateError> InputInjector::simulate_together(std::span<const HookEventKind> kinds) {
  std::vector<HookKey> pressed;
  for (const HookEventKind& kind : kinds) {
    if (auto posted = simulate(kind); !posted) {
      for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) (void)simulate(KeyRelease{*it});
      return posted;
    }
    if (const auto* press = std::get_if<KeyPress>(&kind)) pressed.push_back(press->key);
    if (const auto* release = std::get_if<KeyRelease>(&kind)) std::erase(pressed, release->key);
  }
  return {};
}

std::expected<std::size_t, SimulateError> InputInjector::erase_together(std::size_t count, KeyHold* hold) {
  if (hold != nullptr) count += orvane_utils::text::char_count(hold->take_slipped());
  const std::vector<HookEventKind> backspaces = backspace_strokes(count);
  if (auto posted = simulate_together(backspaces); !posted) return std::unexpected(posted.error());
  return count;
}

std::vector<HookEventKind> backspace_strokes(std::size_t count) {
  std::vector<HookEventKind> strokes;
  strokes.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    strokes.emplace_back(KeyPress{Key::Backspace});
    strokes.emplace_back(KeyRelease{Key::Backspace});
  }
  return strokes;
}

bool keyboard_only() {
  const char* value = std::getenv("KEYBOARD_ONLY");
  return value != nullptr && *value != '\0';
}

}  // namespace keyhook

#include "keyhook/hook.h"

#include <fmt/format.h>

#include <cstdlib>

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

bool keyboard_only() {
  const char* value = std::getenv("KEYBOARD_ONLY");
  return value != nullptr && *value != '\0';
}

}  // namespace keyhook

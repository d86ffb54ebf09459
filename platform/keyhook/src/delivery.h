#pragma once

#include "keyhook/hook.h"

namespace keyhook {

// Hands `event` to the listener's callback. An exception that leaves the
// callback is logged and the event is dropped: it must not unwind into a
// back end (through Xlib's reply handling, or past the headless hook's
// delivery state).
void deliver(const HookCallback& callback, const HookEvent& event);

}  // namespace keyhook

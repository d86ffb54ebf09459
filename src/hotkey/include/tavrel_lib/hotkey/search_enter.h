#pragma once

// Enter in the search window puts the chosen snippet into the application
// in front, and the person types on at once: their keys must follow the
// text put in. The expansion holds them from its command on, but the
// command comes from the page, late on a busy machine, and the keys typed
// before it went into the window on its way out. The keyboard listener
// sees Enter at once, on its own thread: the keys are held from that very
// press, and the expansion takes the hold over.

#include <chrono>
#include <memory>

namespace keyhook {
class KeyHold;
struct HookEvent;
}  // namespace keyhook
namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

// How long the keys held at an Enter wait for the page to say what the
// Enter did, before they go back to the window as typed.
inline constexpr auto kSearchEnterLimit = std::chrono::milliseconds(1500);

// On the listener's thread, for each key press of the person's: Enter or
// the keypad's Enter, without Control or Super, while the search window is
// shown and has the keyboard, holds the person's keys from this press on.
// An earlier Enter's hold nobody took goes back.
void search_enter_seen(shell::App& app, const keyhook::HookEvent& event);

// The hold the last Enter took, for the expansion to give back after its
// text; null when none is out. The keys that reached the window between
// the press and the hold taking effect are given back too, first.
std::shared_ptr<keyhook::KeyHold> take_search_enter_hold(shell::App& app);

// The last Enter expanded nothing (no row, another tab, a plug-in, a
// copy): its keys go back now, to where they were typed.
void search_enter_unused(shell::App& app);

}  // namespace tavrel_lib::hotkey

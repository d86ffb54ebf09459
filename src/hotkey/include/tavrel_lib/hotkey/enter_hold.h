#pragma once

// Enter in the search window puts the chosen snippet into the application
// in front, and Enter in the clipboard history pastes the chosen entry
// there; the person types on at once, and their keys must follow the text
// put in. The expansion or paste holds them from its command on, but the
// command comes from the window's page, late on a busy machine, and the
// keys typed before it went into the window on its way out. The keyboard
// listener sees Enter at once, on its own thread: the keys are held from
// that very press, and the expansion or paste takes the hold over.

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

// The windows whose Enter puts text into the application in front.
enum class EnterWindow { Search, ClipboardHistory };

// How long the keys held at an Enter wait for the page to say what the
// Enter did, before they go back to the window as typed.
inline constexpr auto kEnterLimit = std::chrono::milliseconds(1500);

// On the listener's thread, for each key press of the person's: Enter or
// the keypad's Enter, while one of those windows is shown and has the
// keyboard, holds the person's keys from this press on. In the search
// window only without Control or Super (a copy) and outside a plug-in's
// pane; in the clipboard history whatever the modifiers (its page says
// when one pasted nothing). An earlier Enter's hold nobody took in that
// window goes back.
void enter_seen(shell::App& app, const keyhook::HookEvent& event);

// The hold the last Enter in `window` took, for the expansion or paste to
// give back after its text; null when none is out. The keys that reached
// the window between the press and the hold taking effect are given back
// too, first.
std::shared_ptr<keyhook::KeyHold> take_enter_hold(shell::App& app, EnterWindow window);

// The last Enter in `window` put nothing in (no row, another tab, a
// plug-in, a copy): its keys go back now, to where they were typed.
void enter_unused(shell::App& app, EnterWindow window);

}  // namespace tavrel_lib::hotkey

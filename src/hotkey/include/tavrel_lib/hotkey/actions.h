#pragma once

// What the application hot keys do when pressed. Every handler acts on the
// key press only, on the thread the desktop reports it from (the main
// thread), and never waits there for a window, a capture or the store:
// that work goes to the runtime.
//
// The actions whose owners live elsewhere (the clipboard panel, the search
// window, captures, recordings) are reached through `HotkeyActions`, which
// each owner hands the application at start-up (start-up for the windows, a
// subsystem's service at its start for its own); an action nobody gave
// logs "[Hotkey] <action> not available yet" and does nothing.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}
namespace keyhook {
class KeyHold;
}
namespace tavrel_lib::keyboard {
class Engine;
}

namespace tavrel_lib::hotkey {

// The person's keys, held from a hot key's press on until its work has
// given the keyboard to where they go; they go back when the last copy of
// this goes. Keeps the engine, whose hook holds them, meanwhile.
struct PressHold {
  std::shared_ptr<keyboard::Engine> engine;
  std::shared_ptr<keyhook::KeyHold> hold;
};

struct HotkeyActions {
  // Opens the clipboard-history panel (run as a task on the runtime).
  std::function<void(shell::App&)> show_clipboard_window;
  // Shows the search window, or hides it when it is visible (run on the
  // thread of the press's event, the main thread under a real shell). The
  // keys typed from the press go into its search field once it has them
  // (`windows::search::wait_for_search_field`).
  std::function<void(shell::App&)> toggle_search_window;
  // Remembers the application in front for the capture to give the focus
  // back to.
  std::function<void()> snapshot_capture_focus;
  // Puts the capture overlay up; the error's text. Runs as a task.
  std::function<std::expected<void, std::string>(shell::App&, std::optional<bool> skip_background)>
      start_capture;
  // Whether a recording runs now; the error's text when there is no
  // recording session.
  std::function<std::expected<bool, std::string>()> gif_recording_running;
  // Stops the running recording: its result as JSON, or the error's text
  // ("GIF stop already in progress" when another stop is under way).
  std::function<std::expected<std::string, std::string>(shell::App&)> stop_gif_recording;
  // The capture starts the tray shares: a GIF recording, a full-screen
  // capture, a capture after the countdown.
  std::function<void(shell::App&)> start_gif_recording;
  std::function<void(shell::App&)> screenshot_fullscreen;
  std::function<void(shell::App&)> screenshot_delay;
};

// Hands `app` the actions `actions` holds; each action is the one of the
// first set that held it. True when `actions` added one. Any thread.
bool provide_hotkey_actions(shell::App& app, HotkeyActions actions);

// Whether the application hot key `name` has an action to run: a capture
// or recording key has one only once its owner gave it (the others always
// do). A key without one is not taken from the other programs.
bool hotkey_action_given(shell::App& app, std::string_view name);

// What the press of the application hot key `name` takes the moment the
// keyboard listener sees it (or the display hands it over, when that
// comes first), before the press waits for anything: for the clipboard
// history and the search window, whose windows take the keys, the
// person's keys, so that those typed on from the press reach the window's
// search field and not the window that had the keyboard meanwhile. Null
// for the other keys, and when the keys cannot be held. The listener's
// thread or the main thread; a few round trips to the display.
std::shared_ptr<PressHold> hold_keys_at_press(shell::App& app, std::string_view name);

// The handler of the application hot key `name`, for its shortcut's
// events: runs the name's action on a press, nothing on a release.
// `held`: what the press took (`hold_keys_at_press`); the action gives the
// keys back once they can reach what it opened, and a key whose action
// shows nothing gives them back as they came.
void handle_app_hotkey(shell::App& app, std::string_view name, bool pressed,
                       std::shared_ptr<PressHold> held = nullptr);

// The actions themselves, each given the application.
void toggle_main_window(shell::App& app);
// Switches text expansion (`enableShortcut`) in the stored settings; the
// store work runs on the runtime. Announces nothing.
void toggle_text_expansion(shell::App& app);
// Pastes the last expansion's text again at the caret, giving the user's
// clipboard back afterwards; on the runtime.
void reexpand_last(shell::App& app);
void edit_last_expanded(shell::App& app);
void create_snippet(shell::App& app);
void create_from_clipboard(shell::App& app);
// Opens the clipboard-history panel; the person's keys are held (`held`,
// or a hold taken now) until it has them.
void open_clipboard_window(shell::App& app, std::shared_ptr<PressHold> held = nullptr);
// Starts a voice session in AI mode, or ends the recording of one.
void toggle_voice_ai(shell::App& app);

}  // namespace tavrel_lib::hotkey

#pragma once

// The tray's capture and recording actions, shared with the capture hot
// keys. Each does its quick steps on the caller's thread (the main thread)
// and leaves the capture itself to a task of the shared runtime. The
// capture machinery is reached through the tray's slots; an empty slot logs
// "[Tray] <action> not available yet".

namespace shell {
class App;
}

namespace tavrel_lib::tray::capture {

enum class Overlay { Region, Window, Scroll };

// Starts the capture overlay for `kind` and tells the capture window which
// mode to begin ("tray-start-region", "-window", "-scroll"); the scrolling
// capture starts without a captured background.
void start_overlay(shell::App& app, Overlay kind);
void handle_gif_recording_start(shell::App& app);
void handle_screenshot_delay(shell::App& app);
// Captures the screen under the pointer into a file and opens the editor on
// it; when the editor cannot open, the file is removed (it would be an
// orphan nobody sees).
void handle_screenshot_fullscreen(shell::App& app);
void open_empty_editor(shell::App& app, bool recording);
// Opens the quick-save (`quick`) or auto-save folder of captures, or tells
// the user in a notification that it is missing or the settings unreadable.
void handle_open_save_dir(shell::App& app, bool quick);

}  // namespace tavrel_lib::tray::capture

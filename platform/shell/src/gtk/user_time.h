#pragma once

// When the user last asked the program for something, in the X server's
// clock, and the windows brought forward for it. A window manager keeps a
// new window behind the one the user works in unless the window says it
// comes for a later action of the user's (_NET_WM_USER_TIME): openbox puts
// it below the focused window. GTK knows only the actions made in the
// program's own windows, so a window a global hot key or the tray opened
// carried the time of the last click in the program, older than what the
// user had typed since elsewhere, and opened behind.
//
// Main thread only.

#include <cstdint>
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace shell::gtk {

// The X11 window of a realised GTK window; none on another desktop.
std::optional<std::uint64_t> desktop_window_id(GtkWindow* window);

class UserTimes {
 public:
  // A press the program answers that GTK does not see as an event of its
  // own windows: a global hot key, with the key event's time.
  void note(std::uint32_t time);
  // An action with no event time of its own (a tray item, whose click the
  // panel took): now, in the server's clock.
  void note_now();
  // The latest action of the user's the program knows of, its own windows'
  // events included; 0 when there has been none.
  std::uint32_t latest() const;

 private:
  std::uint32_t noted_ = 0;
};

// Tells the window manager that `window` comes for the action at `time`
// (nothing for 0); before the window maps, the manager reads it as the
// window appears.
void stamp_user_time(GtkWindow* window, std::uint32_t time);

// Makes `window`, not shown yet, ask the window manager to be brought to
// the front for the action at `time` as it appears (nothing for 0); a
// window the program's own run of it shows (a dialog's) comes forward so.
void come_forward_when_mapped(GtkWindow* window, std::uint32_t time);

// Shows `window` and asks the window manager to bring it to the front for
// the action at `time`; 0 leaves the time to the toolkit.
void bring_forward(GtkWindow* window, std::uint32_t time);

// Hands the keyboard to the root window if `window`, about to be hidden,
// has it, for the action at `time` (0: now). Unmapped with the keys, the
// window gives them to its window manager's frame, which the manager takes
// down as it lets go of the window: until it focuses the next window, no
// window has the keys, and the server throws every key away, the global
// hot keys grabbed on the root included. On a loaded machine that lasts
// for seconds. With the root focused, the hot keys keep coming; the
// window manager focuses the next window as usual.
void let_go_of_keys(GtkWindow* window, std::uint32_t time);

// The program's window the user works in now, if any: a dialog is made
// transient for it, so the window manager keeps it above that window.
GtkWindow* focused_own_window();

// The program gave `window` the keys (`given`), or the window lost them
// or went away: a window asked to take them counts as having them until
// then, before the window manager has passed them on.
void note_keys_given(GtkWindow* window, bool given);

// Whether a shown window of the program's other than `window` has the
// keys or was given them and has not lost them since (one shown without
// them, or one the user has since left for another program, counts for
// nothing).
bool keys_with_another_own_window(GtkWindow* window);

}  // namespace shell::gtk

#pragma once

// Holds the user's keys on X11: an XInput 2 grab of every keyboard, the
// XTEST one that other programs type on (on-screen keyboards, remote
// desktops, xdotool) included, on a connection of its own. The program's
// own input goes to the core keyboard itself, past the keyboards grabbed,
// so it still reaches the application in front, while the keys of the
// keyboards come to this connection only (a recording does not see them
// either). Releasing ungrabs and posts the kept keys again on the keyboard
// they came from, through this connection, which the listener does not
// count as the program's: the listener and the application see them then,
// as typed by the user.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "keyhook/hook.h"
#include "x11/xcb_input.h"
#include "x11/xlib.h"

namespace keyhook::x11 {

// How many of the user's keys the listener has handled: its callback has
// returned for them. Keys given back one at a time wait for it, so that an
// abbreviation completed by one of them is matched (and holds the keys
// after it) before the next goes out.
class FocusPing;

class ListenerProgress {
 public:
  void set_listening(bool listening);
  void add();
  std::uint64_t count();
  // Until `count` reaches `target`, at most `limit`; at once while nothing
  // listens.
  void wait_for(std::uint64_t target, std::chrono::milliseconds limit);

  // Where the recording is: a listen has begun setting it up; the display
  // records all input from now on; the listen has ended (or failed).
  enum class Recording { SettingUp, Live, Ended };
  void set_recording(Recording recording);
  // Until the recording is live (true) or has ended, at most `limit`.
  bool wait_until_live(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  bool listening_ = false;
  Recording recording_ = Recording::SettingUp;
};

class KeyHolder {
 public:
  // `progress` outlives the holder; null: keys are given back at once.
  // `ping`, which outlives it too, asks the application in front whether it
  // has taken a key given back; null: it cannot be asked.
  KeyHolder(std::string display_name, ListenerProgress* progress, FocusPing* ping = nullptr);
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

  // Safe from any thread. Connects on first use (and again after a failed
  // attempt). `at_recorded_event`: taken by the listener's callback, at the
  // event that called for it; keys recorded after that event and before
  // the grab took effect (or, taking over while kept keys are given back,
  // before the take-over) are then the hold's to give back (see `slipped`).
  std::expected<std::unique_ptr<KeyHold>, HoldError> hold(bool at_recorded_event = false);
  // Connects and learns the keyboards now, so that the first hold, taken
  // the moment an abbreviation is typed, costs no more than a grab.
  void prepare();

  // The recording side. A resource of this connection, for the recording
  // to follow its no-op requests (null: cannot connect); whether a
  // recording follows them now.
  std::optional<XID> recorded_resource();
  void set_recorded(bool recorded);
  // A key of the user's, recorded after the event a hold was taken at:
  // true when it slipped through before the grab and is kept, to be given
  // back after the program's output if its text is taken; the listener
  // then does not see it now. The release of a key pressed before is not
  // kept. `text`: what a press typed; `erasable`: whether a BackSpace per
  // character of it undoes the press (not so for Enter, arrows, shortcuts:
  // then nothing that slipped through is taken back).
  // `time`: the recorded event's server time stamp.
  bool slipped(unsigned code, bool press, const std::optional<std::string>& text, bool erasable,
               Time time);
  // A key of the user's as the recording shows it: when it is one this
  // holder gave back, the server's time stamp of the user's own key.
  std::optional<Time> given_back(unsigned code, bool press);
  // A release of the user's, as the recording shows it (the key is up).
  void let_go(unsigned code);
  // A press of a code some program bound at run time, as the recording
  // shows it: by this input device, at this server time, when the code had
  // these symbols. A key of another program's that the grab caught is
  // given back with them (see `KeyHold`'s release), however soon that
  // program took its binding away again.
  void bound_key_pressed(int device, unsigned code, Time time, KeySymbols symbols);
  // The recording reached one of this connection's no-op requests, the one
  // with this sequence number: every key the display took in before it has
  // been handled. The hold's own one shows where the grab took effect:
  // later keys are held.
  void marker_seen(unsigned long sequence);
  // The simulator's deletion: its marker request will carry this
  // sequence number. From where the hold took effect up to that request,
  // keys recorded as the user's can only have come from another program's
  // fake input where the XTEST keyboard is not held (a display without a
  // core keyboard to post on): they slipped through too.
  // Gives up after `limit` when the holder is busy.
  void expect_erase_marker(std::uint32_t sequence, std::chrono::milliseconds limit);
  // The recording reached one of the simulator's marker requests.
  void own_marker_seen(unsigned long sequence);
  // Whether the deletion has nothing to learn from the recording: a hold
  // is in effect and the recording has shown where it took effect, and no
  // key of another program's can reach the application past it (see
  // `erase_marker_reached`). False when the holder stays busy for `limit`.
  bool nothing_to_learn_before_erase(std::chrono::milliseconds limit);
  // Whether the recording reaches the marker expected within `limit`;
  // true at once when no hold or no recording is in effect. When it does
  // not, the marker is no longer expected, and the keys other programs
  // type after it still slip through, up to the next marker expected.
  bool erase_marker_reached(std::chrono::milliseconds limit);
  // Until the recording reaches the simulator's request with this
  // sequence number, at most `limit`; at once when no recording follows.
  void own_marker_reached(std::uint32_t sequence, std::chrono::milliseconds limit);
  // Until the recording has reached the marker expected, at most `limit`:
  // the text of every key that slipped through since the event the hold
  // was taken at, as `KeyHold::take_slipped` answers it. Empty when no
  // hold is in effect, or when the holder stays busy for `limit`.
  std::string take_slipped_through(std::chrono::milliseconds limit);

  // Until the recording reaches a no-op request sent now, at most `limit`;
  // at once when no recording follows this connection.
  void catch_up(std::chrono::milliseconds limit);

  // The program is about to press this key. One given back pressed on the
  // XTEST keyboard is let go there first: still down, it would swallow the
  // press (with the key repeat off) whether or not the user has let go of
  // it yet.
  void make_way(unsigned code);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread watcher_;  // gives back what the user let go while a hold lasts
};

}  // namespace keyhook::x11

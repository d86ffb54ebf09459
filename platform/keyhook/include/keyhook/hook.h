#pragma once

// The input port, in two halves that are used apart: an `InputListener`
// that sees every key (and, unless `KEYBOARD_ONLY` is set, every mouse)
// event of the desktop, and an `InputInjector` that posts input as if it
// were typed. Events the program posts itself reach the listener like any
// other, marked `own`. A back end implements both in one object (`Hook`),
// since the desktop tells the listener which events the injector posted.
//
// Both are safe to use from several threads: one thread at a time runs
// `listen`; `stop`, `simulate` and `trusted` may be called from any thread,
// the listen callback included. The listener must outlive a `listen` in
// progress: stop it and join its thread before it goes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keyhook/event.h"

namespace keyhook {

// Why `listen` could not listen.
struct HookListenError {
  enum class Kind : std::uint8_t {
    EventTapError,               // the system refused to let the program listen (not trusted)
    LoopSourceError,             // not raised on Linux
    MissingDisplayError,         // no connection to the display
    KeyboardError,               // the display has no usable keyboard map
    RecordContextEnablingError,  // the recording could not be started
    RecordContextError,          // the recording could not be set up
    XRecordExtensionError,       // the display offers no RECORD extension
    KeyHookError,                // other failure; `code` says which (an errno value)
    MouseHookError,              // not raised on Linux
  };
  Kind kind = Kind::KeyHookError;
  std::uint32_t code = 0;  // KeyHookError and MouseHookError only

  friend bool operator==(const HookListenError&, const HookListenError&) = default;
};

// The error's text: the variant name, followed for the two that carry a
// code by the code in parentheses ("KeyHookError(16)").
std::string to_string(const HookListenError& error);

// `simulate` posted nothing; it carries no detail.
struct SimulateError {
  friend bool operator==(const SimulateError&, const SimulateError&) = default;
};

// Why the user's keys could not be held.
struct HoldError {
  enum class Kind : std::uint8_t {
    Unavailable,     // the desktop offers no means to hold them (no display, no XInput 2)
    KeyboardTaken,  // another program holds the keyboard
  };
  Kind kind = Kind::Unavailable;

  friend bool operator==(const HoldError&, const HoldError&) = default;
};

// "Unavailable", "KeyboardTaken".
std::string to_string(const HoldError& error);

// The user's keys, kept away from every application (and from the
// listener) while the program posts input of its own, so that nothing the
// user types lands between the program's keys or turns them into shortcuts.
// Releasing it gives them back: the keys kept are posted again in the order
// they were typed, as the user's (the listener sees them then, not `own`),
// and later keys go straight to the applications again. Released when
// destroyed; may be released from any thread. Must not outlive its hook.
class KeyHold {
 public:
  virtual ~KeyHold() = default;
  // Ends the hold; a second call does nothing. Held keys are never logged.
  virtual void release() = 0;
  // Gives back, now, the releases kept of keys that were down before the
  // hold and were let go since, such as the modifiers of a hot key, ahead
  // of any press kept. (A key the display repeats, such as the last key of
  // an abbreviation, has its release given back at once without this: its
  // repeats would type it again while the keys are held.) They type
  // nothing, and left down they would turn the program's keys into
  // shortcuts. Safe between the program's key strokes, never inside one.
  virtual void give_back_releases() = 0;
  // A hold taken by the listener's callback, at the event that called for
  // it, takes effect a moment later: keys the user typed in between reach
  // the application in front, and the listener does not see them yet.
  // Answers the text they typed there (empty when none, or for a hold taken
  // elsewhere), once; the caller erases it with what it replaces, and the
  // keys are then given back first when the hold ends, to be typed and
  // seen again after the program's output. Keys nobody asked for this way
  // are not given back: the application has them already. Waits, briefly,
  // until the listener has learnt where the hold began.
  virtual std::string take_slipped() = 0;
  // Lets the keyboard go while keeping the keys held so far: keys typed
  // from then on reach the application in front as they come (a question
  // it asks about the program's output, which the user answers), and the
  // kept ones still come back at `release`, after those. Waits first until
  // no key has been pressed for `quiet`: a user typing on has not seen the
  // question yet, and those keys are kept too. The releases of keys that
  // went down before the hold go at once. False, and the hold goes on as
  // it was, where the desktop cannot do it or another hold overlaps this
  // one.
  virtual bool set_aside(std::chrono::milliseconds quiet) {
    (void)quiet;
    return false;
  }
  // Holds the keyboard again after `set_aside`, once the question is
  // answered: keys typed from then on are kept too, after the ones set
  // aside, and come back with them at `release`. Nothing otherwise.
  virtual void take_back() {}
};

using HookCallback = std::function<void(const HookEvent& event)>;

// True when the environment variable KEYBOARD_ONLY is set to a non-empty
// value: `listen` then observes key events only.
bool keyboard_only();

// Listens to the desktop's input.
class InputListener {
 public:
  virtual ~InputListener() = default;

  // Blocks the calling thread and hands every event to `callback`, one at a
  // time, in the order the display processed them, until `stop`. The X11
  // hook calls it on the listening thread (the headless one on the thread
  // that feeds it), so work for the main loop must be handed over. Reads
  // `keyboard_only()` once, when it starts. Returns success after a stop
  // (once the last callback has returned), or an error when it cannot
  // listen (then at once, without calling the callback). A second `listen`
  // while one runs fails with KeyHookError(EBUSY). An exception that leaves
  // the callback is logged and the event dropped.
  virtual std::expected<void, HookListenError> listen(HookCallback callback) = 0;

  // Ends the `listen` in progress, or, when none is in progress, the next
  // one as soon as it starts. Does not wait; join the listening thread to
  // know it ended.
  virtual void stop() = 0;

  // Waits, at most `limit`, until the `listen` in progress (or the next
  // one) sees every event the display takes in from then on: true then;
  // false when the limit passed or that `listen` ended first. A hot key
  // grabbed after this returns true is seen by the listener when the
  // person presses it at once. True at once where listening starts with
  // the call to `listen`.
  virtual bool await_listening(std::chrono::milliseconds limit) {
    (void)limit;
    return true;
  }

  // Whether the program may observe and post input. Linux asks no
  // permission for it: the answer is whether the display offers the means
  // (RECORD and XTEST on X11), unless trust was denied in the options.
  virtual bool trusted() = 0;
};

// How the application with the keyboard focus answered `ask_focused`:
// it has handled every event posted before the question; it gave no answer
// in time (busy, or stopped; or its input method holds its keys); or
// nobody could be asked (no focused application, or one that takes no such
// question).
enum class FocusedAnswer { Answered, Busy, CannotAsk };

// How `await_input_taken` ended: the application with the keyboard focus
// has handled the input; it takes no such question, and the display has
// delivered the input to it, in the order posted; it gave no answer within
// the limit; or the desktop can tell none of this.
enum class InputTaken { ByApplication, ByDisplay, NotYet, Unknown };

// A key pressed on its own or with Shift held.
struct KeyStroke {
  HookKey key;
  bool shift = false;
};

// Posts synthetic input to the desktop.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Posts one event to the desktop as if it came from the keyboard or
  // mouse; it reaches the focused window and, later, the listener (marked
  // `own`). Returns once the display has taken the event in, so that input
  // posted later by anyone comes after it; does not wait for the
  // application to handle it. Fails, posting nothing, for keys the
  // display has no key code for, RawKey values other than
  // LinuxXorgKeycode, buttons other than Left, Middle and Right, positions
  // outside -32768..32767 or not finite, wheel deltas beyond the 32-bit
  // range, or when the display cannot be reached.
  virtual std::expected<void, SimulateError> simulate(const HookEventKind& kind) = 0;

  // Posts these events in one go, as `simulate` would one by one, except
  // that nobody's input comes between them, other programs' synthetic keys
  // included: a key typed meanwhile never meets a modifier of the
  // program's down, and never lands between a deletion's Backspaces. Fails
  // at the first event that cannot be posted; the keys it pressed are then
  // let go again, so nothing is left down. Here, one `simulate` after the
  // other; the X11 hook holds the whole server for them.
  virtual std::expected<void, SimulateError> simulate_together(std::span<const HookEventKind> kinds);

  // Erases `count` characters, and with them what `hold` (may be null)
  // answers `take_slipped` with, by Backspaces in one go, as
  // `simulate_together`: nobody's key lands between them. The X11 hook
  // learns the slipped text inside the same grab, so that it also holds
  // the keys another program typed on the shared XTEST keyboard where the
  // hold cannot catch them, from the event the hold was taken at up to
  // the first Backspace. Answers how many characters the Backspaces erase.
  virtual std::expected<std::size_t, SimulateError> erase_together(std::size_t count, KeyHold* hold);

  // Whether Control, Alt, AltGr or Meta is down on the keyboard now (Shift
  // does not count). False when the keyboard cannot be asked.
  virtual bool modifiers_held() { return false; }

  // What each of `strokes` types when posted now, on the keyboard as it
  // is (its map, its group, Caps Lock): the text the application in front
  // gets, empty for a stroke that types none. Nothing when the keyboard
  // cannot be asked. One question for them all; the X11 hook keeps the
  // keyboard as the display last told it of a change, and asks nothing
  // while none came.
  virtual std::optional<std::vector<std::string>> texts_typed(std::span<const KeyStroke> strokes) {
    (void)strokes;
    return std::nullopt;
  }

  // Starts holding the user's key presses and releases (see `KeyHold`);
  // the program's own input still goes through. Holds may overlap: the keys
  // are given back when the last one is released. Fails, holding nothing,
  // when the desktop cannot hold keys or another program holds the keyboard.
  virtual std::expected<std::unique_ptr<KeyHold>, HoldError> hold_user_keys() {
    return std::unexpected(HoldError{HoldError::Kind::Unavailable});
  }

  // Returns once the listener has handled every key the display took in
  // before the call, or after `limit`; at once when nothing listens, from
  // the listener's own callback, or where the listener never lags behind.
  // The program calls it before output of its own: an abbreviation the
  // user typed earlier, still on its way to the listener, is then matched
  // (and its expansion queued, holding the keys after it) first.
  virtual void catch_up(std::chrono::milliseconds limit) { (void)limit; }

  // Asks the application with the keyboard focus to answer once it has
  // handled every event posted before the call, and waits at most `limit`
  // for the answer. The program asks when a paste it sent is slow to be
  // taken: an application still busy with the paste's keys (a loaded
  // machine, a long task on its main loop) may take the paste yet. Where
  // the session runs an input method's daemon that applications hand their
  // keys to (ibus), the daemon must answer too, within a `limit` of its
  // own: keys still with it reach the application later.
  virtual FocusedAnswer ask_focused(std::chrono::milliseconds limit) {
    (void)limit;
    return FocusedAnswer::CannotAsk;
  }

  // Whether `await_input_taken` can tell when input was taken. Where it
  // cannot, the program keeps its fixed pauses between keys.
  virtual bool acknowledges_input() { return false; }

  // Waits, at most `limit`, until the application with the keyboard focus
  // has taken the input posted before the call: its answer to the question
  // of `ask_focused`, or, from an application that takes no such question,
  // the display's delivery (which `simulate` waits for). The program asks
  // after each batch of its keys instead of pausing after every key, so
  // that it goes on as soon as the application keeps up. Unknown, at once,
  // where `acknowledges_input` is false.
  virtual InputTaken await_input_taken(std::chrono::milliseconds limit) {
    (void)limit;
    return InputTaken::Unknown;
  }
};

// `count` presses and releases of Backspace, one after the other.
std::vector<HookEventKind> backspace_strokes(std::size_t count);

// A back end's input: both halves in one object.
class Hook : public InputListener, public InputInjector {};

enum class Backend { Headless, X11 };

struct HookOptions {
  Backend backend = Backend::X11;
  std::string display;      // X display name; empty: $DISPLAY at each connection
  bool deny_trust = false;  // answer "not trusted" and refuse to listen (EventTapError)
};

// Builds the input of the chosen back end and logs the choice. Never fails:
// an X11 hook without a display fails in `listen` and `simulate` instead.
std::unique_ptr<Hook> create_hook(const HookOptions& options);

}  // namespace keyhook

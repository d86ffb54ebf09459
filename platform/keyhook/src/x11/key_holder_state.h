#pragma once

// What the key holder keeps while a hold lasts, shared by its two halves:
// the holder's own calls from the listener and the simulator
// (key_holder.cpp), and the grab of the keyboards, the keys it catches and
// their return (key_holder_grab.cpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "x11/display.h"
#include "x11/key_holder.h"
#include "x11/xcb_input.h"
#include "x11/xlib.h"
// After xlib.h, which keeps Xlib's event-type macros out.
#include <X11/extensions/XInput.h>

namespace keyhook::x11 {


// One key the user pressed or released while held.
struct KeptKey {
  int device = 0;  // 0: one that slipped through, given back on the XTEST keyboard
  unsigned code = 0;
  bool press = false;
  bool slipped = false;  // reached the application before the hold took effect
  // Slipped through before the hold now in effect, and not yet settled:
  // taken, the output erased it and it comes back after; else it stays
  // where it landed (see `release`).
  bool unsettled = false;
  // Kept by a hold set aside when another hold took over at a recorded
  // event: typed before what slipped through then, it comes back first.
  bool before_slip = false;
  Time time = 0;         // the server's time stamp of the user's key
  // A press of the XTEST keyboard's: the read of its code's symbols sent
  // as the grab caught it, until answered (see `bind_again`).
  std::optional<std::uint32_t> symbols_request;
  // And the no-op request sent with it: once the recording has reached
  // that, it has shown the press too (see `bound_presses`).
  std::optional<std::uint32_t> caught_marker;
  bool recording_awaited = false;
  // When the grab caught it, and whether its give-back waited for its
  // code's binding to outlive the other program's key (see
  // `await_binding_kept`).
  std::chrono::steady_clock::time_point caught_at{};
  bool binding_awaited = false;
  // One that slipped through: the symbol of the character it typed then.
  KeySymbols typed;
};

// Other programs type a character the keymap lacks (xdotool, screen
// keyboards) by binding it to a spare key code for one key and taking the
// binding away a few milliseconds later, by when a held key is still kept.
// Given back, it goes on another spare code bound to what its own had when
// pressed, until the application has taken it. What it had then is the
// recording's to tell: the holder's own read of it goes out only once its
// thread has the key, and on a busy machine the binding is often gone by
// then (or the code bound to the program's next character).
struct Rebinding {
  unsigned code = 0;  // the spare code bound
  KeySymbols bound;   // what the key's own code had when pressed
};
// A press of a code bound at run time, as the recording showed it.
struct BoundPress {
  int device = 0;
  unsigned code = 0;
  Time time = 0;
  KeySymbols symbols;  // what the code had then
};
// Presses of bound codes are rare (a character the keymap lacks); those
// kept cover a long hold of them.
constexpr std::size_t kBoundPressesKept = 256;
// How long a key given back waits for the recording to show its press.
constexpr auto kRecordedPressLimit = std::chrono::milliseconds(250);
// How long after its press a key on a code bound at run time waits, at
// most, for that binding to be taken away before it goes back on its own
// code: xdotool takes it away as it lets go of the key (6 ms after the
// press at its default pace, 20 ms at a screen keyboard's).
constexpr auto kBindingOutlivesKey = std::chrono::milliseconds(100);

// Whether a code that has `has` types what a binding of `bound` to it
// types: the server fills in the levels a binding leaves out (the capital
// beside a small letter bound alone).
bool types_as_bound(const KeySymbols& has, const KeySymbols& bound);

// Whether the request numbered `seen` on a connection came at or after the
// one numbered `wanted`; the numbers wrap around.
inline bool reached(std::uint32_t seen, std::uint32_t wanted) {
  return static_cast<std::uint32_t>(seen - wanted) < 0x80000000U;
}

// A binding waiting to be taken back, once `due`; left as it is when the
// code has been bound to something else since.
struct PendingUnbind {
  KeySymbols bound;
  std::chrono::steady_clock::time_point due;
  std::uint64_t keys_seen = 0;  // the listener's count of keys then
};

// How long a key bound again waits for the application to say it has
// taken it. Its binding is taken back once no key has come for a while
// after that; for an application that cannot be asked (a terminal), or
// does not answer in time, a while longer.
constexpr auto kBoundKeyAnswerLimit = std::chrono::milliseconds(200);
constexpr auto kQuietBeforeUnbind = std::chrono::milliseconds(300);
constexpr auto kUnaskedUnbindDelay = std::chrono::milliseconds(500);

// A key given back, until the recording shows it again.
struct GivenBack {
  unsigned code = 0;
  bool press = false;
  Time typed = 0;  // the server's time stamp of the user's key
  std::chrono::steady_clock::time_point sent;
};

// Given back keys the recording has not shown within this are taken as
// lost (the server dropped them), so that they cannot be matched to a key
// typed later.
constexpr auto kGivenBackLimit = std::chrono::seconds(1);

// How long a hold waits for the listener to say where it began; the
// listener sees it right after the event the hold was taken at.
constexpr auto kSlipLimit = std::chrono::milliseconds(250);

struct KeyHolder::State {
  bool connect();  // holds mutex
  std::vector<int> user_keyboards();
  // Nothing for a device gone since it was listed.
  std::optional<bool> is_xtest(int device);
  // False when there are keyboards and every one refused the grab; holds
  // mutex.
  bool grab();
  // Whether the grab holds the XTEST keyboard and every keyboard listed,
  // and no other master has an XTEST keyboard: then only the program's own
  // keys reach the application. Holds mutex.
  bool every_keyboard_held() const;
  void release();             // takes mutex
  // Ungrabs the keyboards, keeping what they caught (see
  // `KeyHold::set_aside`); only while one hold is out. Takes mutex.
  bool set_aside(std::chrono::milliseconds quiet);
  // See `KeyHold::take_back`. Takes mutex.
  void take_back();
  // Keys that slipped through and were not erased stay where they landed;
  // erased, they come back after the output. Holds mutex.
  void settle_slip();
  // The keys that slipped through before every key the grab caught, after
  // those a hold set aside kept (see `KeptKey::before_slip`). Holds mutex.
  void order_slipped();
  // When the grab last caught a press, since the keyboards were grabbed.
  std::optional<std::chrono::steady_clock::time_point> last_press_caught;
  // The keyboards grabbed again for the keys set aside, whose presses let
  // go meanwhile get their release back beside them. False when they
  // cannot be grabbed. Holds mutex.
  bool hold_set_aside_again();
  // The keyboards are let go while a hold still keeps what they caught.
  bool keys_set_aside = false;
  void give_back_releases();  // takes mutex
  // XSync, and the keys caught meanwhile collected. Holds mutex.
  void sync();
  // Gives back the releases kept of keys that went down before the hold
  // (no press of theirs is kept before them), ahead of the presses kept;
  // `repeating_only`: only of keys the server repeats. Whether it gave
  // back any. Holds mutex.
  bool give_back_let_go(bool repeating_only);
  // Whether the server repeats this key while it is down, as it said when
  // the keyboards were grabbed.
  bool repeats(unsigned code) const;
  XKeyboardState keyboard_control{};
  // The watcher's thread: while a hold is in effect, gives back at once
  // the releases of keys the server repeats (see `give_back_let_go`).
  void watch();
  // Moves the keys the grab caught so far into `kept`, and forgets the
  // keyboards when the server says they changed.
  void collect();
  // `server_held`: this connection holds the server, let go with the
  // keyboards.
  void ungrab(bool server_held = false);
  // Posts the keys kept again; how many the listener will see.
  std::size_t post_again();
  // Whether the server has the key down now, whichever keyboard pressed it;
  // whether the XTEST keyboard itself has it down.
  bool is_down(unsigned code);
  bool xtest_has_down(unsigned code);
  // Whether this keyboard has the key down, as the server keeps it for
  // that keyboard alone; false when it is gone.
  bool has_down(int device, unsigned code);
  // Whether the keyboard is still there (unplugged since it typed a key
  // kept, it is not); asked once since the devices last changed.
  bool keyboard_present(int device);
  // Binds the key's symbols to a spare code when its own code has lost
  // them since the key was pressed; what to take back once the key is
  // taken. Holds mutex.
  std::optional<Rebinding> bind_again(KeptKey& key);
  // The presses of bound codes the recording showed, oldest first.
  std::deque<BoundPress> bound_presses;
  // What the code of a key caught had as it went down, as the recording
  // showed it; nothing when it did not (the code was not bound since the
  // recording began). Forgets that press and the earlier ones of the code.
  std::optional<KeySymbols> take_bound_press(const KeptKey& key);
  // Until the recording has shown the press at the front of `kept`, at
  // most kRecordedPressLimit, once for each key; false when that needed
  // no wait. Holds mutex through `lock`.
  bool await_recorded_press(std::unique_lock<std::mutex>& lock);
  // Until the code of the press at the front of `kept`, bound at run time
  // by another program, no longer types what it typed then, at most
  // kBindingOutlivesKey after the press was caught, once for each key;
  // false when that needed no wait. Holds mutex through `lock`.
  bool await_binding_kept(std::unique_lock<std::mutex>& lock);
  // After the key bound again has been given back: waits for the
  // application to take it (without the mutex), then leaves the binding
  // to the watcher, to take back once no key has come for a while. Holds
  // mutex through `lock`.
  void unbind_after(const Rebinding& rebinding, std::unique_lock<std::mutex>& lock);
  // Takes back the bindings due (`all`: every one). Holds mutex.
  void unbind_due(bool all);
  std::map<unsigned, PendingUnbind> unbinds;  // by spare code
  // The XTEST keyboard while the grab has it off the core keyboard, where
  // a binding of the core keyboard's does not reach it.
  std::optional<int> held_xtest_keyboard() const;
  // Codes of keys given back on a spare code, whose own release is still
  // to come: it has nothing to let go.
  std::set<unsigned> swallowed_releases;
  // The application in front, asked whether it has taken a key; null:
  // cannot be asked.
  FocusPing* ping = nullptr;
  // Until the listener has seen where the hold began, at most kSlipLimit;
  // holds mutex through `lock`.
  void wait_for_slip(std::unique_lock<std::mutex>& lock);

  std::mutex mutex;
  // Wakes the watcher when a hold begins, or the holder goes.
  std::condition_variable hold_began;
  bool stopping = false;
  std::string display_name;
  ListenerProgress* progress = nullptr;
  DisplayPtr display;
  int xi_opcode = -1;
  Atom xtest_property = 0;
  int holds = 0;
  // The keyboards to grab, learnt again after the server said keyboards
  // came or went (a grab of one gone would be an X error).
  std::optional<std::vector<int>> keyboards;
  std::optional<int> xtest_keyboard;  // the XTEST slave keyboard, learnt with them
  // Other masters' XTEST keyboards, which programs type on too and no hold
  // grabs: while there are any, keys can reach the application past the
  // hold (see `every_keyboard_held`).
  bool other_xtest_keyboards = false;
  // The core keyboard, which the XTEST keyboard belongs to: keys given back
  // while the keyboards are held go there, past the grabs.
  std::optional<int> core_keyboard;
  // A key pressed or let go on the core keyboard (on the XTEST keyboard
  // where there is none), queued.
  void fake_core(unsigned code, bool press);
  std::vector<int> grabbed;
  std::deque<KeptKey> kept;
  std::set<int> present;  // the keyboards keys are posted again on
  std::deque<GivenBack> given_back;  // posted, not yet seen by the listener
  // Keys given back pressed on the XTEST keyboard and not let go there:
  // the user still holds them, and lets go on their own keyboard.
  std::set<unsigned> xtest_pressed;
  // Posts one key through the XTEST keyboard (no device) or the user's
  // keyboard it came from, noting it for the listener.
  void post(const KeptKey& key, std::optional<int> device);

  // A resource that names this connection to the listener's recording,
  // which then shows where a hold began among the user's keys.
  XID marker = 0;
  bool recorded = false;  // a recording follows this connection now
  // From a hold taken at a recorded event until the recording shows where
  // the grab took effect: the user's keys recorded meanwhile slipped through.
  bool slip_open = false;
  // Then, up to the simulator's marker before the deletion's Backspaces,
  // the keys of other programs' fake input, which the grab does not hold.
  bool xtest_slip_open = false;
  std::optional<std::uint32_t> erase_marker;
  bool slip_taken = false;
  bool slip_erasable = true;
  std::string slipped_text;
  std::condition_variable slip_closed;

  // This connection's no-op requests as the recording shows them, by their
  // sequence numbers: the last one seen, and the one that closes the slip.
  std::optional<std::uint32_t> last_marker;
  std::optional<std::uint32_t> last_own_marker;  // the simulator's, likewise
  std::uint32_t slip_marker = 0;
  std::condition_variable marker_reached;
  // Sends a no-op request for the recording to see; its sequence number.
  // Holds mutex.
  std::uint32_t send_marker();
};

}  // namespace keyhook::x11

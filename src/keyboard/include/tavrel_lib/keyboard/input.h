#pragma once

// Synthetic keyboard input: the engine's only way of acting on the
// foreground application through the keyboard. Every operation blocks its
// thread, posting key events through the input hook and waiting so that
// the receiving application keeps up.
//
// Two kinds of posting are used. `simulate_event`, `key_click` and
// `type_text` post one hook event at a time, each followed by 5 ms.
// `post_key` posts a whole key stroke with modifiers at once (modifiers
// down, key down, 10 ms, key up, modifiers up); Backspace, the paste
// shortcut and named keys go that way. On this desktop the paste shortcut
// is the one of the application in front (`paste_key.h`: Control+V,
// Control+Shift+V in a terminal, Shift+Insert in xterm), and the Command
// modifier of a snippet's keystroke means Control, as a Mac's Command
// shortcuts do on Linux.
//
// Where the desktop tells when the application has taken the input
// (`keyhook::InputInjector::acknowledges_input`), the strokes of
// `post_key` go without their 10 ms, a deletion's Backspaces and a typed
// text's keys go as one batch without their pauses, and each wait of a deletion or before a paste lasts until the
// application has taken the keys sent before it, the fixed pause being
// only its longest.
//
// While the program types, the user's keys are held (`hold_user_keys`) and
// given back afterwards, so nothing typed meanwhile lands between the
// program's keys.
//
// An `Input` may be used from several threads.

#include <chrono>
#include <cstddef>
#include <span>
#include <cstdint>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyhook/event.h"
#include "keyhook/hook.h"
#include "tavrel_lib/keyboard/keyboard_error.h"
#include "tavrel_lib/keyboard/listener_state.h"
#include "tavrel_lib/keyboard/pacer.h"
#include "tavrel_lib/keyboard/paste_key.h"

namespace tavrel_lib::keyboard::input {

// Typing a page asks for (the `type_text` and `expand_text` commands): at
// most this many characters go key by key, with at most `kTypedPasteRuns`
// pastes among them for runs of characters without a key: about 3 s at the
// pace below. Any other text is pasted whole, and the user's clipboard
// comes back after. An abbreviation deleted first may be as long.
inline constexpr std::size_t kTypedCharsLimit = 100;
inline constexpr std::size_t kTypedPasteRuns = 4;
// The longest text those commands take.
inline constexpr std::size_t kTypedBytesLimit = 1'000'000;

// Modifier flags of `post_key`.
enum Modifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4, kMeta = 8 };

using Result = std::expected<void, KeyboardError>;

// What a paste needs beyond the keys: which key the application in front
// pastes with, and for the keys other than Control+V what they paste.
// Every member may be empty; without `key_in_front` every paste is
// Control+V.
struct PasteRoute {
  std::function<PasteKey()> key_in_front;
  // Puts the clipboard's content on PRIMARY too, for Shift+Insert; false
  // when PRIMARY took nothing.
  std::function<bool()> mirror_to_primary;
  // The text the clipboard holds for the paste, typed instead where the
  // application takes no paste; nothing when there is none.
  std::function<std::optional<std::string>()> pasted_text;
};

class Input {
 public:
  // `listener` holds the modifier flag that the key routing keeps.
  Input(keyhook::InputInjector& hook, Pacer& pacer, listener::ListenerState& listener)
      : hook_(hook), pacer_(pacer), listener_(listener) {}

  // One hook event, then 5 ms (see `settle_typed`). Fails ("Simulate
  // error: " and the event) without pausing when the hook cannot post it.
  Result simulate_event(const keyhook::HookEventKind& event);
  // Press, 5 ms, release (each event followed by its 5 ms).
  Result key_click(keyhook::HookKey key);
  // Types ASCII letters, digits, space, tab, line feed (as Return) and the
  // unshifted punctuation of a United States keyboard, capitals with Shift
  // held around them; skips every other character with a warning.
  Result type_text(std::string_view text);
  // Types the strokes in order, Shift held around those that ask for it,
  // once the user's modifiers are up (as before a paste), each after the
  // releases the hold kept of keys let go since are given back; ends with
  // `settle_typed`. The first failure ends it. Where the desktop
  // acknowledges input, all go in one go once those releases are given
  // back, as a deletion's Backspaces do, and fail or go together.
  Result type_keys(std::span<const keyhook::KeyStroke> strokes);
  // Where the desktop acknowledges input, the 5 ms pauses of
  // `simulate_event` and `key_click` are left out, and this waits once,
  // until the application has taken the events posted since the last wait,
  // at most as long as their pauses would have lasted; otherwise nothing.
  // `type_text` ends with it; callers posting events themselves call it
  // after their run.
  void settle_typed();

  // A whole key stroke with `modifiers` (a set of `Modifier` bits). Keys
  // the user let go of during a hold are given back first. Where the
  // desktop acknowledges input, the stroke goes in one go: no key of
  // anyone else's comes while its modifiers are down.
  Result post_key(keyhook::HookKey key, std::uint8_t modifiers);
  // A key by name ("a", "7", "left", "arrowleft", "enter", "tab", "esc",
  // "backspace", "home", "f5", …, any case) with modifier names ("cmd",
  // "command", "meta", "ctrl", "control", "alt", "option", "shift"; others
  // ignored). "Unknown key: <name>" for a name not in the table.
  Result send_named_key(std::string_view name, const std::optional<std::vector<std::string>>& modifiers);

  // Holds the user's keys until the hold is released or dropped (see
  // `keyhook::KeyHold`). Nothing when the desktop cannot hold them: a
  // warning line says why (never which keys), and the output goes on
  // without.
  std::shared_ptr<keyhook::KeyHold> hold_user_keys();
  // Whether a hold taken through `hold_user_keys` is still out.
  bool keys_held();
  // Until the listener has handled the keys the user typed before now, at
  // most `kCatchUpLimit` (see `keyhook::InputInjector::catch_up`).
  void catch_up_with_listener();
  static constexpr std::chrono::milliseconds kCatchUpLimit{250};
  // Whether the application in front has handled every key sent so far,
  // asked and waited for at most `limit` (see
  // `keyhook::InputInjector::ask_focused`).
  keyhook::FocusedAnswer ask_focused_application(std::chrono::milliseconds limit);
  // Gives back the releases the hold in effect kept of keys pressed before
  // it (see `keyhook::KeyHold::give_back_releases`). Between whole strokes
  // only.
  void give_back_releases();
  // The text of the keys that got in between the event the hold in effect
  // was taken at and the hold (see `keyhook::KeyHold::take_slipped`); the
  // first deletion under that hold erases it too.
  std::string slipped_since_hold();

  // Whether Control, Alt or Meta is held: the routing's flag, checked
  // against the keyboard; a stale flag is cleared.
  bool is_modifier_held();
  // Waits (polling every 8 ms, at most 900 ms) until no such modifier is
  // held, so that a Backspace or a paste is not turned into a shortcut.
  // Modifiers let go during a hold are given back to the keyboard first
  // (a hot key's Control, say).
  void wait_for_modifier_release();

  // What follows a deletion: a paste, which the application could carry
  // out ahead of the Backspaces, or keys, which the display hands it after
  // them in any case.
  enum class AfterDeletion { Paste, Keys };
  // `n` Backspaces (after the modifiers are released), 5 ms after each;
  // where the desktop acknowledges input, all in one go (nobody's key
  // comes between them) and then until the application has taken them, at
  // most as long as the paced ones took. Before keys that wait is left to
  // the one after them (`settle_typed`), which counts the Backspaces too.
  Result delete_chars(std::size_t n, AfterDeletion next = AfterDeletion::Paste);
  // 40 ms (at most, until the keys sent before are taken, where the
  // desktop acknowledges input), then `post_paste_key`.
  Result paste_only();
  // `paste_only`, logging a failure instead of returning it; true when sent.
  bool send_paste_shortcut();
  // Deletes `n` characters, then 40 ms and the paste shortcut; nothing is
  // pasted when the deletion failed. Failures are logged.
  void delete_and_paste(std::size_t n);
  // Waits for the modifiers, then `send_named_key`.
  Result send_key(std::string_view name, const std::optional<std::vector<std::string>>& modifiers = std::nullopt);
  // The paste shortcut of the application in front, once the user's
  // modifiers are up: X adds the keys still held to ours, and a paste right
  // after a hot key (Control+Alt+J) would reach the application as
  // Control+Alt+V and paste nothing. Every paste goes through here. For
  // Shift+Insert the clipboard's content goes on PRIMARY first; where the
  // application takes no paste, or PRIMARY took nothing, the clipboard's
  // text is typed instead (`type_text`), which counts as no paste.
  Result post_paste_key();
  // Given once, before the first paste (the engine gives it as it starts).
  void set_paste_route(PasteRoute route) { route_ = std::move(route); }
  // The key the pastes go out with from now on, decided where the output
  // was asked for (an abbreviation's match knows the application it was
  // typed in); nothing: the route's `key_in_front`, asked at each paste.
  // The executor sets it for the one action it carries out.
  void set_paste_key(std::optional<PasteKey> key) { paste_key_.store(key ? static_cast<int>(*key) : -1); }
  // How many paste shortcuts went out so far.
  std::uint64_t pastes_sent() const { return pastes_sent_.load(); }
  // When the last of them went out (the pacer's clock as its keys began).
  std::chrono::steady_clock::time_point last_paste_at() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_paste_at_.load()));
  }

  // The key the last of them went out with; nothing before the first.
  std::optional<PasteKey> last_paste_key() const {
    const int key = last_paste_key_.load();
    return key >= 0 ? std::optional(static_cast<PasteKey>(key)) : std::nullopt;
  }

  keyhook::InputInjector& hook() { return hook_; }
  Pacer& pacer() { return pacer_; }

  // Waits until the application has taken the keys posted since it was
  // last asked, at most `bound`; at once when none were posted, unless
  // `clipboard_written`: before a paste the application is always asked,
  // since it must have taken in the clipboard's new content first (a
  // browser that has not yet pastes what it knew of the clipboard before,
  // often nothing). Where the desktop cannot tell, `bound` passes.
  void await_taken(std::chrono::milliseconds bound, bool clipboard_written = false);

 private:
  // One character's key, Shift held around it or not.
  Result type_stroke(keyhook::HookKey key, bool shift);
  // The 5 ms after an event, or, where the desktop acknowledges, noted for
  // `settle_typed`.
  void pause_after_event();
  // Notes a key of ours posted, for `await_taken`.
  std::expected<void, keyhook::SimulateError> post(const keyhook::HookEventKind& event);
  // The same for events that go in one go (`simulate_together`).
  std::expected<void, keyhook::SimulateError> post_together(std::span<const keyhook::HookEventKind> events);

  keyhook::InputInjector& hook_;
  Pacer& pacer_;
  listener::ListenerState& listener_;
  PasteRoute route_;
  std::atomic<int> paste_key_{-1};  // the `PasteKey` of `set_paste_key`; -1: none
  std::atomic<std::uint64_t> pastes_sent_{0};
  std::atomic<int> last_paste_key_{-1};  // the `PasteKey` of the last paste sent; -1: none
  std::atomic<std::chrono::steady_clock::rep> last_paste_at_{0};
  std::atomic<bool> untaken_{false};  // keys posted since the last `await_taken`
  std::atomic<std::int64_t> unpaused_{0};  // pauses left out since the last `await_taken`
  std::mutex hold_mutex_;
  std::weak_ptr<keyhook::KeyHold> hold_;  // the latest hold, while someone has it
};

// The paste of the clipboard-history commands: 20 ms (at most, as
// `paste_only`'s wait), then the paste shortcut; a failure is logged.
void perform_paste(Input& input);

// How a character is typed on a United States keyboard: the key, and
// whether Shift is held around it (capitals and the shifted punctuation,
// "!" to "~"); nothing for characters that keyboard has no key for.
struct UsStroke {
  keyhook::HookKey key;
  bool shift = false;
};
std::optional<UsStroke> us_stroke(char32_t c);

// The key a named key stands for; nothing for an unknown name.
std::optional<keyhook::HookKey> named_key(std::string_view name);
// The modifier bits of a list of names.
std::uint8_t modifier_flags(const std::optional<std::vector<std::string>>& names);

}  // namespace tavrel_lib::keyboard::input

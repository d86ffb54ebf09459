#pragma once

// Which of an application's global shortcuts answer to which handler. The
// global-shortcut facility reports every press to every listener of the
// application; one table per application, made with its listener on first
// use, picks out the handler of the shortcut pressed. Application hot keys
// and per-file hot keys share it, each entry marked with its owner so that
// one never drops a shortcut the other holds.
//
// Safe from any thread. Handlers run on the thread the facility reports
// from (the main thread), outside the table's lock.
//
// A shortcut may also act at its press, before the press waits for the
// input made before it and for the main loop: what that takes (the
// person's keys, held) is kept for the press's own event, whose handler
// is handed it; a press whose event finds no handler any more has it let
// go on the runtime. It acts the moment the keyboard listener sees the
// press, on the listener's thread, for a shortcut whose grabbed keys the
// desktop names; else, or when the display hands the press over first,
// there (see `shell::PageHost::shortcut_pressed`), once either way. A
// press the listener saw that the display never hands over (another
// program held the keyboard, the shortcut was given up meanwhile) has
// what it took let go: once the main loop finds it is not on its way,
// when the shortcut goes, or at a later press.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/global_shortcuts.h"

namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

struct PressHold;

class ShortcutTable : public std::enable_shared_from_this<ShortcutTable> {
 public:
  // `held`: what the press took when the display handed it over; null
  // for a release, and for a shortcut that takes nothing.
  using Handler = std::function<void(bool pressed, std::shared_ptr<PressHold> held)>;
  using AtPress = std::function<std::shared_ptr<PressHold>()>;

  explicit ShortcutTable(shell::App& app) : app_(app) {}

  // The table of `app`, made and listening on first use.
  static ShortcutTable& of(shell::App& app);

  // Sets the handler and owner of `shortcut`, replacing what it had;
  // `at_press`, when given, runs once at each press: as the keyboard
  // listener sees it, when `keys` names the keys the desktop grabbed for
  // the shortcut and the application's engine listens, else as the
  // display hands it over.
  void set(const std::string& shortcut, std::string owner, Handler handler, AtPress at_press = {},
           std::optional<shell::GrabbedKeys> keys = std::nullopt);
  // Forgets `shortcut` when `owner` holds it; whether it did.
  bool erase_if_owned(std::string_view shortcut, std::string_view owner);
  // Whether `owner` holds `shortcut`.
  bool owned_by(std::string_view shortcut, std::string_view owner) const;
  // A press of `shortcut` as the display hands it over, with the
  // display's time stamp (0: none): keeps for the press's event what the
  // listener took at this press, or runs `at_press` now.
  void pressed_now(std::string_view shortcut, std::uint32_t time);
  // A key press of the person's as the keyboard listener sees it, on its
  // thread: for a shortcut whose keys these are, runs its `at_press`,
  // unless the display has handed this press over already.
  void seen_by_listener(std::uint32_t code, std::uint32_t state, std::uint32_t time);
  // Calls the handler of `shortcut`, if any, with the key state and, for
  // a press, what `pressed_now` took for it. Answers what nobody was
  // handed (no handler), for the caller to let go.
  std::shared_ptr<PressHold> dispatch(std::string_view shortcut, bool pressed);
  // Has the engine's listener tell this table, and the windows'
  // Enter (enter_hold.h), of the presses it sees; again for a new engine.
  void follow_listener();

 private:
  struct Entry {
    std::string owner;
    Handler handler;
    AtPress at_press;
    std::optional<shell::GrabbedKeys> keys;
  };
  // What the listener took at a press, by the press's time stamp.
  struct Early {
    std::uint32_t time = 0;
    std::shared_ptr<PressHold> held;
  };
  // On the main thread, for a press the listener took keys at: lets them
  // go when the display is not handing the press over.
  void check_on_its_way(const std::string& shortcut, std::uint32_t time);
  // Takes the listener's `time` out of `shortcut`'s; null when not there.
  std::shared_ptr<PressHold> take_early_locked(std::string_view shortcut, std::uint32_t time);
  // Lets `held` go on the runtime: the keys go back one by one.
  void let_go(std::shared_ptr<PressHold> held);

  shell::App& app_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  // What each press of a shortcut took (null: nothing), oldest first,
  // until its event comes.
  std::map<std::string, std::deque<std::shared_ptr<PressHold>>, std::less<>> taken_;
  // What the listener took at a shortcut's presses, oldest first, until
  // the display hands each press over.
  std::map<std::string, std::deque<Early>, std::less<>> early_;
  // The time stamps of the last presses the display handed over before
  // the listener saw them, which took what they hold there.
  std::deque<std::uint32_t> told_first_;
  // The engine whose listener tells this table, once it does.
  const void* followed_ = nullptr;
};

}  // namespace tavrel_lib::hotkey

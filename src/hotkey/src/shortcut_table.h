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
// A shortcut may also act the moment the display hands its press over,
// before the press waits for the input made before it and for the main
// loop (see `shell::PageHost::shortcut_pressed`): what that takes (the
// person's keys, held) is kept for the press's own event, whose handler
// is handed it; a press whose event finds no handler any more has it let
// go on the runtime.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

struct PressHold;

class ShortcutTable {
 public:
  // `held`: what the press took when the display handed it over; null
  // for a release, and for a shortcut that takes nothing.
  using Handler = std::function<void(bool pressed, std::shared_ptr<PressHold> held)>;
  using AtPress = std::function<std::shared_ptr<PressHold>()>;

  // The table of `app`, made and listening on first use.
  static ShortcutTable& of(shell::App& app);

  // Sets the handler and owner of `shortcut`, replacing what it had;
  // `at_press`, when given, runs at each press as the display hands it over.
  void set(const std::string& shortcut, std::string owner, Handler handler, AtPress at_press = {});
  // Forgets `shortcut` when `owner` holds it; whether it did.
  bool erase_if_owned(std::string_view shortcut, std::string_view owner);
  // Whether `owner` holds `shortcut`.
  bool owned_by(std::string_view shortcut, std::string_view owner) const;
  // A press of `shortcut` as the display hands it over: runs its
  // `at_press` and keeps what that took for the press's event.
  void pressed_now(std::string_view shortcut);
  // Calls the handler of `shortcut`, if any, with the key state and, for
  // a press, what `pressed_now` took for it. Answers what nobody was
  // handed (no handler), for the caller to let go.
  std::shared_ptr<PressHold> dispatch(std::string_view shortcut, bool pressed);

 private:
  struct Entry {
    std::string owner;
    Handler handler;
    AtPress at_press;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  // What each press of a shortcut took (null: nothing), oldest first,
  // until its event comes.
  std::map<std::string, std::deque<std::shared_ptr<PressHold>>, std::less<>> taken_;
};

}  // namespace tavrel_lib::hotkey

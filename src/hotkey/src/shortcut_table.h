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

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

class ShortcutTable {
 public:
  using Handler = std::function<void(bool pressed)>;

  // The table of `app`, made and listening on first use.
  static ShortcutTable& of(shell::App& app);

  // Sets the handler and owner of `shortcut`, replacing what it had.
  void set(const std::string& shortcut, std::string owner, Handler handler);
  // Forgets `shortcut` when `owner` holds it; whether it did.
  bool erase_if_owned(std::string_view shortcut, std::string_view owner);
  // Whether `owner` holds `shortcut`.
  bool owned_by(std::string_view shortcut, std::string_view owner) const;
  // Calls the handler of `shortcut`, if any, with the key state.
  void dispatch(std::string_view shortcut, bool pressed) const;

 private:
  struct Entry {
    std::string owner;
    Handler handler;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tavrel_lib::hotkey

#pragma once

// Which global shortcuts the program holds at the moment: one slot per
// application hot key (17 fixed names, in a fixed order) and the map of the
// per-file snippet hot keys. The conflict check reads both, so that a file
// is not given keys that something else already answers to.
//
// Safe from any thread: one read-write lock guards slots and map together,
// held only to copy, store or swap, never while the global-shortcut facility
// is called.

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"

namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

// A shortcut already taken. `conflict_type` is "system" (an application hot
// key), "snippet" (another file) or "invalid" (the text names no shortcut);
// `hotkey` is the taken text as its owner holds it.
struct HotkeyConflict {
  std::string conflict_type;
  std::string hotkey;
  friend bool operator==(const HotkeyConflict&, const HotkeyConflict&) = default;
};
// Written {"conflict_type","hotkey"}.
void write_json(tvl_models::json::Writer& w, const HotkeyConflict& value);
std::string describe_json(tvl_models::json::TypeScript& ts, const HotkeyConflict*);

// Stored hot-key text exactly as the file holds it -> the file's key.
using SnippetHotkeyMap = std::unordered_map<std::string, std::string>;

class HotkeyRegistry {
 public:
  // The application hot keys in slot order, which is also the order the
  // conflict check visits them in.
  static constexpr std::array<std::string_view, 17> kSlotNames = {
      "main",          "app",
      "search",        "create_from_clipboard",
      "create_snippet", "edit_last_expanded",
      "reexpand_last", "clipboard",
      "capture",       "stop_gif_recording",
      "tray_fullscreen", "tray_delayed_screenshot",
      "tray_window",   "tray_scroll",
      "tray_gif",      "capture_escape",
      "voice_ai"};

  // The shortcut text registered under `name`; nothing when the slot is
  // empty or `name` is not one of the 17.
  std::optional<std::string> slot(std::string_view name) const;
  // Stores (or with nothing, empties) the slot of `name`. Only the
  // registration of that name calls this, after the facility accepted
  // exactly `shortcut`. Returns false, storing nothing, for an unknown name.
  bool set_slot(std::string_view name, std::optional<std::string> shortcut);

  // Why the last registration of `name` failed (the whole message, as its
  // settings command answers it); nothing after one that took, emptied the
  // name, or for an unknown name. Kept so that a page opened later can show
  // a failure of start-up beside its hot key, not only the log.
  std::optional<std::string> failure(std::string_view name) const;
  void set_failure(std::string_view name, std::optional<std::string> message);

  // Held across one whole registration of an application hot key (the new
  // shortcut registered, the old one dropped, the slot stored), so two
  // registrations of a name never interleave. The slots' own lock is still
  // taken only to copy or store.
  std::unique_lock<std::mutex> lock_registrations() { return std::unique_lock(registrations_); }

  // Whether the desktop refused Escape for the capture overlay in this
  // run; once set it stays set.
  bool capture_escape_failed() const { return capture_escape_failed_.load(); }
  void set_capture_escape_failed() { capture_escape_failed_.store(true); }

  // The stored texts of the snippet map, in no particular order.
  std::vector<std::string> snippet_hotkey_texts() const;
  // Replaces the snippet map whole.
  void replace_snippet_hotkeys(SnippetHotkeyMap map);

  // Whether `hotkey` (a stored text) would take keys already taken. The
  // empty text takes none. A text whose shortcut text the global-shortcut
  // facility cannot read is "invalid". Otherwise shortcut texts are compared byte for byte: first
  // with every filled application slot in slot order ("system", with the
  // slot's text), then with every snippet entry whose file is not
  // `exclude_file_key` ("snippet", with the entry's stored text). So the
  // spelling of a modifier and the case of a letter do not matter, the order
  // of the tokens does.
  std::optional<HotkeyConflict> find_conflict(std::string_view hotkey,
                                              const std::optional<std::string>& exclude_file_key) const;

 private:
  mutable std::shared_mutex mutex_;
  std::mutex registrations_;
  std::atomic<bool> capture_escape_failed_{false};
  using PerSlot = std::array<std::optional<std::string>, kSlotNames.size()>;
  std::optional<std::string> read(const PerSlot& texts, std::string_view name) const;
  bool write(PerSlot& texts, std::string_view name, std::optional<std::string> text);

  PerSlot slots_;
  PerSlot failures_;
  SnippetHotkeyMap snippet_hotkeys_;
};

// The registry of `app`, made empty on first use and kept in its managed
// state as long as the application lives.
HotkeyRegistry& registry_of(shell::App& app);

// `find_conflict` on the registry of `app`.
std::optional<HotkeyConflict> find_hotkey_conflict(shell::App& app, std::string_view hotkey,
                                                   const std::optional<std::string>& exclude_file_key);

}  // namespace tavrel_lib::hotkey

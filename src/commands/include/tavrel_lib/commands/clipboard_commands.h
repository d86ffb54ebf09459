#pragma once

// The commands of the clipboard history and of its settings. They run as
// tasks on the runtime, each over the store the application manages:
//
// - `get_clipboard_history` {limit = 100, offset = 0, group, favoritesOnly}
//   and `get_clipboard_count` {group, favoritesOnly, query}: a page of the
//   history, newest first, and how many entries pass the same filters.
//   `group` selects one group only when it is exactly "text", "image" or
//   "files"; any other text means every group.
// - `search_clipboard_history` {query, limit = 50, offset = 0}.
// - `find_duplicate_clipboard` {value}: the entry holding exactly that
//   content, or null.
// - `insert_clipboard_item` {item}, `update_clipboard_item` {id, favorite,
//   note, updateTime, value, search}, `delete_clipboard_item` {id}.
// - `cleanup_clipboard_history` {maxCount, maxDays} and
//   `clear_clipboard_history`: the number of entries removed; all of them
//   go in one write, or none do.
// - `begin_clipboard_paste_session` and `restore_clipboard_paste_session`:
//   keep the user's clipboard aside while the page pastes an entry, and
//   give it back shortly after (see `keyboard::clipboard::PasteSession`).
// - `get_clipboard_config`, `set_clipboard_config` {config} (announced as
//   "clipboard-config-updated"), `hide_clipboard_window` and
//   `set_clipboard_editing` {editing}.
// - `paste_clipboard`: brings the application recorded before the panel
//   opened to the front and pastes; answers once the paste shortcut went
//   out, and drops a saved clipboard it does not give back.
// - `run_and_toggle_clipboard_window`: hides the panel, gives the keyboard
//   back, pastes and gives the saved clipboard back.
// - `paste_then_return_to_clipboard_window`: the same with the panel kept
//   on screen, which takes the keyboard again 350 ms after the paste.
// - `hold_clipboard_keys`: the person's keys wait until the paste that
//   follows has landed, held from the Enter's press when the keyboard
//   listener saw one (`hotkey::take_enter_hold`), else from the call.
// - `clipboard_enter_unused`: an Enter in the panel pasted nothing; the
//   keys held from its press go back to the panel now.
// - `clipboard_search_ready` {opening}: the panel's search field, emptied
//   for the opening of that number ("clipboard-opened"'s "opening"), has
//   the keys: those typed on from the hot key may go there, if it is the
//   latest opening.
//
// A store failure is answered with the store's own text.

#include <functional>
#include <memory>

namespace shell {
class App;
}
namespace pasteboard {
class Pasteboard;
}

namespace tavrel_lib::commands {

class Dispatcher;

struct ClipboardCommandPorts {
  using BoardLookup = std::function<std::shared_ptr<pasteboard::Pasteboard>(shell::App&)>;
  // The clipboard the paste session saves and restores; null while there
  // is none (the session commands then only log). Unset: the expansion
  // engine's clipboard.
  BoardLookup board;
};

void bind_clipboard_commands(Dispatcher& d, ClipboardCommandPorts ports = {});

// Opens the clipboard-history panel, as the hot key and the tray do: placed
// by the settings' `position`, above other windows as `alwaysOnTop` says,
// with the application in front recorded for the paste. Its page hears
// "clipboard-opened" with the opening's number ("opening", from 1 up) once
// it listens for it, and the person's keys wait until it says its search
// field has them for that opening (at most 5 s). Safe from any thread;
// blocks meanwhile.
void show_clipboard_window(shell::App& app);

// What pages may read of `board`, granted through the access table:
// "plugin:clipboard|read_clipboard_text" answers the clipboard's plain text
// without white space at its ends and cut to its first 10,000 characters,
// or null when there is none (or only white space); "read_clipboard_files"
// answers the absolute paths of the files on it, in the clipboard's order,
// or []. Both always answer: a clipboard that cannot be read (or a null
// `board`) counts as empty, and is logged.
void install_clipboard_plugin(shell::App& app, std::shared_ptr<pasteboard::Pasteboard> board);

}  // namespace tavrel_lib::commands

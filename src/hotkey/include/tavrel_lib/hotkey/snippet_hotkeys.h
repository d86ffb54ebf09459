#pragma once

// The per-file hot keys: a file of a snippet may carry a stored hot-key text
// ("⌘+⇧+K"); pressing those keys anywhere inserts the file's content at the
// caret of the foreground application, through the expansion executor.

#include <functional>
#include <span>
#include <string_view>

#include "tavrel_lib/keyboard/executor_action.h"
#include "tvl_db/library.h"

namespace shell {
class App;
}

namespace tavrel_lib::hotkey {

// Brings the global shortcuts in step with the library: drops the shortcuts
// an earlier refresh registered on `app`, then registers one for every file
// of `triggers` with a non-empty hot key (the last file wins a text that two
// carry). Afterwards the registry's snippet map holds every entry tried,
// failed ones included, so the conflict check still reports them. Failures
// are logged and skipped, never reported.
//
// Runs on the caller's thread (start-up, or a data command); two refreshes
// are not serialised against each other, and during one the map is briefly
// empty.
void refresh_snippet_hotkeys(shell::App& app, std::span<const tvl_db::TriggerEntry> triggers);

using SendAction = std::function<void(keyboard::executor::ExecutorAction)>;

// A press of the snippet hot key `text` of the file `file_key`: on the press
// only, reads the file and the settings from the store `app` manages afresh
// and hands a direct insertion of the file to `send`. A file that is gone or
// marked deleted, or a store that cannot be read, ends the press without a
// word. Called on the thread shortcut events arrive on (the main thread).
void snippet_hotkey_handler(shell::App& app, std::string_view text, std::string_view file_key, bool pressed,
                            const SendAction& send);

// Where the presses of `app`'s snippet hot keys send their insertions: the
// queue of the expansion engine `app` manages unless set otherwise (tests
// keep them).
void set_snippet_hotkey_sender(shell::App& app, SendAction send);

}  // namespace tavrel_lib::hotkey

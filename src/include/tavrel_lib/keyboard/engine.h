#pragma once

// The expansion engine's place in the program's life: its platform parts
// (the input hook and the clipboard, chosen once by whether there is a
// display) and the steps start-up and exit take for it.

#include <memory>

#include "keyhook/hook.h"
#include "pasteboard/pasteboard.h"
#include "tavrel_lib/keyboard/clipboard.h"
#include "tavrel_lib/keyboard/input.h"

namespace shell {
class App;
}
namespace desktop {
class Workspace;
}
namespace tvl_db {
class Database;
}

namespace tavrel_lib::keyboard {

// Created on first use; they live as long as the process. Safe from any
// thread.
keyhook::Hook& process_hook();
pasteboard::Pasteboard& process_pasteboard();
// The foreground application, chosen as the hook is.
desktop::Workspace& process_workspace();
// The text the user selected last (the PRIMARY selection on X11).
pasteboard::Pasteboard& process_primary_selection();
// The engine's synthetic input and clipboard helpers over the parts above.
input::Input& process_input();
clipboard::Clipboard& process_clipboard();

// Start-up, once the database is open: hands trigger evaluation its
// database and its desktop queries, the executor the application and its
// input and clipboard. `app` must stay until `detach_engine`.
void attach_engine(shell::App& app, std::shared_ptr<tvl_db::Database> db);

// Exit, before the application goes: stops the listener and the executor,
// gives back a clipboard still waiting for its restore, and forgets the
// application.
void detach_engine();

}  // namespace tavrel_lib::keyboard

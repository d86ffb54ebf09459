#pragma once

// Wiping the local data and restarting the program.
//
// A reset never removes the store of a running program: the other threads
// and the commands hold the open database, and a write into a removed
// store would be lost in silence while the pages still showed the old
// data. `request_reset` therefore leaves a durable marker beside the store
// and asks for a restart; the next start, before anything opens the
// database, removes the store and the AI image folder (`finish_pending_reset`)
// and then opens a fresh store.

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

namespace shell {
class App;
}

namespace tavrel_lib::app_reset {

// "reset-pending" in the application data folder, beside the store.
std::filesystem::path marker_path();

// Writes the marker (flushed to disk). Fails with the system's error text.
std::expected<void, std::string> request_reset();

// When the marker is there: removes the store folder and then the
// "ai-images" folder, logging each, and last the marker. A store that
// cannot be removed keeps the marker (the next start tries again) and is
// logged at Error. Call before the database is opened.
void finish_pending_reset();

// Set once a restart was asked for; the process entry starts the program
// again after its orderly exit.
std::atomic<bool>& restart_requested();

// Asks the shell to end the event loop and the process entry to start the
// program again afterwards.
void request_restart(shell::App& app);

// Replaces this process with a new start of the same program and the same
// arguments, every descriptor but the standard ones closed. Returns only
// when that fails (with the error text).
std::string exec_self(char** argv);

}  // namespace tavrel_lib::app_reset

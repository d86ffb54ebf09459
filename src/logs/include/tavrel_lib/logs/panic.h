#pragma once

// The crash log, "panic.log" in the log folder. Once installed, every
// exception that escapes a thread's top function, every std::terminate and
// every fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) appends one
// block before the handler that was installed before runs unchanged:
//
//   "\n=== PANIC at <local %Y-%m-%d %H:%M:%S.mmm> ===\nLocation: <file:line:column>"
//   "\nMessage: <text>\nBacktrace:\n<frames>\n"
//
// The location is that of an `orvane_utils::LocatedError`, else
// "unknown:0:0"; an exception that carries no text gives "Unknown panic
// message". A block that cannot be written is dropped silently: the crash
// goes on to the earlier handler either way.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel_lib::logs {

// Installs the crash handlers over the current ones. The first call fixes
// the folder for the rest of the process; a later call keeps that folder
// and puts one more block in front of the earlier handlers, as a second
// handler stacked on the first would. Creates nothing until a crash.
// Call from one thread at a time.
void setup_panic_hook(const std::filesystem::path& dir);

// The folder the first `setup_panic_hook` fixed; "logs" (under the working
// folder) before that. Safe from any thread.
std::filesystem::path panic_log_dir();

// Appends `block` to "panic.log" in `dir` with one write, creating the
// folder (mode 0700) and the file (mode 0600) when missing. Fails with the
// system's error text.
std::expected<void, std::string> append_to_panic_log(const std::filesystem::path& dir,
                                                     std::string_view block);

}  // namespace tavrel_lib::logs

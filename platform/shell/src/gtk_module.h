#pragma once

// The GTK back end lives in a module of its own (libtvl_shell_gtk.so),
// loaded only once a display is found: a program without one never maps
// GTK, WebKitGTK, the status-area and notification libraries, nor pays for
// their relocations and constructors. The module gives the shell one table
// of functions through one C symbol; everything else it uses of the program
// (the shell's own classes, the log, the runtime) it takes from the
// program, so there is one copy of each.

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/error.h"

namespace shell {

// What the module offers. Its layout is checked by `version`: raise it with
// every change here, so that a module of another build is refused instead
// of called.
struct GtkModule {
  int version;
  // Opens the display and makes the back end; fails when it cannot open.
  std::expected<std::unique_ptr<Backend>, ShellError> (*make_backend)();
  // The EGL drivers kept out of this process (see egl_drivers.h).
  void (*keep_egl_drivers_out)();
  // The web engine's version, "2.42.5".
  std::string (*web_engine_version)();
  // Test builds only (page_probe.h); null in a build without the probe.
  void (*start_page_probe)(const std::string& path);
};

inline constexpr int kGtkModuleVersion = 1;
inline constexpr char kGtkModuleFile[] = "libtvl_shell_gtk.so";
inline constexpr char kGtkModuleEntry[] = "tvl_shell_gtk_module";

// Where the module is looked for, in this order: beside the file that holds
// the shell's code (the program itself, or the shell's library in a build
// of shared libraries), beside the program, and in the program's installed
// library folder (`../lib/tavrel` from the program's folder). Never a
// search of the loader's paths, which could find another build's module.
std::vector<std::filesystem::path> gtk_module_candidates();

// Loads the first of `candidates` that loads and offers the table of this
// build. A loaded module is never unloaded: its threads and its libraries'
// thread-local data live until the process ends. Fails with every
// candidate tried and why each failed.
std::expected<const GtkModule*, ShellError> load_gtk_module(
    std::span<const std::filesystem::path> candidates);

// The module for this process: loaded from `gtk_module_candidates()` at
// the first call, that answer kept. Safe from any thread.
std::expected<const GtkModule*, ShellError> gtk_module();

}  // namespace shell

// The module's one entry, looked up by name.
extern "C" const shell::GtkModule* tvl_shell_gtk_module();

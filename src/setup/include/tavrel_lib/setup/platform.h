#pragma once

// The desktop the program runs on, decided once at start-up: every port
// (the shell, the input listener and injector, the clipboards, the
// workspace) is built for the same back end.

#include <cstdint>

#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/keyboard/engine.h"

namespace tavrel_lib::setup {

enum class Platform : std::uint8_t { Headless, X11 };

// X11 when $DISPLAY names a display, else headless. Logs the choice.
Platform choose_platform();

// The shell's back end on `platform`: GTK on X11.
shell::BackendKind shell_backend(Platform platform);

// The expansion engine's desktop parts on `platform`, each from its port's
// factory (which logs it), and the sound server's output.
keyboard::EnginePlatform engine_platform(Platform platform);

// The screens port on `platform` (its factory logs it), and over it the
// program's screen-capture permission and monitor registry, kept in the
// app's managed state for the commands and the start-up; with the engine's
// ports managed already, the window list kept for the capture's pickers
// too, over the engine's workspace.
void install_screens(shell::App& app, Platform platform);

}  // namespace tavrel_lib::setup

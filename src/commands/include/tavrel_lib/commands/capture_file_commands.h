#pragma once

// The screenshot commands over files, the clipboard and the file dialogs:
// captures to LZ4 files (`capture_monitor`, `capture_region`,
// `capture_window`, `capture_fullscreen`), the base64 writers, re-encoding,
// copying, thumbnails and data URLs, images and text on the clipboard, the
// download folder, the save and open dialogs, and the background presets'
// thumbnails (see capture/save.h, capture_files.h, background_thumbnail.h).
// Every path from a page is confined to the home, captures and temporary
// folders. The captures, conversions and dialogs wait on the display or
// the user, so they run on the runtime's blocking pool.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tavrel_lib/capture/capture_files.h"
#include "tavrel_lib/capture/save.h"

namespace pasteboard {
class Pasteboard;
}

namespace shell {
class App;
}

namespace tavrel_lib::commands {

class Dispatcher;

// What the commands reach; `program_capture_file_ports` gives the
// program's own, a test its temporary folders and clipboard.
struct CaptureFileCommandPorts {
  capture::save::Environment environment;
  capture::basic::CaptureFiles files;
  std::function<std::expected<std::filesystem::path, std::string>()> thumbnail_folder;
  std::function<std::shared_ptr<pasteboard::Pasteboard>(shell::App&)> clipboard;
};

CaptureFileCommandPorts program_capture_file_ports();

void bind_capture_file_commands(Dispatcher& dispatcher);
void bind_capture_file_commands(Dispatcher& dispatcher, CaptureFileCommandPorts ports);

}  // namespace tavrel_lib::commands

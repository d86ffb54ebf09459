#pragma once

// Removes the files that capture, recording, the editor, the code runner and
// the clipboard leave behind in the application temporary directory and the
// captures folders, by name pattern, age and count. Touches nothing whose
// name does not match, and never recurses into other folders. Works on the
// file system alone, so it may run beside features writing the same folders.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tvl_runtime/runtime.h"

namespace tavrel_lib::service {
class Service;
}

namespace tavrel_lib::temp_cleanup {

struct Dirs {
  std::optional<std::filesystem::path> app_temp_dir;
  // The captures folders, in the order they are visited.
  std::vector<std::filesystem::path> captures_dirs;
};

// The folders of the standard path record: the application temporary
// directory, then "captures" under the application data directory and
// under the shell's data directory (those that resolve).
Dirs standard_dirs();

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Cleaner {
 public:
  Cleaner(Dirs dirs, Clock clock);

  // Old "screenshot_", "code_image_", "tavrel_" and "clipboard_paste_" files
  // of the temporary directory (older than one day), and the leftovers of the
  // "clipboard-paste" and "snippet-clipboard-export" folders in it. Returns
  // the number of files and folders removed.
  std::uint32_t cleanup_app_temp_dir();
  // Age and count limits in every captures folder, plus frame folders older
  // than seven days. Returns the number removed.
  std::uint32_t cleanup_captures_dir();
  // Removes the ".gif_frames_" folders of one captures folder: all of them,
  // or those older than seven days. Returns the number removed.
  std::uint32_t cleanup_gif_frame_dirs(const std::filesystem::path& captures, bool remove_all);
  // The start-up pass: temporary directory, every frame folder, captures.
  void run_startup_cleanup();

 private:
  std::uint32_t cleanup_captures_folder(const std::filesystem::path& captures);
  std::uint32_t cleanup_temp_subfolders(const std::filesystem::path& temp);

  Dirs dirs_;
  Clock clock_;
};

// The start-up pass over the standard folders, by the wall clock.
void run_startup_cleanup();

// Repeats the temporary-directory and captures passes every 24 hours on
// `runtime`, until the timer is cancelled. The first pass runs 24 hours
// after the call.
tvl_runtime::Timer start_periodic_cleanup(tvl_runtime::Runtime& runtime);

// The periodic clean-up as a service: its start reads the start-up switch
// `enablePeriodicCleanup` (on when the settings cannot be read) and starts
// the passes on the application's runtime, or logs "[Setup] Periodic
// cleanup skipped by startup config"; its stop ends them. The switch takes
// effect at the next start.
std::shared_ptr<service::Service> make_periodic_cleanup_service();

}  // namespace tavrel_lib::temp_cleanup

#pragma once

// The tests' own GTK text window (text_window.cpp) as a test drives it: a
// child process whose text is mirrored into a file, and which says when it
// has the keyboard focus. Include after x11_test_support.h.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orvane_utils/log.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"

namespace tvl_x11_test {

// The program's log at Info on standard output, for what a failure left.
inline void log_at_info() {
  orvane_utils::log::LogPluginOptions options;
  options.level = orvane_utils::log::Level::Info;
  (void)orvane_utils::log::install(options);
}

class TextWindow {
 public:
  // Starts `binary` with its mirror and output files in `dir`; `extra`
  // follows the mirror's path on its command line (the starting text, a
  // mode); `env` adds NAME=value entries to its environment (an input
  // method of its own).
  TextWindow(const char* binary, const std::filesystem::path& dir, const std::vector<std::string>& extra = {},
             std::vector<std::string> env = {})
      : mirror_(unmarked(dir / "text")),
        output_(dir / "window.out"),
        child_(arguments(binary, mirror_, extra), {.env = std::move(env), .output_file = output_.string()}) {}

  // Whether the window got the keyboard focus within `timeout`.
  bool wait_focused(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return eventually([this] { return std::filesystem::exists(mirror_.string() + ".ready"); }, timeout);
  }
  // The window's text now.
  std::string text() const { return tvl_testing::read_file(mirror_); }
  // The second field's, in a window started with "--two-fields".
  std::string second_text() const { return tvl_testing::read_file(mirror_.string() + ".second"); }
  // What the window printed.
  std::string output() const { return tvl_testing::read_file(output_); }
  // The window's process, for a test that stops it as a busy machine would.
  pid_t pid() const { return child_.pid(); }

 private:
  // A window started again in the same folder is not focused until it says
  // so itself: the last one's mark would have a test type before it is up.
  static std::filesystem::path unmarked(const std::filesystem::path& mirror) {
    std::error_code ignored;
    std::filesystem::remove(mirror.string() + ".ready", ignored);
    return mirror;
  }
  static std::vector<std::string> arguments(const char* binary, const std::filesystem::path& mirror,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> args{binary, mirror.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::filesystem::path mirror_;
  std::filesystem::path output_;
  tvl_testing::ChildProcess child_;
};

}  // namespace tvl_x11_test

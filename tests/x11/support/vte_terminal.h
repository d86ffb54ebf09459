#pragma once

// xfce4-terminal, a VTE terminal, running the tests' program that keeps the
// text it is sent (terminal_text.py) and draws it, so the text the terminal
// shows can be read from a file. Its settings daemon runs on the test's
// session bus. The test target defines XFCONFD_BINARY and
// TERMINAL_TEXT_SCRIPT.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "x11_test_support.h"
#include <X11/Xatom.h>
#include "wm_windows.h"

namespace tvl_x11_test {

class VteTerminal {
 public:
  // The terminal started with its folders under `dir`. `asks`: it asks
  // before it pastes a text of several lines, in a dialog that takes the
  // keys typed meanwhile, as it comes; a person may switch that off, as it
  // is here otherwise: in its daemon's settings and in its file, which it
  // reads where it has no daemon.
  VteTerminal(const std::filesystem::path& dir, bool asks) : mirror_(dir / "text"), output_(dir / "terminal.out") {
    using namespace std::chrono_literals;
    const auto config = dir / "config";
    std::filesystem::create_directories(dir);
    const std::vector<std::string> env{"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "XDG_CONFIG_HOME=" + config.string()};
    settings_.emplace(std::vector<std::string>{XFCONFD_BINARY}, tvl_testing::ChildProcess::Options{.env = env});
    const bool switched = eventually([&] {
      tvl_testing::ChildProcess query({"xfconf-query", "-c", "xfce4-terminal", "-p", "/misc-show-unsafe-paste-dialog",
                                       "-n", "-t", "bool", "-s", asks ? "true" : "false"},
                                      tvl_testing::ChildProcess::Options{.env = env});
      return query.wait_for(10s) == 0;
    }, 20s);
    EXPECT_TRUE(switched) << "xfce4-terminal's settings could not be written";
    std::filesystem::create_directories(config / "xfce4" / "terminal");
    std::ofstream(config / "xfce4" / "terminal" / "terminalrc")
        << "[Configuration]\nMiscShowUnsafePasteDialog=" << (asks ? "TRUE" : "FALSE") << "\n";
    terminal_.emplace(std::vector<std::string>{"xfce4-terminal", "--disable-server", "--execute", "python3",
                                               TERMINAL_TEXT_SCRIPT, mirror_.string()},
                      tvl_testing::ChildProcess::Options{.env = env, .output_file = output_.string()});
  }

  long pid() const { return terminal_->pid(); }
  // Whether the program inside has started and drawn its (empty) text.
  bool started() const { return std::filesystem::exists(mirror_); }
  // Its window, once that has the keys and the program inside has started;
  // 0 when that does not come within 30 s.
  ::Window wait_in_front(Display* dpy) const {
    using namespace std::chrono_literals;
    ::Window front = 0;
    const bool up = eventually([&] {
      front = active_window(dpy);
      return started() && front != 0 && window_pid(dpy, front) == pid();
    }, 30s);
    return up ? front : 0;
  }
  // The text it shows now.
  std::string text() const { return tvl_testing::read_file(mirror_); }
  // What the terminal printed.
  std::string output() const { return tvl_testing::read_file(output_); }

 private:
  std::filesystem::path mirror_;
  std::filesystem::path output_;
  std::optional<tvl_testing::ChildProcess> settings_;  // before the terminal, which reads it at its start
  std::optional<tvl_testing::ChildProcess> terminal_;
};

}  // namespace tvl_x11_test

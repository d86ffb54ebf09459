#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tvl_testing {

class ChildProcess;

// An X server of our own (Xvfb) with openbox as window manager, so x11 tests
// need no display from the machine. Starting sets DISPLAY for this process;
// stopping kills both programs and restores the previous DISPLAY.
class XvfbDisplay {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool window_manager = true;
    bool record = true;  // offer the RECORD extension (and with it XTEST)
    bool shared_memory = true;  // offer MIT-SHM
  };

  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts the server and waits until it accepts clients. Returns false with
  // a message on failure.
  bool start(const Options& options, std::string* error);
  bool start() { return start(Options{}, nullptr); }
  void stop();

  // A part of the screen, in pixels.
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  // Splits the running server's screen into these monitors (the first one
  // primary), as a desktop with several displays side by side reports
  // them to its programs. Programs that connect afterwards see them.
  // Returns false with a message on failure.
  bool set_monitors(const std::vector<Area>& monitors, std::string* error);

  // The window manager's process, 0 when none runs: a test stops it for a
  // moment to play a manager slow to answer.
  int window_manager_pid() const;

  // ":N" while running, empty otherwise.
  const std::string& name() const { return name_; }

  // The display that the x11 test main started for the whole test binary.
  static XvfbDisplay* shared();
  static void set_shared(XvfbDisplay* display);

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::string name_;
  std::string previous_display_;
  bool had_display_ = false;
};

// One display for the whole process (a benchmark's), started with the
// default options on first use; its name is empty when it did not start,
// which is said on stderr.
XvfbDisplay& process_display();

}  // namespace tvl_testing

#pragma once

// Debian's Chromium showing a page of the tests' own: one text area, focused
// as the page loads, which sends its text on every change to a server of
// the test's on 127.0.0.1, so that what the browser shows is read without
// touching its keyboard or its selections. Not through the window title:
// the browser gathers title changes for a fifth of a second before it
// shows them. Each change is numbered, as requests may overtake each
// other. Include before Xlib, whose macros (Success, Status) break the
// HTTP library.

#include "tvl_testing/loopback_server.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"

namespace tvl_x11_test {

class ChromiumTextArea {
 public:
  // A browser of its own (its profile, page and output under `dir`), its
  // one window showing the page. `lagging`: the page's own script keeps its
  // main thread busy 50 ms of every 60, as a page that re-renders without
  // pause does: the keys and the paste wait for it there, while the
  // browser takes them from the display at once.
  explicit ChromiumTextArea(const std::filesystem::path& dir, bool lagging = false) : output_(dir / "browser.out") {
    reports_.server().Post("/text", [this](const httplib::Request& request, httplib::Response&) {
      const auto newline = request.body.find('\n');
      if (newline == std::string::npos) return;
      const long number = std::strtol(request.body.c_str(), nullptr, 10);
      std::lock_guard lock(mutex_);
      if (number <= number_) return;
      number_ = number;
      shown_ = request.body.substr(newline + 1);
    });
    if (!reports_.start()) return;
    std::filesystem::create_directories(dir);
    const auto page = dir / "page.html";
    std::ofstream(page) << "<!doctype html><title>typing</title>"
                           "<textarea autofocus style=\"width:90vw;height:50vh\"></textarea><script>"
                           "const area = document.querySelector('textarea'); area.focus(); let changes = 0;"
                           "area.addEventListener('input', () => { fetch('"
                        << reports_.url("/text")
                        << "', {method: 'POST', mode: 'no-cors', body: ++changes + '\\n' + area.value}); });"
                           // Tab types a tab, as in the other targets' text views,
                           // instead of taking the focus out of the text area.
                           "area.addEventListener('keydown', (event) => { if (event.key !== 'Tab') return;"
                           " event.preventDefault(); document.execCommand('insertText', false, '\\t'); });"
                        << (lagging ? "setInterval(() => { const end = performance.now() + 50;"
                                              " while (performance.now() < end) {} }, 60);"
                                            : "")
                        << "</script>";
    std::vector<std::string> argv{"chromium", "--user-data-dir=" + (dir / "profile").string(),
                                  "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                                  "--disable-extensions", "--disable-sync", "--disable-background-networking",
                                  "--disable-features=Translate", "--password-store=basic",
                                  "--ozone-platform=x11", "--app=file://" + page.string()};
    // Its sandbox refuses to start as root.
    if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    browser_.emplace(argv, tvl_testing::ChildProcess::Options{.output_file = output_.string()});
  }
  // Whether the browser the constructor starts is on the PATH.
  static bool installed() { return tvl_testing::on_path("chromium"); }

  ChromiumTextArea(const ChromiumTextArea&) = delete;
  ChromiumTextArea& operator=(const ChromiumTextArea&) = delete;

  // Whether the browser was started (its server up).
  bool started() const { return browser_.has_value(); }
  // The browser's process.
  long pid() const { return browser_ ? browser_->pid() : -1; }
  // The text area's text as the page reported it last; nothing before its
  // first report.
  std::optional<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // What the browser printed.
  std::string output() const { return tvl_testing::read_file(output_); }

 private:
  std::filesystem::path output_;
  tvl_testing::LoopbackServer reports_;
  mutable std::mutex mutex_;
  long number_ = 0;
  std::optional<std::string> shown_;
  // Last: the browser goes before the server it reports to.
  std::optional<tvl_testing::ChildProcess> browser_;
};

}  // namespace tvl_x11_test

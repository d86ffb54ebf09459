#pragma once

// The capsule: the small window labelled "voice" (page "/#/voice") that
// shows what dictation is doing, near the bottom of the display under the
// pointer. Undecorated, above other windows, on every workspace, out of
// the task bar, and never taking the keyboard focus; clicks pass through
// it unless the session asks for them (a pick, a retry). Made on demand on
// a thread of its own, or ahead of the first press, and then kept: hiding
// never closes it. Every show replays the last state to its page.
//
// Safe from any thread; the window calls go to the shell. The destructor
// waits for a creation under way; the application must outlive it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tavrel_lib/windows/placement.h"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace tavrel_lib::voice {

struct CapsuleSize {
  int width = 180;
  int height = 132;
  friend bool operator==(const CapsuleSize&, const CapsuleSize&) = default;
};
// 180 × 132 without candidates; with n, 220 wide and 30 × min(n, 4) + 24
// taller.
CapsuleSize capsule_size(std::size_t pills);
// Centred on `display`, its bottom edge 150 points above the display's,
// kept inside it; (100, 100) without a display.
windows::Position capsule_position(const std::optional<windows::DisplayBounds>& display, CapsuleSize size);

class Capsule {
 public:
  // `replay` sends the last "voice:state" again.
  Capsule(shell::App& app, std::function<void()> replay);
  ~Capsule();
  // Waits for a window still being made on its own thread, which calls
  // into the application: before the application goes.
  void finish_creation();
  Capsule(const Capsule&) = delete;
  Capsule& operator=(const Capsule&) = delete;

  void show();
  // Hidden, click-through again and back to its size without candidates.
  void hide();
  void set_interactive(bool interactive);
  void set_pill_rows(std::size_t pills);
  // Made ahead, hidden, when it does not exist yet.
  void ensure();
  bool exists() const;

 private:
  std::shared_ptr<shell::Window> window() const;
  void apply_flags(shell::Window& window) const;
  void place(const std::shared_ptr<shell::Window>& window, bool show_after) const;
  void spawn_creation();
  void create();

  shell::App& app_;
  const std::function<void()> replay_;
  std::atomic<bool> shown_{false};
  std::atomic<bool> interactive_{false};
  std::atomic<std::size_t> pills_{0};
  std::atomic<bool> creating_{false};
  std::mutex thread_mutex_;
  std::thread creation_;
};

}  // namespace tavrel_lib::voice

#pragma once

// Which application gets the focus back when the capture overlay goes: the
// one in front when the user asked for the capture (the snapshot), or the
// one in front when the capture starts, kept only while a decision is
// fresh (30 s). One record for the program, in the capture service; a test
// makes its own over a fake foreground and clock. Safe from any thread:
// the id and the stamp are separate atomics (a reader may see a new id
// with an old stamp for an instant, which no decision depends on).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tavrel_lib/focus/foreground_window.h"

namespace tavrel_lib::capture::session {

class CaptureFocus {
 public:
  static constexpr std::chrono::milliseconds kFreshFor{30000};

  using Foreground = std::function<std::optional<focus::ActiveWindow>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using IsSelf = std::function<bool(const focus::ActiveWindow&)>;

  explicit CaptureFocus(Foreground foreground, Clock clock = std::chrono::steady_clock::now,
                        IsSelf is_self = focus::is_self_window);

  // Records `pid` (0: none) and the time, logging "[Capture] focus restore
  // pid=<pid> (<reason>)".
  void set_capture_focus_restore(std::uint32_t pid, std::string_view reason);
  // Before anything of this program comes to the front: the application
  // in front now, 0 when it is this program's or has no id; a query that
  // fails keeps what was there.
  void snapshot_capture_focus_now();
  // At a capture's start: another program in front is taken; this
  // program, no id or a failed query keep a fresh decision and clear a
  // stale one.
  void remember_capture_focus_restore();
  // The application to give the focus back to; 0: none.
  std::uint32_t restore_pid() const { return pid_.load(); }

 private:
  bool fresh() const;
  std::uint64_t now_ms() const;

  Foreground foreground_;
  Clock clock_;
  IsSelf is_self_;
  const std::chrono::steady_clock::time_point origin_;
  std::atomic<std::uint32_t> pid_{0};
  std::atomic<std::uint64_t> decided_at_ms_{0};
};

}  // namespace tavrel_lib::capture::session

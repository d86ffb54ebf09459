#pragma once

// The hand-off of a captured monitor to the overlay's page: the
// "capture-background-ready" payloads, and the writer that puts the image
// on disk a little after the page heard of it, only when the page has not
// taken it from memory by then and it is still the current one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrel_lib/capture/session.h"

namespace tavrel_lib::capture::window {

// How long the writer waits before it looks at the disk.
inline constexpr std::chrono::milliseconds kBackgroundWriteDelay{1500};

struct BackgroundWriteJob {
  // None for the first background of a capture; a follow switch's
  // generation otherwise.
  std::optional<std::uint64_t> follow_generation;
  std::filesystem::path raw_path;
  std::filesystem::path lz4_path;
  std::optional<std::uint32_t> monitor_id;
  std::uint64_t token = 0;
  double logical_width = 0;
  double logical_height = 0;
  double scale = 1.0;
  // Whether the "raw" announcement reached the page.
  bool primary_emit_ok = false;
};

enum class WriteOutcome {
  Served,      // the page took it from memory: nothing written
  Superseded,  // a newer background replaced it: nothing written
  RawWritten,  // the raw file is there; nothing announced
  FellBack,    // the raw write failed; LZ4 tried, the fall-backs announced
  Stale,       // the raw write failed and a newer follow switch came since
};

// Emits one event with its JSON payload; answers whether it reached a page.
using Emit = std::function<bool(std::string_view event, const std::string& payload)>;

// The writer's decision and work, once its wait is over. Runs on a
// blocking thread (it writes up to a monitor's size of bytes).
WriteOutcome write_background_files(const BackgroundWriteJob& job, const session::CaptureState& state,
                                    const Emit& emit);

// The payload of the "raw" announcement.
struct RawAnnouncement {
  std::filesystem::path raw_path;
  std::uint64_t token = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double logical_width = 0;
  double logical_height = 0;
  double scale = 1.0;
  std::int64_t dispatch_ms = 0;
  std::chrono::system_clock::time_point sent_at;
  std::uint16_t http_port = 0;
  std::optional<std::uint64_t> follow_generation;
  std::optional<std::uint32_t> monitor_id;
};
std::string raw_background_payload(const RawAnnouncement& announcement);

// "capture-session-reset": `reason` "start_capture" or "follow_monitor".
std::string session_reset_payload(std::string_view reason, std::optional<std::uint64_t> follow_generation);

}  // namespace tavrel_lib::capture::window

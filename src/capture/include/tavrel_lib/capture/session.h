#pragma once

// The one screen capture that can be in progress: its flags (active,
// follow suspended, the monitor the overlay shows, the follow generation),
// the monitor it is about, and the background the overlay's page fetches
// by token, kept in memory until the next capture replaces it. One object
// for the program, made by the capture service and managed on the
// application; a test makes its own. Safe from any thread: the flags are
// sequentially consistent atomics, the monitor and the background each
// sit behind a lock of their own, never held together, and both locks are
// held only for assignments (no pixel is copied under either).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel_lib::capture::session {

// The monitor of the current (or last) capture, in points of the desktop.
struct CaptureSession {
  // The ".lz4" background path of this capture; none when the session was
  // made without a background.
  std::optional<std::string> bg_path;
  double scale = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const CaptureSession&) const = default;
};

// Packed RGBA pixels, rows top to bottom, never written after they are
// stored; freed when the last holder (the store, the route's answers, the
// writer) lets go. Held as the bytes the route sends, so every answer of
// the route shares the one block.
using SharedPixels = std::shared_ptr<const std::string>;

// The pixels of a capture in the store's form (one copy of them).
SharedPixels share_pixels(std::span<const std::uint8_t> rgba);
// The stored bytes as pixels.
inline std::span<const std::uint8_t> pixel_span(const std::string& pixels) {
  return {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()};
}

struct StoredBackground {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SharedPixels pixels;
};

struct BackgroundCopy {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A background copied after a prefix, as a command answers bytes.
struct BackgroundAnswer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string bytes;
};

class CaptureState {
 public:
  // Tokens keep 53 bits, so that a page reads them exactly as a number.
  static constexpr std::uint64_t kTokenMask = 0x1F'FFFF'FFFF'FFFFull;

  // `on_capture_end` runs when a capture ends (the region-capture
  // fall-backs are re-armed there); none: nothing more.
  explicit CaptureState(std::function<void()> on_capture_end = {});
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;

  // --- flags -----------------------------------------------------------
  // Marks a capture as started or ended. Ending one sets the monitor id
  // and the follow generation to 0 and lifts a follow suspension; the
  // stored background and the session stay.
  void set_capture_active(bool active);
  bool capture_active() const { return active_.load(); }
  void set_follow_suspended(bool suspended);
  bool follow_suspended() const { return follow_suspended_.load(); }
  // The id + 1 of the monitor whose image the overlay shows; 0: none.
  std::uint32_t capture_monitor_id() const { return monitor_id_.load(); }
  void set_capture_monitor(std::optional<std::uint32_t> monitor_id);
  std::uint64_t follow_generation() const { return follow_generation_.load(); }
  // Raises the generation by one and answers the new value.
  std::uint64_t next_follow_generation() { return ++follow_generation_; }
  // Takes the switch to `generation` when no other switch has been taken
  // since `seen` was read: the one check of two racing ones that wins.
  bool claim_follow_generation(std::uint64_t seen, std::uint64_t generation);
  std::uint64_t last_served_token() const { return last_served_.load(); }
  void mark_served(std::uint64_t token) { last_served_.exchange(token); }
  // The current value of the sequence of file names and tokens, and one
  // more for the next use (the first is 1).
  std::uint64_t next_sequence() { return sequence_.fetch_add(1); }
  // The port the background route listens on; 0 while none does.
  std::uint16_t bg_http_port() const { return bg_http_port_.load(); }
  void set_bg_http_port(std::uint16_t port) { bg_http_port_.store(port); }

  // --- the monitor of the capture ---------------------------------------
  std::optional<CaptureSession> session() const;
  void set_session(std::optional<CaptureSession> session);

  // --- the background in memory ------------------------------------------
  // Keeps `pixels` (width × height × 4 bytes) under a new token, replacing
  // the background before it. Fails, storing nothing, when the pixels are
  // not that long or there are none: a token is only ever handed out for
  // a background that is there to be served.
  std::expected<std::uint64_t, std::string> store_capture_background_memory(std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            SharedPixels pixels);
  // A private copy of the background stored under `token`, made after the
  // lock is let go; marks the token served. Errors: "No capture background
  // in memory", "Capture background token mismatch: expected <stored>, got
  // <token>".
  std::expected<BackgroundCopy, std::string> take_capture_background_memory(std::uint64_t token);
  // The same, as `prefix` followed by the pixels, in one copy: what a
  // command answers as bytes.
  std::expected<BackgroundAnswer, std::string> take_capture_background_bytes(std::uint64_t token,
                                                                             std::string_view prefix);
  // The background stored under exactly `token`, shared, not copied;
  // marks nothing.
  std::optional<StoredBackground> get_capture_background_memory(std::uint64_t token) const;
  // Whatever background is stored, whatever its token; marks nothing.
  std::optional<StoredBackground> peek_capture_background_memory() const;
  // The token stored now; 0 when nothing is.
  std::uint64_t current_token() const;

 private:
  std::uint64_t make_token();
  // The background stored under `token`, marked served; the take's errors.
  std::expected<StoredBackground, std::string> take_shared(std::uint64_t token);

  std::function<void()> on_capture_end_;
  std::atomic<bool> active_{false};
  std::atomic<bool> follow_suspended_{false};
  std::atomic<std::uint32_t> monitor_id_{0};
  std::atomic<std::uint64_t> follow_generation_{0};
  std::atomic<std::uint64_t> last_served_{0};
  std::atomic<std::uint64_t> sequence_{1};
  std::atomic<std::uint16_t> bg_http_port_{0};

  mutable std::mutex session_mutex_;
  std::optional<CaptureSession> session_;

  struct Slot {
    std::uint64_t token = 0;
    StoredBackground background;
  };
  mutable std::mutex memory_mutex_;
  std::optional<Slot> slot_;
};

}  // namespace tavrel_lib::capture::session

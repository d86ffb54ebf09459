#include "tavrel_lib/capture/session.h"

#include <array>
#include <chrono>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "orvane_utils/log.h"

namespace tavrel_lib::capture::session {
namespace {

constexpr std::string_view kSessionTarget = "tavrel_lib::capture::session";

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

SharedPixels share_pixels(std::span<const std::uint8_t> rgba) {
  return std::make_shared<const std::string>(reinterpret_cast<const char*>(rgba.data()), rgba.size());
}

CaptureState::CaptureState(std::function<void()> on_capture_end) : on_capture_end_(std::move(on_capture_end)) {}

void CaptureState::set_capture_active(bool active) {
  orvane_utils::log::debug(kSessionTarget, "[Capture] set_capture_active({})", active);
  active_.store(active);
  if (active) return;
  monitor_id_.store(0);
  set_follow_suspended(false);
  follow_generation_.store(0);
  if (on_capture_end_) on_capture_end_();
}

void CaptureState::set_follow_suspended(bool suspended) {
  orvane_utils::log::debug(kSessionTarget, "[Capture] set_capture_monitor_follow_suspended({})", suspended);
  follow_suspended_.store(suspended);
}

void CaptureState::set_capture_monitor(std::optional<std::uint32_t> monitor_id) {
  monitor_id_.store(monitor_id ? *monitor_id + 1 : 0);
}

bool CaptureState::claim_follow_generation(std::uint64_t seen, std::uint64_t generation) {
  return follow_generation_.compare_exchange_strong(seen, generation);
}

std::optional<CaptureSession> CaptureState::session() const {
  const std::lock_guard lock(session_mutex_);
  return session_;
}

void CaptureState::set_session(std::optional<CaptureSession> session) {
  const std::lock_guard lock(session_mutex_);
  session_ = std::move(session);
}

// The halves of a random 128-bit value folded together, mixed with the
// sequence so that two tokens of one process never come from the same
// draw, cut to 53 bits. 0 stands for "no background" on the route, so it
// is never handed out.
std::uint64_t CaptureState::make_token() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (;;) {
    const std::uint64_t folded = random() ^ random();
    const std::uint64_t token = (folded ^ next_sequence()) & kTokenMask;
    if (token != 0) return token;
  }
}

std::expected<std::uint64_t, std::string> CaptureState::store_capture_background_memory(std::uint32_t width,
                                                                                        std::uint32_t height,
                                                                                        SharedPixels pixels) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t expected = std::uint64_t{width} * height * 4;
  if (!pixels || width == 0 || height == 0 || pixels->size() != expected) {
    const std::string text = fmt::format("capture background of {}x{} holds {} bytes, not {}", width, height,
                                         pixels ? pixels->size() : 0, expected);
    orvane_utils::log::error(kSessionTarget, "[Capture] store_capture_background_memory: {}", text);
    return std::unexpected(text);
  }
  const std::uint64_t token = make_token();
  const std::size_t bytes = pixels->size();
  SharedPixels replaced;
  {
    const std::lock_guard lock(memory_mutex_);
    if (slot_) replaced = std::move(slot_->background.pixels);
    slot_ = Slot{token, {width, height, std::move(pixels)}};
  }
  // The previous pixels are freed here, outside the lock, when nobody else
  // holds them.
  replaced.reset();
  orvane_utils::log::info(kSessionTarget,
                          "[CapturePerf] phase=memory_store token={} size={}x{} bytes={}KB elapsed={:.1f}ms", token,
                          width, height, bytes / 1024, elapsed_ms(started));
  return token;
}

std::expected<StoredBackground, std::string> CaptureState::take_shared(std::uint64_t token) {
  StoredBackground found;
  {
    const std::lock_guard lock(memory_mutex_);
    if (!slot_) return std::unexpected(std::string("No capture background in memory"));
    if (slot_->token != token) {
      orvane_utils::log::warn(kSessionTarget, "[Capture] take_capture_background_memory token mismatch: expected {}, got {}",
                              slot_->token, token);
      return std::unexpected(fmt::format("Capture background token mismatch: expected {}, got {}", slot_->token, token));
    }
    found = slot_->background;
  }
  mark_served(token);
  return found;
}

// The copies are made from the shared pixels after the lock is let go, so
// a route answer or the next capture's store never waits behind them.
std::expected<BackgroundCopy, std::string> CaptureState::take_capture_background_memory(std::uint64_t token) {
  auto found = take_shared(token);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto bytes = pixel_span(*found->pixels);
  return BackgroundCopy{found->width, found->height, {bytes.begin(), bytes.end()}};
}

std::expected<BackgroundAnswer, std::string> CaptureState::take_capture_background_bytes(std::uint64_t token,
                                                                                        std::string_view prefix) {
  auto found = take_shared(token);
  if (!found) return std::unexpected(std::move(found.error()));
  BackgroundAnswer out{found->width, found->height, {}};
  out.bytes.reserve(prefix.size() + found->pixels->size());
  out.bytes.append(prefix);
  out.bytes.append(*found->pixels);
  return out;
}

std::optional<StoredBackground> CaptureState::get_capture_background_memory(std::uint64_t token) const {
  const std::lock_guard lock(memory_mutex_);
  if (!slot_ || slot_->token != token) return std::nullopt;
  return slot_->background;
}

std::optional<StoredBackground> CaptureState::peek_capture_background_memory() const {
  const std::lock_guard lock(memory_mutex_);
  if (!slot_) return std::nullopt;
  return slot_->background;
}

std::uint64_t CaptureState::current_token() const {
  const std::lock_guard lock(memory_mutex_);
  return slot_ ? slot_->token : 0;
}

}  // namespace tavrel_lib::capture::session

#include "tavrel_lib/capture/background_writer.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tavrel_lib/capture/background_files.h"

namespace tavrel_lib::capture::window {
namespace {

constexpr std::string_view kWindowTarget = "tavrel_lib::capture::window";
constexpr std::string_view kReadyEvent = "capture-background-ready";

nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

void add_tags(nlohmann::json& payload, std::optional<std::uint64_t> generation, std::optional<std::uint32_t> monitor) {
  if (generation) payload["followGeneration"] = *generation;
  if (monitor) payload["monitorId"] = *monitor;
}

bool stale(const BackgroundWriteJob& job, const session::CaptureState& state) {
  return job.follow_generation && *job.follow_generation != state.follow_generation();
}

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

WriteOutcome write_background_files(const BackgroundWriteJob& job, const session::CaptureState& state,
                                    const Emit& emit) {
  if (state.last_served_token() == job.token) {
    orvane_utils::log::info(kWindowTarget, "[CapturePerf] phase=async_raw_write skipped (served via memory channel) token={}",
                            job.token);
    return WriteOutcome::Served;
  }
  const auto stored = state.get_capture_background_memory(job.token);
  if (!stored) {
    orvane_utils::log::info(kWindowTarget, "[CapturePerf] phase=async_raw_write skipped (session superseded) token={}",
                            job.token);
    return WriteOutcome::Superseded;
  }
  const auto raw = basic::write_raw_background(job.raw_path, stored->width, stored->height, session::pixel_span(*stored->pixels));
  if (raw) {
    orvane_utils::log::info(kWindowTarget, "[CapturePerf] phase=async_raw_write ok path={} size={}KB lz4_skipped=true",
                            job.raw_path.string(), (stored->pixels->size() + 8) / 1024);
    return WriteOutcome::RawWritten;
  }
  orvane_utils::log::error(kWindowTarget, "[CapturePerf] phase=async_raw_write fail err={}", raw.error());
  const auto lz4 = basic::write_background_lz4(stored->width, stored->height, session::pixel_span(*stored->pixels), job.lz4_path);
  if (!lz4) orvane_utils::log::error(kWindowTarget, "[CapturePerf] phase=async_lz4_write fail err={}", lz4.error());
  orvane_utils::log::info(kWindowTarget, "[CapturePerf] phase=async_disk_total lz4_ok={}", lz4.has_value());

  if (stale(job, state)) {
    orvane_utils::log::info(kWindowTarget, "[Capture] Stale LZ4 emit skipped (gen={})", *job.follow_generation);
    return WriteOutcome::Stale;
  }
  if (!job.primary_emit_ok && lz4) {
    nlohmann::json payload{{"path", job.lz4_path.string()},
                           {"format", "lz4"},
                           {"logicalWidth", finite_or_null(job.logical_width)},
                           {"logicalHeight", finite_or_null(job.logical_height)},
                           {"scale", finite_or_null(job.scale)}};
    add_tags(payload, job.follow_generation, job.monitor_id);
    emit(kReadyEvent, payload.dump());
    orvane_utils::log::warn(kWindowTarget, "[CapturePerf] phase=emit_lz4_fallback (primary emit failed)");
  }
  if (stale(job, state)) {
    orvane_utils::log::info(kWindowTarget, "[Capture] Stale memory emit skipped (gen={})", *job.follow_generation);
    return WriteOutcome::Stale;
  }
  nlohmann::json payload{{"path", job.raw_path.string()},
                         {"format", "memory"},
                         {"temp", true},
                         {"token", job.token},
                         {"width", stored->width},
                         {"height", stored->height},
                         {"logicalWidth", finite_or_null(job.logical_width)},
                         {"logicalHeight", finite_or_null(job.logical_height)},
                         {"scale", finite_or_null(job.scale)},
                         {"httpPort", state.bg_http_port()}};
  add_tags(payload, job.follow_generation, job.monitor_id);
  emit(kReadyEvent, payload.dump());
  orvane_utils::log::warn(kWindowTarget, "[CapturePerf] phase=emit_memory_fallback (raw disk write failed)");
  return WriteOutcome::FellBack;
}

std::string raw_background_payload(const RawAnnouncement& a) {
  nlohmann::json payload{{"path", a.raw_path.string()},
                         {"format", "raw"},
                         {"temp", true},
                         {"token", a.token},
                         {"width", a.width},
                         {"height", a.height},
                         {"logicalWidth", finite_or_null(a.logical_width)},
                         {"logicalHeight", finite_or_null(a.logical_height)},
                         {"scale", finite_or_null(a.scale)},
                         {"dispatchMs", a.dispatch_ms},
                         {"sentAtMs", unix_ms(a.sent_at)},
                         {"pathShort", a.raw_path.filename().string()},
                         {"httpPort", a.http_port}};
  add_tags(payload, a.follow_generation, a.monitor_id);
  return payload.dump();
}

std::string session_reset_payload(std::string_view reason, std::optional<std::uint64_t> follow_generation) {
  return nlohmann::json{{"reason", reason},
                        {"followGeneration", follow_generation ? nlohmann::json(*follow_generation) : nlohmann::json()},
                        {"clearBackground", true}}
      .dump();
}

}  // namespace tavrel_lib::capture::window

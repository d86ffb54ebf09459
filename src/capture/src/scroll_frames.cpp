#include "tavrel_lib/capture/scroll_frames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane_utils/log.h"
#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_image/picture.h"
#include "tvl_capture_encode/stitch.h"

namespace tavrel_lib::capture::scroll {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

bool vertical(ScrollDirection d) { return d == ScrollDirection::kVertical; }

std::uint32_t along(const RgbaView& v, ScrollDirection d) { return vertical(d) ? v.height : v.width; }

// Rounded half away from zero, held to 0 … 2³² − 1.
std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return kMax32;
  return static_cast<std::uint32_t>(r);
}

AlignResult align(RgbaView previous, RgbaView next, ScrollDirection d, std::optional<double> hint) {
  namespace a = tvl_capture_encode::align;
  if (hint) return vertical(d) ? a::align_vertical_ordered(previous, next, *hint) : a::align_horizontal_ordered(previous, next, *hint);
  return vertical(d) ? a::align_vertical(previous, next) : a::align_horizontal(previous, next);
}

std::string hint_text(std::optional<double> hint) { return hint ? fmt::format("Some({})", *hint) : "None"; }

// A float the pages can read: JSON has no NaN.
nlohmann::json finite_or_null(float v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

std::uint64_t image_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;  // at most 2⁶⁶ would not fit: 2³² · 2³² · 4 ≥ 2⁶⁴ only at the edge
}

std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }

std::uint64_t session_bytes(std::span<const RgbaImage> frames, const RgbaImage& canvas) {
  std::uint64_t total = 0;
  for (const RgbaImage& f : frames) total = add_bytes(total, image_bytes(f.width, f.height));
  return add_bytes(total, image_bytes(canvas.width, canvas.height));
}

bool can_accept_frame(std::span<const RgbaImage> frames, const RgbaImage& canvas, std::uint32_t width,
                      std::uint32_t height, std::uint64_t budget) {
  return add_bytes(session_bytes(frames, canvas), image_bytes(width, height)) <= budget;
}

std::string budget_reached_text(std::uint64_t used_bytes, bool manual) {
  if (manual) return fmt::format("[Capture] scroll memory budget reached (manual retake): used={}MB, skip", used_bytes / 1'000'000);
  return fmt::format("[Capture] scroll memory budget reached: used={}MB budget={}MB, stop ingesting", used_bytes / 1'000'000,
                     kBudgetBytes / 1'000'000);
}

std::optional<double> velocity_hint(std::span<const double> disps) {
  if (disps.size() < 2) return std::nullopt;
  std::vector<double> positive;
  for (const double d : disps) {
    if (d > 0) positive.push_back(d);
  }
  if (positive.empty()) return std::nullopt;
  std::ranges::sort(positive);
  return positive[positive.size() / 2];
}

void remember_disp(std::vector<double>& disps, double disp) {
  disps.push_back(disp);
  if (disps.size() > kRecentDisps) disps.erase(disps.begin(), disps.end() - static_cast<std::ptrdiff_t>(kRecentDisps));
}

std::string_view to_string(IngestOutcome outcome) {
  switch (outcome) {
    case IngestOutcome::Skip: return "skip";
    case IngestOutcome::Accept: return "accept";
    case IngestOutcome::Reject: return "reject";
  }
  return "reject";
}

IngestOutcome classify(const AlignResult& aligned) {
  if (!aligned.verified()) return IngestOutcome::Reject;
  return aligned.disp >= kMinShift ? IngestOutcome::Accept : IngestOutcome::Skip;
}

IngestResult ingest_scrolled_frame(RgbaView previous, RgbaView next, ScrollDirection direction,
                                   std::optional<double> hint) {
  const auto began = std::chrono::steady_clock::now();
  const AlignResult r = align(previous, next, direction, hint);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  const IngestOutcome outcome = classify(r);
  const double up = std::ceil(r.disp);
  const std::uint32_t origin = !(up > 0) ? 0 : up >= 4294967295.0 ? kMax32 : static_cast<std::uint32_t>(up);
  orvane_utils::log::info(kScrollLog,
                          "[Capture] scroll ingest {} score={:.3f} hit={:.0f}% mad={:.1f} disp={:.2f} origin={} skip={} "
                          "tail={} ncc={}ms {}x{} -> {}x{} hint={}",
                          to_string(outcome), r.score, r.hit, r.mad, r.disp, origin, r.skip, r.tail, took.count(),
                          previous.width, previous.height, next.width, next.height, hint_text(hint));
  return {outcome, r.score, r.disp};
}

std::uint32_t sticky_band(std::uint32_t height) {
  if (height < 160) return 0;
  std::uint32_t b = round_u32(0.18 * height);
  b = std::max<std::uint32_t>(b, 80);
  b = std::min<std::uint32_t>(b, height / 3);
  return std::min<std::uint32_t>(b, 240);
}

std::uint64_t frame_fingerprint(RgbaView frame) {
  const std::uint32_t w = frame.width;
  const std::uint32_t h = frame.rows_held();
  const std::uint32_t band = sticky_band(frame.height);
  const std::uint32_t usable = h > band ? h - band : 0;
  const std::uint32_t row_step = std::max<std::uint32_t>(usable / 16, 1);
  const std::uint32_t col_step = std::max<std::uint32_t>(w / 16, 1);
  std::uint64_t hash = std::uint64_t{frame.width} * 0x9E3779B97F4A7C15ull + frame.height;
  for (std::uint32_t y = band; y < h; y += row_step) {
    const std::size_t row = std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; x += col_step) {
      const std::uint8_t* px = &frame.pixels[row + std::size_t{x} * 4];
      for (int c = 0; c < 3; ++c) hash = hash * 16777619u + px[c];
    }
  }
  return hash;
}

namespace {

constexpr auto kStatusSchema = tvl_models::json::schema<ScrollCaptureStatus>(
    "ScrollCaptureStatus", tvl_models::json::required("frame_count", &ScrollCaptureStatus::frame_count),
    tvl_models::json::required("is_complete", &ScrollCaptureStatus::is_complete),
    tvl_models::json::required("total_height", &ScrollCaptureStatus::total_height),
    tvl_models::json::required("total_width", &ScrollCaptureStatus::total_width));

}  // namespace

void write_json(tvl_models::json::Writer& w, const ScrollCaptureStatus& s) { tvl_models::json::write_record(w, s, kStatusSchema); }

std::string describe_json(tvl_models::json::TypeScript& ts, const ScrollCaptureStatus*) {
  return tvl_models::json::describe_record(ts, kStatusSchema);
}

std::string to_json_text(const ScrollCaptureStatus& s) { return tvl_models::json::write_text(s); }

ScrollCaptureStatus estimate_status(std::uint32_t frames, std::uint32_t width, std::uint32_t height,
                                    ScrollDirection direction) {
  ScrollCaptureStatus s{frames, false, height, width};
  if (frames < 2) return s;
  const std::uint32_t d = vertical(direction) ? height : width;
  const auto cut = static_cast<std::uint32_t>(std::trunc(d * 0.15));
  const std::uint64_t step = d > cut ? d - cut : 0;
  const std::uint64_t total = std::min<std::uint64_t>(d + (frames - 1) * step, kMax32);
  (vertical(direction) ? s.total_height : s.total_width) = static_cast<std::uint32_t>(total);
  return s;
}

std::vector<RgbaView> views_of(std::span<const RgbaImage> images) {
  std::vector<RgbaView> views;
  views.reserve(images.size());
  for (const RgbaImage& i : images) views.push_back(i.view());
  return views;
}

std::vector<AlignResult> compute_overlaps_ncc(std::span<const RgbaView> frames, std::size_t n,
                                              ScrollDirection direction) {
  n = std::min(n, frames.size());
  std::vector<AlignResult> overlaps;
  if (n < 2) return overlaps;
  for (std::size_t i = 0; i + 1 < n; ++i) overlaps.push_back(align(frames[i], frames[i + 1], direction, std::nullopt));
  std::vector<double> moved;
  for (const AlignResult& r : overlaps) {
    if (r.verified() && r.disp > 0) moved.push_back(r.disp);
  }
  if (moved.size() < 3) return overlaps;
  std::ranges::sort(moved);
  const double m = moved[moved.size() / 2];
  if (!(m > 0)) return overlaps;
  const double tolerance = std::max(0.25 * m, 8.0);
  for (std::size_t i = 0; i < overlaps.size(); ++i) {
    const AlignResult old = overlaps[i];
    if (old.verified() && std::abs(old.disp - m) <= tolerance) continue;
    const AlignResult again = align(frames[i], frames[i + 1], direction, m);
    orvane_utils::log::info(kScrollLog, "[Capture] scroll consistency fix pair={} disp={:.2f} -> {:.2f} (median={:.2f} hit={:.0f}%)",
                            i, old.disp, again.disp, m, again.hit);
    if (again.verified()) {
      overlaps[i] = again;
    } else if (!old.verified()) {
      orvane_utils::log::warn(kScrollLog, "[Capture] scroll pair {} unverified and no consistent candidate", i);
    }
  }
  return overlaps;
}

RebuiltCanvas rebuild_canvas(std::span<const RgbaView> frames, std::size_t n, ScrollDirection direction) {
  n = std::min(n, frames.size());
  const std::vector<AlignResult> overlaps = compute_overlaps_ncc(frames, n, direction);
  RebuiltCanvas out;
  out.canvas = tvl_capture_encode::scroll::stitch_frames_with_overlaps(frames.first(n), overlaps, !vertical(direction));
  std::size_t k = 0;
  while (k < overlaps.size() && overlaps[k].verified()) {
    out.merged_position += overlaps[k].disp;
    ++k;
  }
  if (k > 0) {
    const std::uint32_t len = along(frames[k], direction);
    const std::uint32_t tail = overlaps[k - 1].tail;
    const std::uint64_t extent = std::uint64_t{round_u32(out.merged_position)} + (len > tail ? len - tail : 0);
    out.canvas_extent = static_cast<std::uint32_t>(std::min<std::uint64_t>(extent, kMax32));
  } else {
    out.canvas_extent = n > 0 ? along(frames[0], direction) : 0;
  }
  for (std::size_t i = 0; i < k; ++i) remember_disp(out.recent_disps, overlaps[i].disp);
  return out;
}

AlignResult extend_canvas_with_frame(RgbaImage& canvas, RgbaView previous, RgbaView next, double position,
                                     ScrollDirection direction, std::uint32_t extent, std::optional<double> hint) {
  const AlignResult r = align(previous, next, direction, hint);
  if (!r.verified()) return r;
  const bool v = vertical(direction);
  const double placed = std::round(position + r.disp);
  const std::int64_t p = placed > 0 ? static_cast<std::int64_t>(std::min(placed, 4294967295.0)) : 0;
  const std::int64_t len = along(next, direction);
  const std::int64_t start = std::max<std::int64_t>({std::int64_t{extent} - p, 0, std::int64_t{r.skip}});
  const std::int64_t end = std::max<std::int64_t>(len - r.tail, 0);
  if (end <= start) return r;
  const std::uint32_t old_along = v ? canvas.height : canvas.width;
  const auto new_along = static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(old_along, p + end), kMax32));
  RgbaImage grown;
  grown.width = v ? canvas.width : new_along;
  grown.height = v ? new_along : canvas.height;
  grown.pixels.assign(std::size_t{grown.width} * grown.height * 4, 0);
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    std::copy_n(canvas.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * canvas.width * 4), std::size_t{canvas.width} * 4,
                grown.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * grown.width * 4));
  }
  const auto frac = static_cast<float>(position + r.disp - static_cast<double>(p));
  tvl_capture_encode::scroll::copy_lines_subpixel(grown, next, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), p, v,
                                                  frac);
  tvl_capture_encode::scroll::fill_blank_rows(grown);
  canvas = std::move(grown);
  return r;
}

RgbaImage stitch_all(std::span<const RgbaImage> frames, ScrollDirection direction) {
  const std::vector<RgbaView> views = views_of(frames);
  const std::vector<AlignResult> overlaps = compute_overlaps_ncc(views, views.size(), direction);
  return tvl_capture_encode::scroll::stitch_frames_with_overlaps(views, overlaps, !vertical(direction));
}

std::string to_json_text(const ScrollPreview& p) {
  nlohmann::ordered_json j;
  j["image"] = p.image;
  j["direction"] = tvl_models::to_string(p.direction);
  j["viewport_start"] = finite_or_null(p.viewport_start);
  j["viewport_end"] = finite_or_null(p.viewport_end);
  j["truncated"] = p.truncated;
  return j.dump();
}

}  // namespace tavrel_lib::capture::scroll

namespace tavrel_lib::capture::scroll {

std::expected<void, std::string> write_scroll_png(const std::filesystem::path& path, const RgbaImage& image) {
  tvl_image::Picture picture{.width = image.width, .height = image.height, .channels = 4, .data = image.pixels};
  auto encoded = tvl_image::encode_png(picture);
  if (!encoded) return std::unexpected(encoded.error());
  std::filesystem::path temp = path;
  temp += ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(fmt::format("cannot create {}", temp.string()));
    out.write(encoded->data(), static_cast<std::streamsize>(encoded->size()));
    if (!out.flush()) return std::unexpected(fmt::format("cannot write {}", temp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(fmt::format("cannot rename to {}", path.string()));
  }
  return {};
}

}  // namespace tavrel_lib::capture::scroll

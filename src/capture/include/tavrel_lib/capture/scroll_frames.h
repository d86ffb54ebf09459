#pragma once

// What a scrolling capture decides about its frames, as pure functions of
// copies taken out of its session: whether a new frame moved (and by how
// much), whether it still fits the memory budget, the fingerprint that
// tells a still view from a changed one, the size the stitched picture is
// expected to reach, and the canvas kept up to date from the accepted
// frames with its small preview. None of them takes a lock or keeps
// anything; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvl_capture_encode/align.h"
#include "tvl_capture_encode/image.h"
#include "tvl_models/json/describe_fwd.h"
#include "tvl_models/json/writer.h"
#include "tvl_models/region.h"
#include "tvl_models/scroll_capture.h"

namespace tavrel_lib::capture::scroll {

using tvl_capture_encode::RgbaImage;
using tvl_capture_encode::RgbaView;
using tvl_capture_encode::align::AlignResult;
using tvl_models::ScrollDirection;

// Where the scrolling capture logs.
inline constexpr std::string_view kScrollLog = "tavrel_lib::capture::scroll";

// Frames and canvas together may hold this many bytes (decimal).
inline constexpr std::uint64_t kBudgetBytes = 1'500'000'000;
// A verified shift below this many pixels is no movement.
inline constexpr double kMinShift = 6.0;
// Displacements kept for the velocity hint.
inline constexpr std::size_t kRecentDisps = 6;

// 4 × width × height, saturating.
std::uint64_t image_bytes(std::uint32_t width, std::uint32_t height);
// `a + b`, held at the largest value.
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b);

// The bytes of the frames and the canvas, saturating.
std::uint64_t session_bytes(std::span<const RgbaImage> frames, const RgbaImage& canvas);
// Whether a candidate of this size fits beside them within `budget`.
bool can_accept_frame(std::span<const RgbaImage> frames, const RgbaImage& canvas, std::uint32_t width,
                      std::uint32_t height, std::uint64_t budget = kBudgetBytes);
// The Warn line of a frame refused by the budget: "used=<MB>MB" in whole
// megabytes.
std::string budget_reached_text(std::uint64_t used_bytes, bool manual);

// The expected shift of the next frame: the upper median of the positive
// displacements; none with fewer than two values or no positive one.
std::optional<double> velocity_hint(std::span<const double> disps);
// Appends `disp`, keeping the last `kRecentDisps`.
void remember_disp(std::vector<double>& disps, double disp);

enum class IngestOutcome { Skip, Accept, Reject };
std::string_view to_string(IngestOutcome outcome);

struct IngestResult {
  IngestOutcome outcome = IngestOutcome::Reject;
  double score = 0;
  double disp = 0;
};

// The outcome of an alignment: Reject when it is not verified, Accept
// when it moved at least `kMinShift`, else Skip.
IngestOutcome classify(const AlignResult& aligned);
// Aligns `next` against `previous` (from the hint when there is one),
// classifies it and logs one line.
IngestResult ingest_scrolled_frame(RgbaView previous, RgbaView next, ScrollDirection direction,
                                   std::optional<double> hint);

// The band at the top left out of the fingerprint (a sticky header): 0
// below 160 rows, else 18 % of the height, at least 80, at most a third of
// the height and at most 240.
std::uint32_t sticky_band(std::uint32_t height);
// A hash of a sparse grid of the frame's colours below the sticky band;
// alpha is not read.
std::uint64_t frame_fingerprint(RgbaView frame);

// What a capture answers and reports about its progress.
struct ScrollCaptureStatus {
  std::uint32_t frame_count = 0;
  bool is_complete = false;
  std::uint32_t total_height = 0;
  std::uint32_t total_width = 0;
  friend bool operator==(const ScrollCaptureStatus&, const ScrollCaptureStatus&) = default;
};
std::string to_json_text(const ScrollCaptureStatus& status);
void write_json(tvl_models::json::Writer& w, const ScrollCaptureStatus& status);
std::string describe_json(tvl_models::json::TypeScript& ts, const ScrollCaptureStatus*);

// The size of `frames` frames of the rectangle stitched, before the
// stitch: each frame after the first adds its length less 15 %.
ScrollCaptureStatus estimate_status(std::uint32_t frames, std::uint32_t width, std::uint32_t height,
                                    ScrollDirection direction);

// --- the canvas -------------------------------------------------------------

// One alignment per successive pair of the first `n` frames; when at least
// three pairs moved verifiably, pairs that are unverified or stray from
// their median by more than a quarter of it (at least 8 pixels) are aligned
// again from the median, and the new result is kept when it is verified.
std::vector<AlignResult> compute_overlaps_ncc(std::span<const RgbaView> frames, std::size_t n,
                                              ScrollDirection direction);

struct RebuiltCanvas {
  RgbaImage canvas;
  std::vector<double> recent_disps;
  double merged_position = 0;
  std::uint32_t canvas_extent = 0;
};
// The canvas of the first `n` frames, and where its last chained frame is.
RebuiltCanvas rebuild_canvas(std::span<const RgbaView> frames, std::size_t n, ScrollDirection direction);

// Aligns `next` against `previous` and, when verified, grows `canvas` in
// place by the part of `next` beyond `extent` (the valid length so far)
// placed at `position` + the shift.
AlignResult extend_canvas_with_frame(RgbaImage& canvas, RgbaView previous, RgbaView next, double position,
                                     ScrollDirection direction, std::uint32_t extent, std::optional<double> hint);

// The canvas as the overlay shows it while the capture runs.
struct ScrollPreview {
  std::string image;  // lossless WebP, standard base64 with padding
  ScrollDirection direction = ScrollDirection::kVertical;
  float viewport_start = 0;
  float viewport_end = 0;
  bool truncated = false;
};
std::string to_json_text(const ScrollPreview& preview);

// At most 480 pixels across and 2048 along (its end kept); the view of
// `view_width` × `view_height` (the newest frame) marked at the canvas's
// end. Error: "WebP encode: " + the encoder's text.
std::expected<ScrollPreview, std::string> encode_scroll_preview(const RgbaImage& canvas, std::uint32_t view_width,
                                                                std::uint32_t view_height, ScrollDirection direction);

// The stitched picture of all frames, as the stop writes it.
RgbaImage stitch_all(std::span<const RgbaImage> frames, ScrollDirection direction);

// The picture as a PNG file, written under a temporary name and renamed
// into place: a failure leaves nothing at `path`.
std::expected<void, std::string> write_scroll_png(const std::filesystem::path& path, const RgbaImage& image);

// Views of images, for the functions above.
std::vector<RgbaView> views_of(std::span<const RgbaImage> images);

}  // namespace tavrel_lib::capture::scroll

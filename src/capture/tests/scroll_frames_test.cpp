// What the scrolling capture decides about a frame, on crops of a tall
// page of known content: the hint, the classification, the budget, the
// fingerprint and its sticky band, the size estimate, the preview and the
// canvas kept from the frames.
#include "tavrel_lib/capture/scroll_frames.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include "scroll_page.h"
#include "tvl_image/picture.h"

namespace tavrel_lib::capture::scroll {
namespace {

using testing::make_page;
using testing::rows_of;

TEST(ScrollIngest, VelocityHintIsTheUpperMedianOfPositiveShifts) {
  struct Case {
    std::vector<double> disps;
    std::optional<double> hint;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},           {{12}, std::nullopt},     {{-3, 0}, std::nullopt}, {{-3, 12}, 12},
      {{10, 20}, 20},               {{30, 10, 20}, 20},       {{10, 20, 30, 40}, 30},  {{0, 0, 5}, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(velocity_hint(c.disps), c.hint) << ::testing::PrintToString(c.disps);

  std::vector<double> kept;
  for (int i = 1; i <= 8; ++i) remember_disp(kept, i);
  EXPECT_EQ(kept, (std::vector<double>{3, 4, 5, 6, 7, 8}));
}

TEST(ScrollIngest, ClassifiesByVerificationThenByShift) {
  struct Case {
    const char* name;
    std::uint64_t samples;
    double hit;
    double disp;
    IngestOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"too few samples", 199, 99, 300, IngestOutcome::Reject},
      {"too few hits", 5000, 59.9, 300, IngestOutcome::Reject},
      {"the least trusted move", 200, 60.0, 6.0, IngestOutcome::Accept},
      {"just under a move", 200, 60.0, 5.99, IngestOutcome::Skip},
      {"backwards", 5000, 100, -40, IngestOutcome::Skip},
  };
  for (const auto& c : cases) {
    AlignResult r;
    r.samples = c.samples;
    r.hit = c.hit;
    r.disp = c.disp;
    EXPECT_EQ(classify(r), c.outcome) << c.name;
  }
}

TEST(ScrollIngest, FramesOfAScrolledPageAreAcceptedStillOnesSkippedOthersRejected) {
  const RgbaImage page = make_page(320, 1400);
  const RgbaImage other = make_page(320, 1400, 7);
  const RgbaImage first = rows_of(page, 0, 400);
  struct Case {
    const char* name;
    RgbaImage next;
    std::optional<double> hint;
    IngestOutcome outcome;
    double disp;
  };
  const std::vector<Case> cases = {
      {"moved 120", rows_of(page, 120, 400), std::nullopt, IngestOutcome::Accept, 120},
      {"moved 300 from the hint", rows_of(page, 300, 400), 300.0, IngestOutcome::Accept, 300},
      {"moved 300 against a wrong hint", rows_of(page, 300, 400), 120.0, IngestOutcome::Accept, 300},
      {"not moved", rows_of(page, 0, 400), std::nullopt, IngestOutcome::Skip, 0},
      {"other content", rows_of(other, 0, 400), std::nullopt, IngestOutcome::Reject, -1},
  };
  for (const auto& c : cases) {
    const IngestResult r = ingest_scrolled_frame(first.view(), c.next.view(), ScrollDirection::kVertical, c.hint);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    if (c.disp >= 0) {
      EXPECT_NEAR(r.disp, c.disp, 0.5) << c.name;
    }
  }
}

TEST(ScrollIngest, TheBudgetCountsFramesAndCanvasAndRefusesOneByteOver) {
  // Sizes only: the budget reads the dimensions, never the pixels.
  const auto image = [](std::uint32_t w, std::uint32_t h) { return RgbaImage{w, h, {}}; };
  const std::vector<RgbaImage> frames(100, image(1000, 1000));  // 400,000,000 bytes
  const RgbaImage canvas = image(1000, 250'000);                  // 1,000,000,000 bytes
  EXPECT_EQ(session_bytes(frames, canvas), 1'400'000'000u);
  EXPECT_TRUE(can_accept_frame(frames, canvas, 1000, 25'000));   // exactly 1,500,000,000
  EXPECT_FALSE(can_accept_frame(frames, canvas, 1000, 25'001));  // and 4,000 more
  EXPECT_FALSE(can_accept_frame(frames, image(4'294'967'295u, 4'294'967'295u), 1, 1)) << "saturates, never wraps";

  EXPECT_EQ(budget_reached_text(1'498'765'432, true),
            "[Capture] scroll memory budget reached (manual retake): used=1498MB, skip");
  EXPECT_EQ(budget_reached_text(1'498'765'432, false),
            "[Capture] scroll memory budget reached: used=1498MB budget=1500MB, stop ingesting");
}

TEST(ScrollIngest, TheStickyBandLeavesAHeaderOutOfTheFingerprint) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> bands = {
      {150, 0}, {159, 0}, {160, 53}, {200, 66}, {300, 80}, {600, 108}, {1000, 180}, {2000, 240}};
  for (const auto& [height, band] : bands) EXPECT_EQ(sticky_band(height), band) << height;

  const RgbaImage page = make_page(200, 3000);
  const RgbaImage frame = rows_of(page, 0, 1000);
  RgbaImage header_changed = frame;
  RgbaImage alpha_changed = frame;
  RgbaImage body_changed = frame;
  for (std::size_t i = 0; i < std::size_t{200} * 180 * 4; ++i) header_changed.pixels[i] ^= 0x5A;
  for (std::size_t i = 3; i < alpha_changed.pixels.size(); i += 4) alpha_changed.pixels[i] = 7;
  for (std::size_t i = std::size_t{200} * 180 * 4; i < body_changed.pixels.size(); ++i) body_changed.pixels[i] ^= 0x5A;
  const std::uint64_t fp = frame_fingerprint(frame.view());
  EXPECT_EQ(frame_fingerprint(header_changed.view()), fp);
  EXPECT_EQ(frame_fingerprint(alpha_changed.view()), fp);
  EXPECT_NE(frame_fingerprint(body_changed.view()), fp);
  EXPECT_NE(frame_fingerprint(rows_of(page, 40, 1000).view()), fp);

  // Narrower than 16 pixels: every column is read (on the first row below
  // the band, which is sampled).
  RgbaImage narrow = rows_of(make_page(10, 200), 0, 200);
  const std::uint64_t before = frame_fingerprint(narrow.view());
  narrow.pixels[(std::size_t{66} * 10 + 9) * 4] ^= 1;
  EXPECT_NE(frame_fingerprint(narrow.view()), before);
}

TEST(ScrollIngest, TheSizeEstimateAddsEachFrameLessFifteenPercent) {
  struct Case {
    std::uint32_t frames;
    ScrollDirection direction;
    ScrollCaptureStatus status;
  };
  const std::vector<Case> cases = {
      {1, ScrollDirection::kVertical, {1, false, 1000, 800}},
      {2, ScrollDirection::kVertical, {2, false, 1850, 800}},
      {3, ScrollDirection::kVertical, {3, false, 2700, 800}},
      {4, ScrollDirection::kVertical, {4, false, 3550, 800}},
      {3, ScrollDirection::kHorizontal, {3, false, 1000, 800 + 2 * 680}},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_status(c.frames, 800, 1000, c.direction), c.status) << c.frames;
  EXPECT_EQ(to_json_text(ScrollCaptureStatus{2, false, 1850, 800}),
            R"({"frame_count":2,"is_complete":false,"total_height":1850,"total_width":800})");
}

// The preview's picture decoded back.
tvl_image::Picture decoded(const ScrollPreview& preview) {
  std::string bytes(preview.image.size(), '\0');
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), preview.image.data(),
                              preview.image.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(len);
  auto picture = tvl_image::load(bytes, tvl_image::ImageFormat::WebP);
  EXPECT_TRUE(picture.has_value());
  return picture ? *picture : tvl_image::Picture{};
}

TEST(ScrollPreviewImage, ScaledToItsBreadthCutToItsEndAndTheViewMarked) {
  struct Case {
    const char* name;
    std::uint32_t w, h, view_w, view_h;
    ScrollDirection direction;
    std::uint32_t pw, ph;
    bool truncated;
    float start, end;
  };
  const std::vector<Case> cases = {
      {"scaled down", 1000, 3000, 1000, 800, ScrollDirection::kVertical, 480, 1440, false, 0.7333f, 1.0f},
      {"kept, its end cut", 480, 5000, 480, 800, ScrollDirection::kVertical, 480, 2048, true, 0.6094f, 1.0f},
      {"the view is all of it", 400, 300, 400, 300, ScrollDirection::kVertical, 400, 300, false, 0.0f, 1.0f},
      {"wide, its end cut", 5000, 300, 800, 300, ScrollDirection::kHorizontal, 2048, 300, true, (4200.0f - 2952.0f) / 2048.0f,
       1.0f},
  };
  for (const auto& c : cases) {
    const RgbaImage canvas{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 200)};
    const auto preview = encode_scroll_preview(canvas, c.view_w, c.view_h, c.direction);
    ASSERT_TRUE(preview.has_value()) << c.name;
    const tvl_image::Picture picture = decoded(*preview);
    EXPECT_EQ(picture.width, c.pw) << c.name;
    EXPECT_EQ(picture.height, c.ph) << c.name;
    EXPECT_EQ(preview->truncated, c.truncated) << c.name;
    EXPECT_NEAR(preview->viewport_start, c.start, 1e-3) << c.name;
    EXPECT_NEAR(preview->viewport_end, c.end, 1e-3) << c.name;
  }
}

TEST(ScrollPreviewImage, TheViewCoversAtLeastFourPercent) {
  // A view one row high at the end of a long canvas.
  const RgbaImage canvas{100, 2000, std::vector<std::uint8_t>(std::size_t{100} * 2000 * 4, 9)};
  const auto preview = encode_scroll_preview(canvas, 100, 20, ScrollDirection::kVertical);
  ASSERT_TRUE(preview.has_value());
  EXPECT_NEAR(preview->viewport_start, 0.99f, 1e-4);
  EXPECT_NEAR(preview->viewport_end, 1.03f, 1e-4);
  EXPECT_NE(to_json_text(*preview).find(R"("direction":"vertical")"), std::string::npos);
}

TEST(ScrollCanvas, OverlapsAreRepairedFromTheirMedian) {
  const RgbaImage page = make_page(320, 3000);
  // Four pairs moved 100, 102, 98 and, out of line with them, 250.
  const std::vector<RgbaImage> frames = {rows_of(page, 0, 400), rows_of(page, 100, 400), rows_of(page, 202, 400),
                                         rows_of(page, 300, 400), rows_of(page, 550, 400)};
  const std::vector<RgbaView> views = views_of(frames);
  EXPECT_TRUE(compute_overlaps_ncc(views, 1, ScrollDirection::kVertical).empty());
  const auto overlaps = compute_overlaps_ncc(views, views.size(), ScrollDirection::kVertical);
  ASSERT_EQ(overlaps.size(), 4u);
  for (const auto& o : overlaps) EXPECT_TRUE(o.verified());
  EXPECT_NEAR(overlaps[0].disp, 100, 0.5);
  EXPECT_NEAR(overlaps[3].disp, 250, 0.5) << "a true shift the median misses is kept";
}

TEST(ScrollCanvas, RebuildingStopsAtTheFirstPairThatDoesNotMatch) {
  const RgbaImage page = make_page(320, 3000);
  const RgbaImage other = make_page(320, 3000, 5);
  {
    const std::vector<RgbaImage> frames = {rows_of(page, 0, 400), rows_of(other, 0, 400), rows_of(other, 100, 400)};
    const RebuiltCanvas r = rebuild_canvas(views_of(frames), 3, ScrollDirection::kVertical);
    EXPECT_EQ(r.merged_position, 0);
    EXPECT_EQ(r.canvas_extent, 400u);
    EXPECT_TRUE(r.recent_disps.empty());
    EXPECT_EQ(r.canvas, frames[0]);
  }
  std::vector<RgbaImage> frames;
  for (std::uint32_t i = 0; i < 9; ++i) frames.push_back(rows_of(page, i * 150, 400));
  const RebuiltCanvas r = rebuild_canvas(views_of(frames), 9, ScrollDirection::kVertical);
  EXPECT_NEAR(r.merged_position, 1200, 1);
  EXPECT_EQ(r.recent_disps.size(), 6u) << "eight pairs keep the last six";
  EXPECT_EQ(r.canvas_extent, 1600u);
  EXPECT_LT(testing::differing_share(r.canvas, rows_of(page, 0, 1600)), 0.01);
}

TEST(ScrollCanvas, ExtendingAddsOnlyTheRowsBeyondTheCanvas) {
  const RgbaImage page = make_page(320, 3000);
  RgbaImage canvas = rows_of(page, 0, 400);
  const RgbaImage a = rows_of(page, 0, 400);
  const RgbaImage b = rows_of(page, 250, 400);
  const AlignResult r = extend_canvas_with_frame(canvas, a.view(), b.view(), 0, ScrollDirection::kVertical, 400, std::nullopt);
  ASSERT_TRUE(r.verified());
  EXPECT_EQ(canvas.height, 650u);
  EXPECT_LT(testing::differing_share(canvas, rows_of(page, 0, 650)), 0.01);

  // An unrelated frame leaves the canvas alone.
  const RgbaImage other = rows_of(make_page(320, 3000, 3), 0, 400);
  const RgbaImage before = canvas;
  EXPECT_FALSE(extend_canvas_with_frame(canvas, b.view(), other.view(), 250, ScrollDirection::kVertical, 650, std::nullopt)
                   .verified());
  EXPECT_EQ(canvas, before);
}

}  // namespace
}  // namespace tavrel_lib::capture::scroll

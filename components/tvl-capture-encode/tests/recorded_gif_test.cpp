#include "tvl_capture_encode/recorded_gif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "frames.h"
#include "gif_files.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace gif = tvl_capture_encode::gif_codec;
using capture_test::Bytes;

TEST(RawFrames, FileNamesPadToSixDigitsAndCutNothing) {
  const std::vector<std::pair<std::uint32_t, std::string>> names = {
      {0, "frame_000000.raw"},         {42, "frame_000042.raw"},         {123456, "frame_123456.raw"},
      {999999, "frame_999999.raw"},    {1000000, "frame_1000000.raw"},   {1234567, "frame_1234567.raw"},
      {4294967295, "frame_4294967295.raw"}};
  for (const auto& [index, name] : names) EXPECT_EQ(gif::raw_frame_file_name(index), name);
}

TEST(RawFrames, AlphaIsDroppedNeverBlended) {
  EXPECT_EQ(gif::rgba_bytes_to_rgb(Bytes{10, 20, 30, 255, 40, 50, 60, 0}, 8), (Bytes{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(gif::rgba_bytes_to_rgb(Bytes(7), 8).error(), "Frame size mismatch: 7 != 8");
}

TEST(RawFrames, ReadErrorsNameTheFrame) {
  tvl_testing::TempDir dir;
  capture_test::write_bytes(dir / gif::raw_frame_file_name(7), Bytes(15));
  capture_test::write_bytes(dir / gif::raw_frame_file_name(8), Bytes(17));
  capture_test::write_bytes(dir / gif::raw_frame_file_name(9), Bytes(16, 3));
  capture_test::write_bytes(dir / gif::raw_frame_file_name(10), Bytes{});
  std::filesystem::create_directory(dir / gif::raw_frame_file_name(11));
  struct Case {
    std::uint32_t index;
    std::uint64_t expected;
    std::string error;  // empty: it reads
  };
  const std::vector<Case> cases = {
      {7, 16, "Frame 7: Frame size mismatch: 15 != 16"},
      {8, 16, "Frame 8: Frame size mismatch: 17 != 16"},
      {9, 16, ""},
      {6, 16, "Read frame 6: No such file or directory"},
      {10, 0, ""},  // a 0-sized recording reads an empty file as empty
      {9, 0, "Frame 9: Frame size mismatch: 16 != 0"},
      {11, 16, "Read frame 11: Is a directory"},
  };
  for (const auto& c : cases) {
    auto rgb = gif::read_raw_frame_rgb(dir.path(), c.expected, c.index);
    if (c.error.empty()) {
      ASSERT_TRUE(rgb.has_value()) << c.index << ": " << rgb.error();
      EXPECT_EQ(rgb->size(), c.expected / 4 * 3);
    } else {
      ASSERT_FALSE(rgb.has_value()) << c.index;
      EXPECT_EQ(rgb.error(), c.error);
    }
  }
}

class RecordedGifTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kW = 6;
  static constexpr std::uint32_t kH = 4;

  // Frame i in the folder, one colour.
  void frame(std::uint32_t index, std::array<std::uint8_t, 3> colour) {
    Bytes rgba;
    for (std::uint32_t i = 0; i < kW * kH; ++i) rgba.insert(rgba.end(), {colour[0], colour[1], colour[2], 255});
    capture_test::write_bytes(frames_ / gif::raw_frame_file_name(index), rgba);
  }

  std::expected<gif::RecordingGifStats, std::string> encode(std::uint32_t count, std::uint32_t fps,
                                                            const gif::EncodeProgress& progress = {}) {
    return gif::encode_raw_frames_to_gif(output_, frames_, count, kW, kH, fps, 255, progress);
  }

  tvl_testing::TempDir dir_;
  std::filesystem::path frames_ = dir_ / ".gif_frames_1700000000000";
  std::filesystem::path output_ = dir_ / "recording.gif";

  void SetUp() override { std::filesystem::create_directory(frames_); }
};

TEST_F(RecordedGifTest, EqualFramesMergeAndDelaysComeFromTheRate) {
  // Three equal frames and one different: two GIF frames, two merged.
  for (std::uint32_t i = 0; i < 3; ++i) frame(i, {10, 200, 30});
  frame(3, {250, 20, 20});
  auto stats = encode(4, 30);
  ASSERT_TRUE(stats.has_value()) << stats.error();
  EXPECT_EQ(*stats, (gif::RecordingGifStats{kW, kH, 2, 2, false}));
  auto file = capture_test::inspect_gif(output_);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->images.size(), 2u);
  EXPECT_EQ(file->images[0].delay_cs, 3 + 3 + 4);  // frames 0, 1 and 2 at 30 a second
  EXPECT_EQ(file->images[1].delay_cs, 3);
  EXPECT_EQ(file->loop_count, 0);

  // Ten equal frames at 10 a second: one frame of a second.
  for (std::uint32_t i = 0; i < 10; ++i) frame(i, {1, 2, 3});
  stats = encode(10, 10);
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->frames_written, 1u);
  EXPECT_EQ(stats->frames_merged, 9u);
  EXPECT_EQ(capture_test::inspect_gif(output_)->images.at(0).delay_cs, 100);
}

TEST_F(RecordedGifTest, ProgressIsToldBeforeEachFrameCountedFromOne) {
  for (std::uint32_t i = 0; i < 5; ++i) frame(i, {static_cast<std::uint8_t>(i * 40), 0, 0});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> told;
  auto stats = encode(5, 10, {.on_progress = [&](std::uint32_t c, std::uint32_t t) { told.emplace_back(c, t); },
                              .total_frames = 5});
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(told, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
}

TEST_F(RecordedGifTest, ACancelLeavesNoFileAndZeroCounts) {
  for (std::uint32_t i = 0; i < 4; ++i) frame(i, {static_cast<std::uint8_t>(i * 50), 9, 9});
  {
    // Raised before frame 0.
    tvl_testing::LogCapture log;
    auto stats = encode(4, 10, {.cancelled = [] { return true; }, .total_frames = 4});
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(*stats, (gif::RecordingGifStats{kW, kH, 0, 0, true}));
    EXPECT_FALSE(std::filesystem::exists(output_));
    EXPECT_TRUE(log.contains("[Capture] encoding cancelled at frame 0/4"));
  }
  // Raised half-way, over an earlier recording at the same path.
  capture_test::write_bytes(output_, Bytes{1, 2, 3});
  int asked = 0;
  auto stats = encode(4, 10, {.cancelled = [&] { return ++asked > 2; }, .total_frames = 4});
  ASSERT_TRUE(stats.has_value());
  EXPECT_TRUE(stats->cancelled);
  EXPECT_EQ(stats->frames_written, 0u);
  EXPECT_EQ(tvl_testing::read_file(output_), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);  // the frames and the old file
}

TEST_F(RecordedGifTest, ThePaletteSkipsUnreadableSamplesButEncodingDoesNot) {
  // 17 frames: the palette reads 0, 2, …, 16.
  EXPECT_EQ(encode(0, 10).error(), "No frames to encode");
  EXPECT_FALSE(std::filesystem::exists(output_));
  for (std::uint32_t i = 1; i < 17; i += 2) frame(i, {5, 5, 5});
  EXPECT_EQ(encode(17, 10).error(), "No readable frames to build a palette from");
  EXPECT_FALSE(std::filesystem::exists(output_));

  for (std::uint32_t i = 0; i < 17; ++i) frame(i, {static_cast<std::uint8_t>(i * 15), 100, 100});
  std::filesystem::remove(frames_ / gif::raw_frame_file_name(8));
  EXPECT_EQ(encode(17, 10).error(), "Read frame 8: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(output_));

  // The palette holds the sampled frames' colours and those the frames
  // between them changed to (here every pixel, in each).
  frame(8, {8 * 15, 100, 100});
  ASSERT_TRUE(encode(17, 10).has_value());
  auto file = capture_test::inspect_gif(output_);
  ASSERT_TRUE(file.has_value());
  std::set<int> reds;
  for (std::size_t i = 0; i + 2 < file->global_colors.size(); i += 3) {
    if (file->global_colors[i + 1] == 100) reds.insert(file->global_colors[i]);
  }
  std::set<int> every;
  for (int i = 0; i < 17; ++i) every.insert(i * 15);
  EXPECT_EQ(reds, every);
}

// A click's ring lasts a few frames: made between the frames the palette
// samples, it kept no colour of its own, became the page's white and was
// merged away with its frames. Whether it is first, between the samples
// or last, and however long the recording, it is in the GIF.
TEST_F(RecordedGifTest, WhatShowsForAFrameBetweenTheSampledOnesKeepsItsColour) {
  struct Case {
    std::uint32_t count;
    std::uint32_t marked;
  };
  for (const Case c : {Case{17, 5}, Case{17, 0}, Case{17, 16}, Case{400, 201}}) {
    for (std::uint32_t i = 0; i < c.count; ++i) {
      Bytes rgba;
      for (std::uint32_t p = 0; p < kW * kH; ++p) rgba.insert(rgba.end(), {250, 250, 250, 255});
      if (i == c.marked) {
        // Two pixels of the ring's blue on the white page.
        for (const std::size_t p : {7u, 8u}) {
          rgba[p * 4] = 30;
          rgba[p * 4 + 1] = 144;
          rgba[p * 4 + 2] = 255;
        }
      }
      capture_test::write_bytes(frames_ / gif::raw_frame_file_name(i), rgba);
    }
    auto stats = encode(c.count, 10);
    ASSERT_TRUE(stats.has_value()) << stats.error();
    EXPECT_EQ(stats->frames_written, c.marked == 0 || c.marked + 1 == c.count ? 2u : 3u) << c.count << "/" << c.marked;
    const auto decoded = gif::decode_gif_to_frames(output_);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    bool blue = false;
    for (const auto& f : decoded->frames) blue = blue || (f.rgb[7 * 3] == 30 && f.rgb[7 * 3 + 1] == 144 && f.rgb[7 * 3 + 2] == 255);
    EXPECT_TRUE(blue) << "no frame shows the ring, frame " << c.marked << " of " << c.count;
    std::filesystem::remove_all(frames_);
    std::filesystem::create_directory(frames_);
  }
}

TEST_F(RecordedGifTest, AFrameOfTheWrongSizeEndsTheEncodingWithoutAFile) {
  frame(0, {1, 1, 1});
  capture_test::write_bytes(frames_ / gif::raw_frame_file_name(1), Bytes(kW * kH * 4 - 1));
  EXPECT_EQ(encode(2, 10).error(), "Frame 1: Frame size mismatch: 95 != 96");
  EXPECT_FALSE(std::filesystem::exists(output_));
  // A folder that cannot take the file.
  EXPECT_EQ(gif::encode_raw_frames_to_gif(dir_ / "no" / "such.gif", frames_, 1, kW, kH, 10, 255, {}).error(),
            "Failed to create file: No such file or directory");
}

}  // namespace

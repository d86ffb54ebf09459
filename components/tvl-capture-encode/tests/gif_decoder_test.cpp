#include "tvl_capture_encode/gif_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "frames.h"
#include "gif_decode.h"
#include "gif_files.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace gif = tvl_capture_encode::gif_codec;
using capture_test::HandImage;
using tvl_capture_encode::RgbFrame;
using capture_test::Bytes;

// Colours 0 black, 1 red, 2 green, 3 blue.
const Bytes kColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

HandImage filled(int left, int top, int width, int height, std::uint8_t index, int disposal, int delay = 10) {
  HandImage image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.indices.assign(std::size_t(width) * height, index);
  image.disposal = disposal;
  image.delay_cs = delay;
  return image;
}

// The colour index (by the table above) of a decoded pixel.
int colour_at(const RgbFrame& frame, int width, int x, int y) {
  const std::uint8_t* p = &frame.rgb[std::size_t(y * width + x) * 3];
  for (int i = 0; i < 4; ++i) {
    if (p[0] == kColours[3 * i] && p[1] == kColours[3 * i + 1] && p[2] == kColours[3 * i + 2]) return i;
  }
  return -1;
}

class GifDecoderTest : public testing::Test {
 protected:
  std::filesystem::path hand(const std::vector<HandImage>& images, int width = 20, int height = 20) {
    const auto path = dir_ / ("hand" + std::to_string(count_++) + ".gif");
    EXPECT_TRUE(capture_test::write_hand_gif(path, width, height, kColours, images));
    return path;
  }
  gif::DecodedGif decoded(const std::filesystem::path& path) {
    auto d = gif::decode_gif_to_frames(path);
    EXPECT_TRUE(d.has_value()) << d.error();
    return d.value_or(gif::DecodedGif{});
  }

  tvl_testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(GifDecoderTest, APartialFrameKeepsTheRestOfTheCanvas) {
  const auto d = decoded(hand({filled(0, 0, 20, 20, 1, 1), filled(5, 5, 10, 10, 2, 1)}));
  EXPECT_EQ(d.width, 20);
  ASSERT_EQ(d.frames.size(), 2u);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 5 && x < 15 && y >= 5 && y < 15;
      ASSERT_EQ(colour_at(d.frames[1], 20, x, y), inside ? 2 : 1) << x << "," << y;
    }
  }
}

TEST_F(GifDecoderTest, RestoreToBackgroundClearsTheWholeCanvasToBlack) {
  // The red canvas, then a small green frame to be disposed of, then blue.
  const auto d = decoded(hand({filled(0, 0, 20, 20, 1, 1), filled(0, 0, 4, 4, 2, 2), filled(10, 10, 3, 3, 3, 1)}));
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(colour_at(d.frames[1], 20, 1, 1), 2);
  EXPECT_EQ(colour_at(d.frames[1], 20, 15, 1), 1);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool blue = x >= 10 && x < 13 && y >= 10 && y < 13;
      ASSERT_EQ(colour_at(d.frames[2], 20, x, y), blue ? 3 : 0) << x << "," << y;
    }
  }
}

TEST_F(GifDecoderTest, RestoreToPreviousUndoesOnlyThatFrame) {
  const auto d = decoded(hand({filled(0, 0, 20, 20, 1, 1), filled(2, 2, 4, 4, 2, 3), filled(12, 12, 4, 4, 3, 1)}));
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(colour_at(d.frames[1], 20, 3, 3), 2);   // visible in its own frame
  EXPECT_EQ(colour_at(d.frames[2], 20, 3, 3), 1);   // gone in the next
  EXPECT_EQ(colour_at(d.frames[2], 20, 13, 13), 3);
}

TEST_F(GifDecoderTest, TransparencyShowsWhatIsUnderAndStartsBlack) {
  HandImage first = filled(0, 0, 20, 20, 1, 1);
  first.transparent = 1;  // all of it transparent: the canvas stays black
  HandImage second = filled(0, 0, 20, 20, 2, 1);
  for (int x = 0; x < 20; ++x) second.indices[x] = 3;
  second.transparent = 2;  // only the top row shows
  const auto d = decoded(hand({first, second}));
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(colour_at(d.frames[0], 20, 7, 7), 0);
  EXPECT_EQ(colour_at(d.frames[1], 20, 7, 0), 3);
  EXPECT_EQ(colour_at(d.frames[1], 20, 7, 7), 0);
}

TEST_F(GifDecoderTest, FramesPastTheScreenAreClippedAndInterlacingAndLocalTablesAreRead) {
  HandImage local = filled(16, 16, 8, 8, 1, 1);  // partly off the 20 × 20 screen
  local.local_colors = {0, 0, 0, 0, 0, 255};      // its index 1 is blue
  HandImage interlaced;
  interlaced.width = 20;
  interlaced.height = 11;
  interlaced.interlaced = true;
  interlaced.disposal = 1;
  for (int y = 0; y < 11; ++y) interlaced.indices.insert(interlaced.indices.end(), 20, static_cast<std::uint8_t>(y % 4));
  const auto d = decoded(hand({filled(0, 0, 20, 20, 1, 1), local, interlaced}));
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(colour_at(d.frames[1], 20, 17, 17), 3);
  EXPECT_EQ(colour_at(d.frames[1], 20, 15, 15), 1);
  for (int y = 0; y < 11; ++y) EXPECT_EQ(colour_at(d.frames[2], 20, 3, y), y % 4) << "row " << y;
}

TEST_F(GifDecoderTest, DelaysAreKeptExactlyAndAddUpToTheDuration) {
  const auto path = hand({filled(0, 0, 20, 20, 1, 1, 0), filled(0, 0, 2, 2, 2, 1, 7), filled(0, 0, 2, 2, 3, 1, 100)});
  const auto d = decoded(path);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_EQ(d.frames[0].delay_cs, 0);
  EXPECT_EQ(d.frames[1].delay_cs, 7);
  EXPECT_EQ(d.frames[2].delay_cs, 100);
  auto seconds = gif::gif_total_duration_sec(path);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_NEAR(*seconds, 1.07f, 1e-6);

  HandImage bare = filled(0, 0, 2, 2, 1, 1);
  bare.control_block = false;
  EXPECT_EQ(decoded(hand({bare})).frames.at(0).delay_cs, 0);
}

TEST_F(GifDecoderTest, AnEmptyScreenStillYieldsItsFrames) {
  const auto d = decoded(hand({filled(0, 0, 2, 2, 1, 1, 4), filled(0, 0, 2, 2, 2, 1, 9)}, 0, 0));
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_TRUE(d.frames[0].rgb.empty());
  EXPECT_EQ(d.frames[1].delay_cs, 9);
}

TEST_F(GifDecoderTest, FilesThatAreNotWholeGifsFail) {
  const auto no_image = hand({});
  EXPECT_EQ(gif::decode_gif_to_frames(no_image).error(), "GIF has no frames");
  EXPECT_EQ(gif::gif_total_duration_sec(no_image), 0.0f);

  const auto text = dir_ / "notes.gif";
  std::ofstream(text) << "these are not the pixels you are looking for\n";
  const auto missing = dir_ / "missing.gif";
  const auto good = hand({filled(0, 0, 20, 20, 1, 1), filled(0, 0, 20, 20, 2, 1)});
  std::string bytes((std::istreambuf_iterator<char>(std::ifstream(good, std::ios::binary).rdbuf())), {});
  const auto cut = dir_ / "cut.gif";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 12);

  for (const auto& [path, prefix] : std::vector<std::pair<std::filesystem::path, std::string>>{
           {text, "Decode: "}, {missing, "Open: No such file or directory"}, {cut, "Read frame: "}, {dir_.path(), "Open: "}}) {
    auto frames = gif::decode_gif_to_frames(path);
    ASSERT_FALSE(frames.has_value()) << path;
    EXPECT_EQ(frames.error().rfind(prefix, 0), 0u) << frames.error();
    auto seconds = gif::gif_total_duration_sec(path);
    ASSERT_FALSE(seconds.has_value()) << path;
    EXPECT_EQ(seconds.error().rfind(prefix, 0), 0u) << seconds.error();
  }
}

// A small file can declare a screen of 65535 × 65535 (two canvases of some
// 17 GB) and thousands of frames; it is refused at the header, before any
// of it is allocated or the frames are read.
TEST_F(GifDecoderTest, ACraftedHugeScreenIsRefusedAtOnce) {
  Bytes crafted = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  for (int i = 0; i < 10000; ++i) {
    crafted.insert(crafted.end(), {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x02, 0x44, 0x01, 0x00});
  }
  crafted.push_back(0x3b);
  const auto path = dir_ / "crafted.gif";
  capture_test::write_bytes(path, crafted);
  const auto started = std::chrono::steady_clock::now();
  auto frames = gif::decode_gif_to_frames(path);
  ASSERT_FALSE(frames.has_value());
  EXPECT_EQ(frames.error(),
            "Decode: a logical screen of 65535x65535 needs more memory than the 2147483648 bytes allowed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(GifDecoderTest, FramesPastTheBudgetAndImagesPastTheLimitAreRefused) {
  // 100 × 100: canvases of 80,000 bytes and 30,000 a frame; a budget of
  // 200,000 holds four frames.
  const auto path = hand({filled(0, 0, 2, 2, 1, 1), filled(0, 0, 2, 2, 2, 1), filled(0, 0, 2, 2, 3, 1),
                          filled(0, 0, 2, 2, 1, 1), filled(0, 0, 2, 2, 2, 1)},
                         100, 100);
  EXPECT_EQ(tvl_capture_encode::detail::decode_gif_within(path, 200000).error(),
            "Read frame: 5 frames of 100x100 need more memory than the 200000 bytes allowed");
  EXPECT_EQ(tvl_capture_encode::detail::decode_gif_within(path, 230000)->frames.size(), 5u);
  EXPECT_EQ(tvl_capture_encode::detail::decode_gif_within(path, 50000).error(),
            "Decode: a logical screen of 100x100 needs more memory than the 50000 bytes allowed");

  // An image of 4000 × 4000 would decode to 64,000,000 bytes.
  Bytes big = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
               0x2c, 0, 0, 0, 0, 0xa0, 0x0f, 0xa0, 0x0f, 0, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  const auto big_path = dir_ / "big.gif";
  capture_test::write_bytes(big_path, big);
  EXPECT_EQ(gif::decode_gif_to_frames(big_path).error(),
            "Read frame: an image of 4000x4000 is past the limit of 50000000 bytes");
}

TEST(FramesInOrder, CopiesInTheGivenOrder) {
  const std::vector<RgbFrame> frames = {{{1}, 10}, {{2}, 20}, {{3}, 30}};
  const std::vector<std::uint32_t> order = {2, 0, 1};
  EXPECT_EQ(gif::frames_in_order(frames, order), (std::vector<RgbFrame>{{{3}, 30}, {{1}, 10}, {{2}, 20}}));
}

}  // namespace

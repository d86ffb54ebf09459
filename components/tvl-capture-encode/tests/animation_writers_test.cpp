#include <webp/demux.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "frames.h"
#include "tvl_capture_encode/apng_writer.h"
#include "tvl_capture_encode/webp_writer.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace apng = tvl_capture_encode::apng;
namespace webp = tvl_capture_encode::webp;
using tvl_capture_encode::RgbFrame;
using capture_test::Bytes;
using capture_test::Frames;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a PNG file, each checked against its CRC.
std::vector<Chunk> chunks_of(const std::filesystem::path& path) {
  const std::string text = tvl_testing::read_file(path);
  const Bytes bytes(text.begin(), text.end());
  EXPECT_GE(bytes.size(), 8u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = be32(&bytes[at]);
    Chunk c{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
            Bytes(bytes.begin() + at + 8, bytes.begin() + at + 8 + length)};
    const uLong crc = crc32(0, &bytes[at + 4], 4 + length);
    EXPECT_EQ(be32(&bytes[at + 8 + length]), crc) << c.type;
    chunks.push_back(std::move(c));
    at += 12 + length;
  }
  EXPECT_EQ(at, bytes.size());
  return chunks;
}

// One frame's pixels back from its deflated, filtered rows.
Bytes unfiltered(const Bytes& deflated, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t{width} * 3;
  Bytes raw(height * (row + 1));
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, deflated.data(), deflated.size()), Z_OK);
  EXPECT_EQ(size, raw.size());
  Bytes out(height * row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t type = raw[y * (row + 1)];
    const std::uint8_t* in = &raw[y * (row + 1) + 1];
    std::uint8_t* o = &out[y * row];
    const std::uint8_t* up = y > 0 ? &out[(y - 1) * row] : nullptr;
    for (std::size_t i = 0; i < row; ++i) {
      const int a = i >= 3 ? o[i - 3] : 0;
      const int b = up ? up[i] : 0;
      const int c = (i >= 3 && up) ? up[i - 3] : 0;
      int pred = 0;
      if (type == 1) pred = a;
      if (type == 2) pred = b;
      if (type == 3) pred = (a + b) / 2;
      if (type == 4) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      o[i] = static_cast<std::uint8_t>(in[i] + pred);
    }
  }
  return out;
}

Frames page_frames(std::uint32_t width, std::uint32_t height, std::initializer_list<std::uint16_t> delays) {
  const auto page = capture_test::document_page(width, height + 40, 3);
  Frames frames;
  double offset = 0;
  for (const std::uint16_t d : delays) {
    frames.push_back({capture_test::rgb_of(capture_test::view_of(page, offset, height)), d});
    offset += 7;
  }
  return frames;
}

TEST(ApngWriter, ChunksComeInOrderWithTheirFrameControlsAndThePixelsReadBack) {
  tvl_testing::TempDir dir;
  const auto path = dir / "out.png";
  const Frames frames = page_frames(70, 30, {0, 1, 65535});
  ASSERT_TRUE(apng::write_apng(path, 70, 30, frames).has_value());
  const auto chunks = chunks_of(path);
  std::vector<std::string> types;
  for (const auto& c : chunks) {
    if (types.empty() || types.back() != c.type) types.push_back(c.type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"}));
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 70, 0, 0, 0, 30, 8, 2, 0, 0, 0}));
  EXPECT_EQ(chunks[1].data, (Bytes{0, 0, 0, 3, 0, 0, 0, 0}));

  std::uint32_t sequence = 0;
  std::vector<std::pair<int, int>> delays;
  std::vector<Bytes> deflated;
  for (const auto& c : chunks) {
    if (c.type == "fcTL") {
      EXPECT_EQ(be32(&c.data[0]), sequence++);
      EXPECT_EQ(Bytes(c.data.begin() + 4, c.data.begin() + 20), (Bytes{0, 0, 0, 70, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0}));
      delays.emplace_back(c.data[20] << 8 | c.data[21], c.data[22] << 8 | c.data[23]);
      EXPECT_EQ(c.data[24], 0);  // dispose: none
      EXPECT_EQ(c.data[25], 0);  // blend: source
      deflated.emplace_back();
    } else if (c.type == "IDAT") {
      deflated.back().insert(deflated.back().end(), c.data.begin(), c.data.end());
    } else if (c.type == "fdAT") {
      EXPECT_EQ(be32(&c.data[0]), sequence++);
      deflated.back().insert(deflated.back().end(), c.data.begin() + 4, c.data.end());
    }
  }
  EXPECT_EQ(delays, (std::vector<std::pair<int, int>>{{1, 100}, {1, 100}, {65535, 100}}));
  ASSERT_EQ(deflated.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(unfiltered(deflated[i], 70, 30), frames[i].rgb) << "frame " << i;
}

TEST(ApngWriter, FailuresLeaveNothingAndKeepAnEarlierFile) {
  tvl_testing::TempDir dir;
  const auto path = dir / "kept.png";
  capture_test::write_bytes(path, Bytes{7, 7});
  Frames frames = page_frames(3, 2, {5, 5});
  frames[1].rgb.resize(17);
  EXPECT_EQ(apng::write_apng(path, 3, 2, {}).error(), "No frames to encode");
  EXPECT_EQ(apng::write_apng(path, 3, 2, frames).error(), "Frame size mismatch");
  EXPECT_EQ(tvl_testing::read_file(path), std::string("\x07\x07", 2));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  frames[1].rgb.resize(18);
  EXPECT_EQ(apng::write_apng(dir.path(), 3, 2, frames).error(), "Create: Is a directory");
  EXPECT_EQ(apng::write_apng(dir / "no" / "x.png", 3, 2, frames).error(), "Create: No such file or directory");
}

TEST(WebpWriter, QualityLevels) {
  const std::vector<std::pair<std::uint32_t, float>> table = {{0, 100}, {1, 100}, {2, 97}, {5, 87}, {10, 69}, {15, 52},
                                                              {20, 35}, {25, 18}, {29, 4},  {30, 0},  {45, 0}};
  for (const auto& [level, quality] : table) EXPECT_EQ(webp::quality_for_level(level), quality) << level;
}

TEST(WebpWriter, FramesLastTheirOwnDelaysAndTheAnimationLoops) {
  tvl_testing::TempDir dir;
  const auto path = dir / "out.webp";
  ASSERT_TRUE(webp::write_rgb_animated_webp(path, 70, 30, page_frames(70, 30, {10, 20, 5}), 10).has_value());
  const std::string text = tvl_testing::read_file(path);
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  EXPECT_EQ(text.substr(8, 4), "WEBP");

  WebPData data{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  WebPAnimDecoderOptions options;
  ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  ASSERT_NE(decoder, nullptr);
  WebPAnimInfo info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
  EXPECT_EQ(info.loop_count, 0u);
  EXPECT_EQ(info.frame_count, 3u);
  EXPECT_EQ(info.canvas_width, 70u);
  std::vector<int> ends;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &pixels, &timestamp));
    ends.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  EXPECT_EQ(ends, (std::vector<int>{100, 300, 350}));  // added at 0, 100 and 300; the end at 350
}

TEST(WebpWriter, EveryFrameIsCheckedBeforeAnythingIsWritten) {
  tvl_testing::TempDir dir;
  const auto path = dir / "kept.webp";
  capture_test::write_bytes(path, Bytes{9});
  Frames frames = page_frames(8, 8, {5, 5, 5, 5});
  frames.back().rgb.pop_back();
  EXPECT_EQ(webp::write_rgb_animated_webp(path, 8, 8, {}, 10).error(), "No frames to encode");
  EXPECT_EQ(webp::write_rgb_animated_webp(path, 8, 8, frames, 10).error(), "Frame size mismatch");
  EXPECT_EQ(webp::write_rgb_animated_webp(path, 0, 8, Frames{RgbFrame{{}, 5}}, 10).error(),
            "WebP anim encoder alloc failed");
  EXPECT_EQ(tvl_testing::read_file(path), "\x09");
  frames.back().rgb.push_back(0);
  EXPECT_EQ(webp::write_rgb_animated_webp(dir / "no" / "x.webp", 8, 8, frames, 10).error(),
            "Create: No such file or directory");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace

// Writers on a file system with no room left half-way through a file: the
// error says so in the system's words, and what is left is what was there
// before: no partial file, no temporary one, an earlier file untouched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "frames.h"
#include "tvl_capture_encode/apng_writer.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/raw_frames.h"
#include "tvl_capture_encode/recorded_gif.h"
#include "tvl_capture_encode/webp_writer.h"
#include "tvl_testing/files.h"
#include "tvl_testing/small_file_system.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace gif = tvl_capture_encode::gif_codec;
using testing::HasSubstr;
using testing::StartsWith;
using tvl_capture_encode::RgbFrame;

constexpr std::uint32_t kFrameW = 160;
constexpr std::uint32_t kFrameH = 120;
// What the full disk still takes: a part of any writer's file only.
constexpr std::size_t kRoom = 64 * 1024;

// Pictures that compress badly: every frame over 20 KB in any of the
// formats.
std::vector<RgbFrame> noisy_frames(std::size_t count) {
  std::vector<RgbFrame> frames;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    RgbFrame f;
    f.rgb.resize(std::size_t{kFrameW} * kFrameH * 3);
    for (auto& b : f.rgb) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    f.delay_cs = 10;
    frames.push_back(std::move(f));
  }
  return frames;
}

struct Writer {
  std::string name;
  std::string file_name;
  std::string error_start;
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> write;
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class WriteFailureTest : public testing::TestWithParam<Writer> {
 protected:
  void SetUp() override {
    auto mounted = tvl_testing::SmallFileSystem::mount(std::size_t{2} << 20);
    if (!mounted) GTEST_SKIP() << "no small file system to fill here: " << mounted.error();
    fs_ = std::move(*mounted);
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(fs_->path()), {}));
  }
  std::unique_ptr<tvl_testing::SmallFileSystem> fs_;
};

TEST_P(WriteFailureTest, AFullDiskLeavesNothingHalfWritten) {
  const auto path = fs_->path() / GetParam().file_name;
  // A file from before, which a failed write must not damage.
  tvl_testing::TempDir elsewhere;
  ASSERT_TRUE(GetParam().write(elsewhere / "whole").has_value());
  const std::string whole = tvl_testing::read_file(elsewhere / "whole");
  ASSERT_GT(whole.size(), 2 * kRoom);
  capture_test::write_bytes(path, {1, 2, 3});
  const std::size_t before = entries();

  fs_->fill(kRoom);
  auto written = GetParam().write(path);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), StartsWith(GetParam().error_start));
  EXPECT_THAT(written.error(), HasSubstr("No space left on device"));
  EXPECT_EQ(tvl_testing::read_file(path), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(entries(), before + 1);  // and the filler

  // With room again the same write succeeds in full.
  fs_->empty();
  ASSERT_TRUE(GetParam().write(path).has_value());
  EXPECT_EQ(tvl_testing::read_file(path), whole);
  EXPECT_EQ(entries(), before);
}

const std::vector<RgbFrame>& frames() {
  static const auto f = noisy_frames(6);
  return f;
}

// The recording's frame files, on the roomy disk.
const std::filesystem::path& frames_dir() {
  static const tvl_testing::TempDir dir;
  static const bool written = [] {
    for (std::uint32_t i = 0; i < frames().size(); ++i) {
      std::vector<std::uint8_t> rgba;
      for (std::size_t p = 0; p < frames()[i].rgb.size(); p += 3) {
        rgba.insert(rgba.end(), {frames()[i].rgb[p], frames()[i].rgb[p + 1], frames()[i].rgb[p + 2], 255});
      }
      capture_test::write_bytes(dir / gif::raw_frame_file_name(i), rgba);
    }
    return true;
  }();
  (void)written;
  return dir.path();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WriteFailureTest,
    testing::Values(
        Writer{"gif", "out.gif", "Failed to write frame: ",
               [](const std::filesystem::path& p) { return gif::write_rgb_gif(p, kFrameW, kFrameH, frames(), 255); }},
        Writer{"recorded_gif", "rec.gif", "Failed to write frame: ",
               [](const std::filesystem::path& p) -> std::expected<void, std::string> {
                 auto stats = gif::encode_raw_frames_to_gif(p, frames_dir(), 6, kFrameW, kFrameH, 10, 255, {});
                 if (!stats) return std::unexpected(stats.error());
                 return {};
               }},
        Writer{"apng", "out.png", "APNG ", [](const std::filesystem::path& p) { return tvl_capture_encode::apng::write_apng(p, kFrameW, kFrameH, frames()); }},
        Writer{"webp", "out.webp", "Write: ",
               [](const std::filesystem::path& p) {
                 return tvl_capture_encode::webp::write_rgb_animated_webp(p, kFrameW, kFrameH, frames(), 0);
               }}),
    [](const testing::TestParamInfo<Writer>& writer) { return writer.param.name; });

}  // namespace

// The files read back by the programs people open them with: ffprobe (the
// ffmpeg family, which most players and converters share), gifsicle for
// the GIF's own blocks, and webpinfo and webpmux for the WebP. The other
// way round, our decoder reads a GIF that ffmpeg wrote as ffprobe does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "frames.h"
#include "tvl_capture_encode/apng_writer.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_capture_encode/webp_writer.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

namespace gif = tvl_capture_encode::gif_codec;
using testing::HasSubstr;
using tvl_capture_encode::RgbFrame;

constexpr std::uint32_t kViewW = 96;
constexpr std::uint32_t kViewH = 64;
// Delays no peer rounds: ffmpeg's GIF reader replaces ones under 2.
const std::vector<std::uint16_t> kDelays = {10, 20, 5};

// Frames of a document scrolled a little further each time, each distinct
// so that none is merged into the one before.
std::vector<RgbFrame> scrolled_frames() {
  const auto page = capture_test::document_page(kViewW, kViewH + 60, 11);
  std::vector<RgbFrame> frames;
  double offset = 0;
  for (const std::uint16_t delay : kDelays) {
    frames.push_back({capture_test::rgb_of(capture_test::view_of(page, offset, kViewH)), delay});
    offset += 13;
  }
  return frames;
}

// The output of a peer that must have succeeded.
std::string run_peer(const std::vector<std::string>& argv) {
  const auto run = capture_test::run_program(argv);
  EXPECT_EQ(run.exit_code, 0) << argv[0] << " (scripts/install-deps.sh installs it) said:\n" << run.output;
  return run.output;
}

struct ProbedFrame {
  int width = 0;
  int height = 0;
  double seconds = 0;
};

// Every frame ffprobe decodes, with its size and how long it shows.
std::vector<ProbedFrame> ffprobe_frames(const std::filesystem::path& path) {
  const std::string out = run_peer({"ffprobe", "-v", "error", "-show_frames", "-show_entries",
                                    "frame=width,height,pkt_duration_time,duration_time", "-of", "json",
                                    path.string()});
  const auto json = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << out;
  std::vector<ProbedFrame> frames;
  if (json.is_discarded()) return frames;
  for (const auto& f : json.value("frames", nlohmann::json::array())) {
    // ffprobe names the duration after the packet up to 5.x and after the
    // frame from 6 on.
    const std::string time = f.contains("duration_time") ? f["duration_time"].get<std::string>()
                                                         : f.value("pkt_duration_time", std::string("nan"));
    frames.push_back({f.value("width", 0), f.value("height", 0), std::stod(time)});
  }
  return frames;
}

void expect_probed(const std::vector<ProbedFrame>& frames, const std::vector<std::uint16_t>& delays_cs) {
  ASSERT_EQ(frames.size(), delays_cs.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].width, static_cast<int>(kViewW)) << "frame " << i;
    EXPECT_EQ(frames[i].height, static_cast<int>(kViewH)) << "frame " << i;
    EXPECT_NEAR(frames[i].seconds, delays_cs[i] / 100.0, 1e-6) << "frame " << i;
  }
}

// Each capture of `pattern`'s first group in `text`.
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

class PeersTest : public testing::Test {
 protected:
  tvl_testing::TempDir dir_;
  const std::vector<RgbFrame> frames_ = scrolled_frames();
};

TEST_F(PeersTest, FfprobeReadsOurGifAndApngWithTheirFramesDelaysAndSize) {
  const auto gif_path = dir_ / "out.gif";
  ASSERT_TRUE(gif::write_rgb_gif(gif_path, kViewW, kViewH, frames_, 255).has_value());
  expect_probed(ffprobe_frames(gif_path), kDelays);

  const auto png_path = dir_ / "out.png";
  ASSERT_TRUE(tvl_capture_encode::apng::write_apng(png_path, kViewW, kViewH, frames_).has_value());
  expect_probed(ffprobe_frames(png_path), kDelays);
}

TEST_F(PeersTest, GifsicleAgreesOnTheLoopDelaysAndDisposal) {
  const auto path = dir_ / "out.gif";
  ASSERT_TRUE(gif::write_rgb_gif(path, kViewW, kViewH, frames_, 255).has_value());
  const std::string info = run_peer({"gifsicle", "--info", path.string()});
  EXPECT_THAT(info, HasSubstr("3 images"));
  EXPECT_THAT(info, HasSubstr(std::to_string(kViewW) + "x" + std::to_string(kViewH)));
  EXPECT_THAT(info, HasSubstr("loop forever"));
  EXPECT_EQ(all_matches(info, R"(delay (\d+\.\d+)s)"), (std::vector<std::string>{"0.10", "0.20", "0.05"})) << info;
  // Disposal 1: each changed rectangle is drawn over the picture kept.
  EXPECT_EQ(all_matches(info, R"(disposal (\w+))"), (std::vector<std::string>{"asis", "asis", "asis"})) << info;
}

TEST_F(PeersTest, WebpinfoAndWebpmuxShowTheFramesAtTheirTimestamps) {
  const auto path = dir_ / "out.webp";
  ASSERT_TRUE(tvl_capture_encode::webp::write_rgb_animated_webp(path, kViewW, kViewH, frames_, 10).has_value());

  const std::string info = run_peer({"webpinfo", path.string()});
  EXPECT_THAT(info, HasSubstr("No error detected."));
  EXPECT_THAT(info, HasSubstr("Canvas size " + std::to_string(kViewW) + " x " + std::to_string(kViewH)));
  EXPECT_THAT(info, HasSubstr("Loop count      : 0"));
  std::vector<int> starts;
  int end = 0;
  for (const std::string& duration : all_matches(info, R"(Duration: (\d+))")) {
    starts.push_back(end);
    end += std::stoi(duration);
  }
  EXPECT_EQ(starts, (std::vector<int>{0, 100, 300})) << info;
  EXPECT_EQ(end, 350);

  const std::string mux = run_peer({"webpmux", "-info", path.string()});
  EXPECT_THAT(mux, HasSubstr("Number of frames: 3"));
  // The frame table: number, width, height, alpha, x and y offsets, duration.
  EXPECT_EQ(all_matches(mux, R"(\n\s*\d+:\s+\d+\s+\d+\s+\w+\s+\d+\s+\d+\s+(\d+))"),
            (std::vector<std::string>{"100", "200", "50"}))
      << mux;
}

TEST_F(PeersTest, OurDecoderReadsAGifFfmpegWroteAsFfprobeDoes) {
  // A test picture at 30 frames a second: ffmpeg's delays are 3 and 4
  // hundredths in turn, and it stores only what changed.
  const auto path = dir_ / "ffmpeg.gif";
  run_peer({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=30", "-frames:v", "7",
            path.string()});
  const auto probed = ffprobe_frames(path);
  auto decoded = gif::decode_gif_to_frames(path);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, kViewW);
  EXPECT_EQ(decoded->height, kViewH);
  ASSERT_EQ(decoded->frames.size(), probed.size());
  ASSERT_EQ(probed.size(), 7u);
  // ffmpeg's own pictures of the file, each frame once, unretimed.
  const auto raw = dir_ / "ffmpeg.rgb";
  run_peer({"ffmpeg", "-v", "error", "-i", path.string(), "-fps_mode", "passthrough", "-f", "rawvideo",
            "-pix_fmt", "rgb24", raw.string()});
  const std::string pictures = tvl_testing::read_file(raw);
  const std::size_t frame_bytes = std::size_t{kViewW} * kViewH * 3;
  ASSERT_EQ(pictures.size(), probed.size() * frame_bytes);
  for (std::size_t i = 0; i < probed.size(); ++i) {
    EXPECT_NEAR(decoded->frames[i].delay_cs / 100.0, probed[i].seconds, 1e-6) << "frame " << i;
    const std::string ours(decoded->frames[i].rgb.begin(), decoded->frames[i].rgb.end());
    EXPECT_TRUE(ours == pictures.substr(i * frame_bytes, frame_bytes)) << "frame " << i << " differs";
  }
}

}  // namespace

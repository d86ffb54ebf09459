#include "tavrel_lib/capture/gif_export.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/program_output.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::gif_export {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using tvl_models::ExportFormat;

nlohmann::json probe(const fs::path& path) {
  return nlohmann::json::parse(tvl_testing::program_output(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", path.string()}));
}

// Frames of a moving bar, each distinct, `delay` centiseconds each.
std::vector<RgbFrame> bar_frames(std::uint16_t width, std::uint16_t height, std::size_t count, std::uint16_t delay) {
  std::vector<RgbFrame> frames;
  for (std::size_t i = 0; i < count; ++i) {
    RgbFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 3, 40), delay};
    for (std::uint16_t y = 0; y < height; ++y) {
      for (std::uint16_t x = static_cast<std::uint16_t>(i * 10 % width); x < std::min<int>(width, static_cast<int>(i * 10 % width) + 20); ++x) {
        const std::size_t k = (std::size_t{y} * width + x) * 3;
        frame.rgb[k] = 250;
        frame.rgb[k + 1] = 200;
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

class Export : public ::testing::Test {
 protected:
  fs::path gif(std::uint16_t width, std::uint16_t height, std::size_t count, std::uint16_t delay) {
    const auto path = dir_ / fmt_name();
    const auto frames = bar_frames(width, height, count, delay);
    EXPECT_TRUE(tvl_capture_encode::gif_codec::write_rgb_gif(path, width, height, frames, 255).has_value());
    return path;
  }
  std::string fmt_name() { return "in_" + std::to_string(++made_) + ".gif"; }
  std::expected<fs::path, std::string> export_as(const fs::path& input, tvl_models::ExportGifRequest request) {
    request.input_path = input.string();
    return export_gif_as({.input = input, .output = std::nullopt, .request = request}, dir_.path(), locator_);
  }

  tvl_testing::TempDir dir_;
  FfmpegLocator locator_;
  int made_ = 0;
};

TEST_F(Export, AnMp4HasEvenSidesH264AndTheGifsRateAndLength) {
  struct Case {
    std::uint16_t delay;
    std::optional<std::uint32_t> output_fps;
    std::string rate;
  };
  // 10 cs a frame plays at 10 fps, 7 cs at 14; frames resampled at 30 are
  // given to ffmpeg at 30, so the video lasts as long as the GIF.
  for (const auto& c : std::vector<Case>{{10, std::nullopt, "10/1"}, {7, std::nullopt, "14/1"}, {10, 50, "30/1"}}) {
    const auto input = gif(641, 481, 14, c.delay);
    const auto gif_seconds = tvl_capture_encode::gif_codec::gif_total_duration_sec(input).value();
    const auto out = export_as(input, {.format = ExportFormat::kMp4, .output_fps = c.output_fps});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_TRUE(out->filename().string().starts_with("export_"));
    EXPECT_EQ(out->extension(), ".mp4");
    const auto info = probe(*out);
    const auto& video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 480);
    EXPECT_EQ(video["r_frame_rate"], c.rate);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), gif_seconds, 0.08) << c.rate;
  }
}

TEST_F(Export, AnMp4OfUnevenDelaysLastsAsLongAsTheGif) {
  // A recording's GIF: equal frames were merged into longer ones.
  auto frames = bar_frames(320, 240, 4, 10);
  frames[1].delay_cs = 20;
  frames[2].delay_cs = 30;
  const auto input = dir_ / "merged.gif";
  ASSERT_TRUE(tvl_capture_encode::gif_codec::write_rgb_gif(input, 320, 240, frames, 255).has_value());
  const auto out = export_as(input, {.format = ExportFormat::kMp4});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_NEAR(std::stod(probe(*out)["format"]["duration"].get<std::string>()), 0.7, 0.04);
}

TEST_F(Export, TheOtherFormatsLoopAtTheirSize) {
  const auto input = gif(120, 80, 4, 10);
  const auto webp = export_as(input, {.format = ExportFormat::kWebp, .scale_percent = 50});
  ASSERT_TRUE(webp.has_value()) << webp.error();
  const auto info = tvl_testing::program_output({"webpinfo", webp->string()});
  EXPECT_THAT(info, HasSubstr("Canvas size 60 x 40"));
  EXPECT_THAT(info, HasSubstr("Loop count      : 0"));
  const auto apng = export_as(input, {.format = ExportFormat::kApng});
  ASSERT_TRUE(apng.has_value());
  EXPECT_EQ(apng->extension(), ".png");
  EXPECT_EQ(probe(*apng)["streams"][0]["codec_name"], "apng");
  const auto cut = export_as(input, {.format = ExportFormat::kGif, .start_time_sec = 0.15F, .end_time_sec = 0.25F});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(tvl_capture_encode::gif_codec::decode_gif_to_frames(*cut)->frames.size(), 2u);
  EXPECT_EQ(export_as(input, {.format = ExportFormat::kGif, .start_time_sec = 1.0F, .end_time_sec = 1.0F}).error(),
            "Invalid time range: start_time_sec must be < end_time_sec");
}

TEST_F(Export, FfmpegsFailuresComeBackAsTheirTexts) {
  tvl_testing::TempDir bin;
  tvl_testing::ScopedEnv env;
  env.set("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str());
  const auto frames = bar_frames(641, 481, 3, 10);
  const auto output = dir_ / "out.mp4";
  // 500 bytes of two-byte characters after one ASCII byte: the cut at 400
  // falls inside a character and goes back to its start.
  write_script(bin / "talker", "cat >/dev/null; printf 'x' >&2; i=0; while [ $i -lt 250 ]; do printf '\\303\\251'; "
                               "i=$((i+1)); done >&2; printf 'x' >&2; exit 3");
  const auto talked = write_mp4_with_ffmpeg(bin / "talker", output, 641, 481, frames, 10, 10);
  ASSERT_FALSE(talked.has_value());
  const std::string head = "ffmpeg exited exit status: 3: ";
  ASSERT_TRUE(talked.error().starts_with(head)) << talked.error();
  const auto shown = talked.error().substr(head.size());
  EXPECT_EQ(shown.size(), 399u);
  EXPECT_EQ(shown, [] {
    std::string s = "x";
    for (int i = 0; i < 199; ++i) s += "\xC3\xA9";
    return s;
  }());

  // One that leaves without reading: the frames cannot go in, and the
  // program goes on (no SIGPIPE).
  write_script(bin / "quitter", "exit 0");
  const auto quit = write_mp4_with_ffmpeg(bin / "quitter", output, 641, 481, frames, 10, 10);
  ASSERT_FALSE(quit.has_value());
  EXPECT_EQ(quit.error(), "Write to ffmpeg: Broken pipe");

  EXPECT_THAT(write_mp4_with_ffmpeg(bin / "absent", output, 641, 481, frames, 10, 10).error(),
              HasSubstr("Spawn ffmpeg: "));
}

TEST_F(Export, FfmpegIsFoundOnThePathOnlyWhenItRunsAndAMissIsLookedForAgain) {
  tvl_testing::TempDir bin;
  tvl_testing::ScopedEnv env;
  env.set("PATH", bin.path().c_str());
  const auto fixed = bin / "fixed/ffmpeg";
  FfmpegLocator locator({fixed});
  EXPECT_EQ(locator.find(), std::nullopt);
  // One whose -version fails is passed over for a fixed place.
  write_script(bin / "ffmpeg", "exit 1");
  EXPECT_EQ(locator.find(), std::nullopt);
  fs::create_directories(fixed.parent_path());
  write_script(fixed, "exit 0");
  EXPECT_EQ(locator.find(), fixed);
  // Once found, kept.
  fs::remove(fixed);
  EXPECT_EQ(locator.find(), fixed);

  FfmpegLocator on_path(std::vector<fs::path>{});
  write_script(bin / "ffmpeg", "[ \"$1\" = -version ] && exit 0; exit 1");
  EXPECT_EQ(on_path.find(), bin / "ffmpeg");
}

TEST(ExportSteps, SizesRatesAndQualityFollowTheirTables) {
  struct Size {
    std::uint16_t w, h;
    std::optional<std::uint32_t> percent;
    bool even;
    std::pair<std::uint16_t, std::uint16_t> want;
  };
  for (const auto& c : std::vector<Size>{{641, 481, std::nullopt, true, {640, 480}},
                                         {641, 481, std::nullopt, false, {641, 481}},
                                         {200, 100, 0, false, {2, 1}},
                                         {200, 100, 0, true, {2, 2}},
                                         {100, 50, 1000, false, {400, 200}},
                                         {60000, 30, 400, true, {16384, 120}}}) {
    EXPECT_EQ(export_size(c.w, c.h, c.percent, c.even), c.want) << c.w << "x" << c.h;
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> crf = {
      {0, 18}, {1, 18}, {3, 18}, {4, 19}, {10, 21}, {12, 21}, {13, 22}, {21, 24}, {27, 26}, {28, 27}, {29, 27},
      {30, 28}, {99, 28}};
  for (const auto& [quality, want] : crf) EXPECT_EQ(mp4_crf(quality), want) << quality;
  struct Rate {
    std::vector<std::uint16_t> delays;
    std::uint32_t want;
  };
  for (const auto& c : std::vector<Rate>{{{10, 10}, 10}, {{7, 7, 7}, 14}, {{200}, 1}, {{0, 0}, 30}, {{3}, 30}}) {
    std::vector<RgbFrame> frames;
    for (const auto d : c.delays) frames.push_back({{}, d});
    EXPECT_EQ(rate_from_delays(frames), c.want);
  }
}

TEST(ExportSteps, SlicingKeepsTheFramesThatMeetTheRangeAndResamplingTheirLook) {
  std::vector<RgbFrame> frames;
  for (std::uint8_t i = 0; i < 4; ++i) frames.push_back({{i}, 50});
  const auto kept = slice_frames_by_time(frames, 0.75F, 1.25F).value();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].rgb[0], 1);
  EXPECT_EQ(kept[1].rgb[0], 2);
  EXPECT_EQ(slice_frames_by_time(frames, -0.5F, 1.0F).error(), "Invalid time range: start_time_sec must be < end_time_sec");
  EXPECT_EQ(slice_frames_by_time(frames, 5.0F, 6.0F).error(), "No frames in the selected time range");

  const auto at_one = resample_frames(frames, 0);
  ASSERT_EQ(at_one.size(), 2u);
  EXPECT_EQ(at_one[1].rgb[0], 2);
  EXPECT_EQ(at_one[0].delay_cs, 100);
  const auto at_thirty = resample_frames(frames, 50);
  EXPECT_EQ(at_thirty.front().delay_cs, 3);
  // Two seconds seen 30 times a second (the float steps may add one).
  EXPECT_NEAR(static_cast<double>(at_thirty.size()), 60.0, 1.0);
  const std::vector<RgbFrame> still = {{{7}, 0}, {{8}, 0}};
  EXPECT_EQ(resample_frames(still, 10), (std::vector<RgbFrame>{{{7}, 10}}));
}

}  // namespace
}  // namespace tavrel_lib::capture::gif_export

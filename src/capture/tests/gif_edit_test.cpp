// The editor's edits on small GIFs our writer made, read back by our
// decoder and held to gifsicle's reading of the same files: the frames and
// delays each edit leaves, its refusals, the input left as it was, and
// names that stay apart when edits run at once.
#include "tavrel_lib/capture/gif_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <variant>

#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_image/picture.h"
#include "tvl_testing/files.h"
#include "tvl_testing/program_output.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::capture::gif {
namespace {

namespace fs = std::filesystem;
namespace codec = tvl_capture_encode::gif_codec;
using testing::HasSubstr;
using testing::StartsWith;

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kEditRed{255, 0, 0};
constexpr Colour kEditGreen{0, 255, 0};
constexpr Colour kEditBlue{0, 0, 255};
constexpr Colour kEditWhite{255, 255, 255};
constexpr Colour kEditBlack{0, 0, 0};
constexpr Colour kEditPasted{10, 200, 30};

RgbFrame solid(std::uint16_t width, std::uint16_t height, Colour c, std::uint16_t delay) {
  RgbFrame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 3), delay};
  for (std::size_t i = 0; i < frame.rgb.size(); i += 3) {
    frame.rgb[i] = c.r;
    frame.rgb[i + 1] = c.g;
    frame.rgb[i + 2] = c.b;
  }
  return frame;
}

Colour pixel(const RgbFrame& frame, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t k = (std::size_t{y} * width + x) * 3;
  return {frame.rgb[k], frame.rgb[k + 1], frame.rgb[k + 2]};
}

void put_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool near(Colour a, Colour b) {
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

// Each frame as a letter of the colour it shows and its delay: "R10".
std::string frame_text(const RgbFrame& frame, std::uint32_t width) {
  const auto c = pixel(frame, width, 0, 0);
  const std::vector<std::pair<char, Colour>> names = {
      {'R', kEditRed}, {'G', kEditGreen}, {'B', kEditBlue}, {'W', kEditWhite}, {'P', kEditPasted}, {'K', kEditBlack}};
  char name = '?';
  for (const auto& [n, colour] : names) {
    if (near(c, colour)) name = n;
  }
  return fmt::format("{}{}", name, frame.delay_cs);
}

std::vector<std::string> all_matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

class GifEdit : public ::testing::Test {
 protected:
  fs::path gif(std::uint16_t width, std::uint16_t height, const std::vector<RgbFrame>& frames) {
    const auto path = dir_ / fmt::format("in_{}.gif", ++made_);
    EXPECT_TRUE(codec::write_rgb_gif(path, width, height, frames, 255).has_value());
    return path;
  }
  // R 10 cs, G 20 cs, B 30 cs on 8 × 6.
  fs::path three() { return gif(8, 6, {solid(8, 6, kEditRed, 10), solid(8, 6, kEditGreen, 20), solid(8, 6, kEditBlue, 30)}); }

  fs::path png(std::uint32_t width, std::uint32_t height, Colour c, std::uint8_t alpha) {
    pasteboard::Image image{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, alpha});
    const auto path = dir_ / fmt::format("mark_{}.png", ++made_);
    put_file(path, tvl_image::encode_png(tvl_image::from_rgba8(image)).value());
    return path;
  }

  // The written file's frames as frame_text gives them, after checking
  // that gifsicle counts the same frames with the same delays.
  std::vector<std::string> frames_of(const fs::path& path) {
    auto decoded = codec::decode_gif_to_frames(path);
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
    if (!decoded) return {};
    std::vector<std::string> out;
    std::vector<std::string> delays;
    for (const auto& frame : decoded->frames) {
      out.push_back(frame_text(frame, decoded->width));
      delays.push_back(fmt::format("{}.{:02}", frame.delay_cs / 100, frame.delay_cs % 100));
    }
    const auto info = tvl_testing::program_output({"gifsicle", "--info", path.string()});
    EXPECT_THAT(info, HasSubstr(fmt::format("{} image", decoded->frames.size())));
    EXPECT_EQ(all_matches(info, R"(delay (\d+\.\d+)s)"), delays) << info;
    return out;
  }

  tvl_testing::TempDir dir_;
  fs::path out_ = dir_.path();
  int made_ = 0;
};

TEST_F(GifEdit, EachFrameEditLeavesItsFramesOrItsRefusal) {
  const auto input = three();
  const auto before = tvl_testing::read_file(input);
  const auto white = png(3, 2, kEditWhite, 255);
  using Edit = std::function<std::expected<fs::path, std::string>()>;
  struct Case {
    std::string name;
    Edit edit;
    std::string prefix;
    // The frames written, or the refusal.
    std::variant<std::vector<std::string>, std::string> want;
  };
  using Frames = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"delete all", [&] { return delete_gif_frames_impl(input, out_, {0, 1, 2}); }, "", std::string("Cannot delete all frames")},
      {"delete 1 and 7", [&] { return delete_gif_frames_impl(input, out_, {1, 7}); }, "edit_del_", Frames{"R10", "B30"}},
      {"delete none", [&] { return delete_gif_frames_impl(input, out_, {}); }, "edit_del_", Frames{"R10", "G20", "B30"}},
      {"reorder 2 0 1", [&] { return reorder_gif_frames_impl(input, std::vector<std::uint32_t>{2, 0, 1}, out_); },
       "edit_reorder_", Frames{"B30", "R10", "G20"}},
      {"reorder twice 0", [&] { return reorder_gif_frames_impl(input, std::vector<std::uint32_t>{0, 0, 1}, out_); }, "",
       std::string("order must be a permutation of 0..frame_count")},
      {"reorder past the end", [&] { return reorder_gif_frames_impl(input, std::vector<std::uint32_t>{0, 1, 3}, out_); }, "",
       std::string("order must be a permutation of 0..frame_count")},
      {"reorder short", [&] { return reorder_gif_frames_impl(input, std::vector<std::uint32_t>{0, 1}, out_); }, "",
       std::string("order length 2 must equal frame count 3")},
      {"reorder short and repeated", [&] { return reorder_gif_frames_impl(input, std::vector<std::uint32_t>{0, 0}, out_); },
       "", std::string("order length 2 must equal frame count 3")},
      // The writer folds a frame equal to the one before into it.
      {"duplicate the last", [&] { return duplicate_gif_frame_impl(input, out_, 2, std::nullopt); }, "edit_dup_",
       Frames{"R10", "G20", "B60"}},
      {"duplicate with a delay", [&] { return duplicate_gif_frame_impl(input, out_, 0, 7); }, "edit_dup_",
       Frames{"R17", "G20", "B30"}},
      {"duplicate past the end", [&] { return duplicate_gif_frame_impl(input, out_, 3, std::nullopt); }, "",
       std::string("frame_index 3 out of range 0..3")},
      {"insert at the end", [&] { return insert_gif_frame_impl(input, white, out_, 3, 10); }, "edit_ins_",
       Frames{"R10", "G20", "B30", "W10"}},
      {"insert first", [&] { return insert_gif_frame_impl(input, white, out_, 0, 4); }, "edit_ins_",
       Frames{"W4", "R10", "G20", "B30"}},
      {"insert past the end", [&] { return insert_gif_frame_impl(input, white, out_, 4, 10); }, "",
       std::string("insert_at_index 4 out of range 0..3")},
      // The index is checked before the picture is opened.
      {"insert past the end, no picture", [&] { return insert_gif_frame_impl(input, dir_ / "no.png", out_, 4, 10); }, "",
       std::string("insert_at_index 4 out of range 0..3")},
      {"delays", [&] { return set_gif_frame_delays_impl(input, std::vector<std::uint16_t>{0, 5, 65535}, out_); },
       "edit_delay_", Frames{"R1", "G5", "B65535"}},
      {"delays short", [&] { return set_gif_frame_delays_impl(input, std::vector<std::uint16_t>{1, 2}, out_); }, "",
       std::string("delays_centisec length 2 must equal frame count 3")},
      {"reverse", [&] { return apply_gif_effect_impl(input, out_, tvl_models::GifEffectType::kReverse); }, "edit_fx_",
       Frames{"B30", "G20", "R10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = c.edit();
    if (const auto* refusal = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), *refusal);
    } else {
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(written->parent_path(), out_);
      EXPECT_THAT(written->filename().string(), StartsWith(c.prefix));
      EXPECT_EQ(written->extension(), ".gif");
      EXPECT_EQ(frames_of(*written), std::get<std::vector<std::string>>(c.want));
    }
    EXPECT_EQ(tvl_testing::read_file(input), before);
  }
  // Refusals wrote nothing: only the outputs of the successes are there.
  std::size_t outputs = 0;
  for (const auto& entry : fs::directory_iterator(out_)) outputs += entry.path().filename().string().starts_with("edit_");
  EXPECT_EQ(outputs, 9u);
}

TEST_F(GifEdit, AnInsertedPictureIsStretchedAndLosesItsTransparency) {
  const auto input = three();
  // A picture of another size whose every pixel is transparent: its
  // colours show, over the whole frame.
  const auto written = insert_gif_frame_impl(input, png(3, 5, kEditPasted, 0), out_, 1, 10);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto decoded = codec::decode_gif_to_frames(*written).value();
  ASSERT_EQ(decoded.frames.size(), 4u);
  for (std::uint32_t y = 0; y < 6; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_TRUE(near(pixel(decoded.frames[1], 8, x, y), kEditPasted)) << x << "," << y;
  }
  EXPECT_EQ(insert_gif_frame_impl(input, dir_ / "missing.png", out_, 0, 10).error().substr(0, 12), "Open image: ");
  put_file(dir_ / "broken.png", "not a picture");
  EXPECT_THAT(insert_gif_frame_impl(input, dir_ / "broken.png", out_, 0, 10).error(), StartsWith("Open image: "));
}

TEST_F(GifEdit, GreyTonesUseTheLuminanceWeights) {
  RgbFrame frame{{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 10};
  const auto written = apply_gif_effect_impl(gif(4, 1, {frame}), out_, tvl_models::GifEffectType::kGrayscale);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto decoded = codec::decode_gif_to_frames(*written).value();
  EXPECT_EQ(decoded.frames.at(0).rgb, (std::vector<std::uint8_t>{76, 76, 76, 150, 150, 150, 29, 29, 29, 255, 255, 255}));
}

TEST_F(GifEdit, AWatermarkIsScaledToTheShorterSideAndPlaced) {
  EXPECT_EQ(watermark_size(100, 50, 400, 300, 0.2F), (std::pair<std::uint32_t, std::uint32_t>{60, 30}));
  EXPECT_EQ(watermark_size(50, 100, 400, 300, 0.2F), (std::pair<std::uint32_t, std::uint32_t>{30, 60}));
  EXPECT_EQ(watermark_size(1000, 1, 400, 300, 0.05F), (std::pair<std::uint32_t, std::uint32_t>{15, 1}));
  const auto input = gif(400, 300, {solid(400, 300, kEditBlack, 10), solid(400, 300, kEditBlue, 20)});
  const auto mark = png(100, 50, kEditRed, 255);
  const auto written = add_gif_image_watermark_impl(input, mark, out_, 0.2F, tvl_models::WatermarkPosition::kBottomRight, 255);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto decoded = codec::decode_gif_to_frames(*written).value();
  ASSERT_EQ(decoded.frames.size(), 2u);
  for (const auto& frame : decoded.frames) {
    EXPECT_TRUE(near(pixel(frame, 400, 340, 270), kEditRed));
    EXPECT_TRUE(near(pixel(frame, 400, 399, 299), kEditRed));
    EXPECT_FALSE(near(pixel(frame, 400, 339, 299), kEditRed));
    EXPECT_FALSE(near(pixel(frame, 400, 340, 269), kEditRed));
  }
  EXPECT_EQ(decoded.frames[1].delay_cs, 20);
  // At opacity 0 nothing is stamped.
  const auto none = add_gif_image_watermark_impl(input, mark, out_, 0.2F, tvl_models::WatermarkPosition::kCenter, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(codec::decode_gif_to_frames(*none)->frames, codec::decode_gif_to_frames(input)->frames);
  EXPECT_THAT(add_gif_image_watermark_impl(input, dir_ / "no.png", out_, 0.2F, {}, 255).error(), StartsWith("Open watermark: "));
}

TEST_F(GifEdit, OverlayBlendsByAlphaTimesOpacity) {
  const std::vector<std::uint8_t> frame(2 * 1 * 3, 100);
  const RgbaImage mark{2, 1, {200, 200, 200, 255, 200, 200, 200, 1}};
  // Weight 255 replaces; 1 × 255 = 255 gives weight 1.
  EXPECT_EQ(overlay_watermark_rgb(frame, 2, 1, mark, 0, 0, 255), (std::vector<std::uint8_t>{200, 200, 200, 100, 100, 100}));
  // Weight 128: (100 × 127 + 200 × 128) ÷ 255 = 150; the second pixel's 254 is under 255 and skipped.
  EXPECT_EQ(overlay_watermark_rgb(frame, 2, 1, mark, 0, 0, 128), (std::vector<std::uint8_t>{150, 150, 150, 100, 100, 100}));
  // Placed past the frame's edge, the rest is left out.
  EXPECT_EQ(overlay_watermark_rgb(frame, 2, 1, mark, 1, 0, 255), (std::vector<std::uint8_t>{100, 100, 100, 200, 200, 200}));
  EXPECT_EQ(overlay_watermark_rgb(frame, 2, 1, mark, 4'000'000'000U, 0, 255), frame);
}

TEST_F(GifEdit, ACropKeepsItsRectangleOrSaysWhyNot) {
  RgbFrame first = solid(400, 300, kEditBlack, 10);
  // A white block from (9, 1) shows where the crop starts.
  for (int y = 1; y < 21; ++y) std::fill_n(first.rgb.begin() + (y * 400 + 9) * 3, 20 * 3, std::uint8_t{255});
  const auto input = gif(400, 300, {first, solid(400, 300, kEditBlue, 25)});
  EXPECT_EQ(crop_gif_impl(input, out_, 10, 0, 391, 300).error(), "Crop region (10, 0, 391, 300) out of bounds 400x300");
  EXPECT_EQ(crop_gif_impl(input, out_, 4'294'967'295U, 0, 2, 1).error(),
            "Crop region (4294967295, 0, 2, 1) out of bounds 400x300");
  const auto written = crop_gif_impl(input, out_, 9, 1, 391, 299);
  ASSERT_TRUE(written.has_value()) << written.error();
  const auto decoded = codec::decode_gif_to_frames(*written).value();
  EXPECT_EQ(decoded.width, 391);
  EXPECT_EQ(decoded.height, 299);
  EXPECT_TRUE(near(pixel(decoded.frames.at(0), 391, 0, 0), kEditWhite));
  EXPECT_TRUE(near(pixel(decoded.frames.at(0), 391, 19, 19), kEditWhite));
  EXPECT_TRUE(near(pixel(decoded.frames.at(0), 391, 20, 0), kEditBlack));
  EXPECT_TRUE(near(pixel(decoded.frames.at(0), 391, 0, 20), kEditBlack));
  EXPECT_EQ(decoded.frames.at(1).delay_cs, 25);
  const std::vector<std::uint8_t> small(2 * 2 * 3, 0);
  EXPECT_EQ(crop_rgb(small, 2, 2, 0, 0, 0, 1).error(), "Crop region out of bounds");
  EXPECT_EQ(crop_rgb(small, 2, 2, 1, 1, 2, 1).error(), "Crop region out of bounds");
  EXPECT_EQ(crop_rgb(small, 2, 2, 1, 1, 1, 1)->size(), 3u);
}

TEST_F(GifEdit, ATrimKeepsWhatIsOnScreenInsideTheRangeForAsLongAsItIs) {
  const std::vector<RgbFrame> frames = {solid(2, 2, kEditRed, 50), solid(2, 2, kEditGreen, 50), solid(2, 2, kEditBlue, 50)};
  struct Case {
    float start, end;
    std::optional<std::uint32_t> fps;
    std::variant<std::vector<std::string>, std::string> want;
  };
  using Frames = std::vector<std::string>;
  for (const auto& c : std::vector<Case>{
           {0, 2, std::nullopt, std::string("end_time_sec 2 exceeds GIF duration 1.50")},
           {0, 1.5F, std::nullopt, Frames{"R50", "G50", "B50"}},
           {0.6F, 0.9F, std::nullopt, Frames{"G30"}},
           {0.5F, 1.0F, std::nullopt, Frames{"G50"}},
           {0.3F, 1.2F, std::nullopt, Frames{"R20", "G50", "B20"}},
           {0.498F, 1.2F, std::nullopt, Frames{"G50", "B20"}},
           {0.6F, 0.9F, 10, Frames{"G10", "G10", "G10"}},
           {0, 1.5F, 0, Frames{"R100", "B100"}},
           {0, 1.5F, 2, Frames{"R50", "G50", "B50"}},
       }) {
    SCOPED_TRACE(fmt::format("{}..{} at {}", c.start, c.end, c.fps.value_or(99)));
    auto kept = trim_frames(frames, c.start, c.end, c.fps);
    if (const auto* refusal = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(kept.has_value());
      EXPECT_EQ(kept.error(), *refusal);
      continue;
    }
    ASSERT_TRUE(kept.has_value()) << kept.error();
    Frames got;
    for (const auto& frame : *kept) got.push_back(frame_text(frame, 2));
    EXPECT_EQ(got, std::get<Frames>(c.want));
  }
  // 30 a second at most: a sample every 3 cs.
  const auto fast = trim_frames(frames, 0, 1.5F, 1000).value();
  EXPECT_GE(fast.size(), 45u);
  EXPECT_EQ(fast.front().delay_cs, 3);
  // At 10 a second the 15 samples fold back into the three pictures.
  const auto input = gif(2, 2, frames);
  const auto output = dir_ / "trimmed.gif";
  ASSERT_TRUE(trim_gif_impl({.input = input, .output = output, .start_sec = 0, .end_sec = 1.5F, .output_fps = 10}).has_value());
  EXPECT_EQ(frames_of(output), (Frames{"R50", "G50", "B50"}));
}

TEST_F(GifEdit, ATrimScalesItsOutput) {
  const auto input = gif(401, 301, {solid(401, 301, kEditRed, 10), solid(401, 301, kEditGreen, 10)});
  struct Case {
    std::optional<std::uint32_t> scale;
    std::uint16_t width, height;
  };
  for (const auto& c : std::vector<Case>{{50, 200, 150}, {0, 4, 3}, {std::nullopt, 401, 301}, {1000, 1604, 1204}}) {
    const auto output = dir_ / fmt::format("scaled_{}.gif", c.scale.value_or(100));
    ASSERT_TRUE(trim_gif_impl({.input = input, .output = output, .scale_percent = c.scale, .start_sec = 0, .end_sec = 0.2F}).has_value());
    const auto decoded = codec::decode_gif_to_frames(output).value();
    EXPECT_EQ(std::pair(decoded.width, decoded.height), std::pair(c.width, c.height)) << c.scale.value_or(100);
  }
}

TEST_F(GifEdit, TrimNamesCarryTheTimesToTheTenth) {
  const auto at = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1718000000123)); };
  EXPECT_EQ(default_trim_path(out_, 1.5F, 3.0F, at).filename(), "trim_1718000000123_1.5s_3.0s.gif");
  EXPECT_EQ(default_trim_path(out_, 1.25F, 3.0F, at).filename(), "trim_1718000000123_1.2s_3.0s.gif");
  // A name given out before is not given again.
  EXPECT_EQ(default_trim_path(out_, 1.5F, 3.0F, at).filename(), "trim_1718000000123_1_1.5s_3.0s.gif");
}

TEST_F(GifEdit, EditsAtOnceWriteFilesOfTheirOwn) {
  const auto input = three();
  std::vector<std::future<std::expected<fs::path, std::string>>> running;
  for (int i = 0; i < 16; ++i) {
    running.push_back(std::async(std::launch::async, [&, i] {
      const auto d = static_cast<std::uint16_t>(i + 1);
      return set_gif_frame_delays_impl(input, std::vector<std::uint16_t>{d, d, d}, out_);
    }));
  }
  std::set<fs::path> paths;
  std::set<std::uint16_t> delays;
  for (auto& edit : running) {
    const auto written = edit.get();
    ASSERT_TRUE(written.has_value()) << written.error();
    paths.insert(*written);
    delays.insert(codec::decode_gif_to_frames(*written)->frames.at(0).delay_cs);
  }
  // Sixteen files, each still holding the delays its own edit set.
  EXPECT_EQ(paths.size(), 16u);
  EXPECT_EQ(delays.size(), 16u);
}

TEST_F(GifEdit, AnEditThatThrowsIsAnsweredWithItsTaskText) {
  const auto failed = run_edit_task("Task: ", []() -> std::expected<fs::path, std::string> {
    throw std::runtime_error("the edit ran out of memory");
  });
  EXPECT_EQ(failed.error(), "Task: the edit ran out of memory");
  EXPECT_EQ(run_edit_task("Task: ", [] { return std::expected<fs::path, std::string>(fs::path("/x.gif")); }).value(), "/x.gif");
}

TEST_F(GifEdit, AFileThatIsNoGifIsRefusedWithTheDecodersText) {
  put_file(dir_ / "not.gif", "GIF89a");
  const auto refused = delete_gif_frames_impl(dir_ / "not.gif", out_, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), StartsWith("Decode: "));
}

}  // namespace
}  // namespace tavrel_lib::capture::gif

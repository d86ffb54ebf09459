// The GIF editor's edits as the editor page calls them: the checks each
// makes before it edits, in their order and with their own words, the
// places a file may come from (links resolved), the answer of a success
// and the input left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "command_calls.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "tavrel_lib/capture/save.h"
#include "tavrel_lib/commands/dispatcher.h"
#include "tavrel_lib/commands/recording_status.h"
#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_capture_encode/gif_writer.h"
#include "tvl_image/picture.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/files.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/scoped_env.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace codec = tvl_capture_encode::gif_codec;
using testing::HasSubstr;
using testing::StartsWith;
using tvl_capture_encode::RgbFrame;

// `count` frames of 6 × 4, frame i all of grey 40 × i, 10 cs each.
void write_grey_gif(const fs::path& path, std::size_t count) {
  std::vector<RgbFrame> frames;
  for (std::size_t i = 0; i < count; ++i) {
    frames.push_back({std::vector<std::uint8_t>(6 * 4 * 3, static_cast<std::uint8_t>(40 * i)), 10});
  }
  ASSERT_TRUE(codec::write_rgb_gif(path, 6, 4, frames, 255).has_value());
}

void write_red_png(const fs::path& path) {
  pasteboard::Image image{2, 2, {}};
  for (int i = 0; i < 4; ++i) image.rgba.insert(image.rgba.end(), {255, 0, 0, 255});
  std::ofstream(path, std::ios::binary) << tvl_image::encode_png(tvl_image::from_rgba8(image)).value();
}

class GifEditCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.c_str());
    env_.set("XDG_DATA_HOME", (dir_ / "data").c_str());
    fs::create_directories(home_);
    bind_recording_status_commands(dispatcher_);
    bind_recording_commands(dispatcher_);
  }
  fs::path captures() { return capture::save::program_environment().captures_dir().value(); }
  // A GIF in the home folder, outside the captures folder.
  fs::path home_gif(std::size_t count = 3) {
    const auto path = home_ / fmt::format("rec_{}.gif", ++made_);
    write_grey_gif(path, count);
    return path;
  }
  std::vector<std::uint8_t> greys_of(const std::string& path) {
    std::vector<std::uint8_t> out;
    const auto decoded = codec::decode_gif_to_frames(path).value();
    for (const auto& f : decoded.frames) out.push_back(f.rgb.at(0));
    return out;
  }

  tvl_testing::TempDir dir_;
  fs::path home_ = dir_ / "home";
  tvl_testing::TempDir outside_;
  tvl_testing::ScopedEnv env_;
  shell::App app_{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  Dispatcher dispatcher_{app_};
  test::CommandCalls calls_{dispatcher_};
  int made_ = 0;
};

TEST_F(GifEditCommands, ARequestTheReaderRefusesTouchesNoFile) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"crop_gif", nlohmann::json::object()},
           {"crop_gif", {{"req", {{"inputPath", "/x.gif"}, {"x", 0}, {"y", 0}, {"width", 1}}}}},
           {"delete_gif_frames", {{"req", {{"inputPath", "/x.gif"}, {"indices", {-1}}}}}},
           {"add_gif_image_watermark", {{"req", {{"inputPath", "/x.gif"}, {"watermarkImagePath", "/w.png"}, {"opacity", -1}}}}},
           {"add_gif_image_watermark", {{"req", {{"inputPath", "/x.gif"}, {"watermarkImagePath", "/w.png"}, {"opacity", 256}}}}},
           {"trim_gif", {{"req", {{"inputPath", "/x.gif"}, {"startTimeSec", 0}}}}},
       }) {
    EXPECT_THAT(calls_.error(command, args), HasSubstr("req")) << command << " " << args.dump();
  }
  // A trim whose range is wrong is refused before any file is looked at,
  // also when its input is not there.
  for (const auto& [start, end] : std::vector<std::pair<double, double>>{{2, 1}, {1, 1}, {-0.5, 1}}) {
    EXPECT_EQ(calls_.error("trim_gif", {{"req", {{"inputPath", (home_ / "none.gif").string()}, {"startTimeSec", start}, {"endTimeSec", end}}}}),
              "Invalid trim range: start_time_sec must be < end_time_sec and both non-negative");
  }
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

TEST_F(GifEditCommands, EachCommandSaysWhereItsInputMayNotComeFrom) {
  const auto there = outside_ / "secret.gif";
  write_grey_gif(there, 3);
  const auto missing_outside = (outside_ / "none.gif").string();
  const auto missing_home = (home_ / "none.gif").string();
  const auto image = home_ / "red.png";
  write_red_png(image);
  // A link in the captures folder to a GIF outside is judged by where it leads.
  fs::create_directories(captures());
  fs::create_symlink(there, captures() / "link.gif");
  const auto link = (captures() / "link.gif").string();
  const auto req = [](const std::string& input, nlohmann::json rest) {
    rest["inputPath"] = input;
    return nlohmann::json{{"req", rest}};
  };
  const nlohmann::json crop = {{"x", 0}, {"y", 0}, {"width", 2}, {"height", 2}};
  const nlohmann::json crop_empty = {{"x", 0}, {"y", 0}, {"width", 0}, {"height", 2}};
  const nlohmann::json insert = {{"insertAtIndex", 0}, {"imagePath", image.string()}};
  const nlohmann::json watermark = {{"watermarkImagePath", image.string()}};
  struct Case {
    std::string command;
    nlohmann::json args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"crop_gif", req(there.string(), crop), "Path not under captures or home"},
           {"crop_gif", req(link, crop), "Path not under captures or home"},
           // Outside, a missing file is refused as an existing one is: nothing tells which are there.
           {"crop_gif", req(missing_outside, crop), "Path not under captures or home"},
           {"crop_gif", req(missing_home, crop), "File not found: " + missing_home},
           {"crop_gif", req(missing_home, crop_empty), "File not found: " + missing_home},
           {"delete_gif_frames", req(there.string(), {{"indices", {0}}}), "Path not under captures or home"},
           {"reorder_gif_frames", req(missing_home, {{"order", {0}}}), "File not found: " + missing_home},
           {"duplicate_gif_frame", req(there.string(), {{"frameIndex", 0}}), "Path not under captures or home"},
           {"set_gif_frame_delays", req(there.string(), {{"delaysCentisec", {1}}}), "Path not under captures or home"},
           {"apply_gif_effect", req(missing_home, {{"effect", "reverse"}}), "File not found: " + missing_home},
           {"insert_gif_frame", req(there.string(), insert), "Input path not under captures or home"},
           {"insert_gif_frame", req(missing_home, {{"insertAtIndex", 0}, {"imagePath", (home_ / "none.png").string()}}),
            "Input not found: " + missing_home},
           {"add_gif_image_watermark", req(there.string(), watermark), "Input path not under captures or home"},
           {"add_gif_image_watermark", req(missing_home, watermark), "Input not found: " + missing_home},
           {"trim_gif", req(there.string(), {{"startTimeSec", 0}, {"endTimeSec", 0.1}}),
            "Input path is not under captures or home directory"},
           {"trim_gif", req(missing_home, {{"startTimeSec", 0}, {"endTimeSec", 0.1}}), "Input file not found: " + missing_home},
       }) {
    EXPECT_EQ(calls_.error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(GifEditCommands, TheImagesAnEditReadsAreCheckedByTheirOwnRules) {
  const auto input = home_gif().string();
  const auto outside_png = outside_ / "red.png";
  write_red_png(outside_png);
  // An inserted picture is held to the same places as the GIF it joins.
  EXPECT_EQ(calls_.error("insert_gif_frame", {{"req", {{"inputPath", input}, {"insertAtIndex", 0}, {"imagePath", outside_png.string()}}}}),
            "Image path not under captures or home");
  const auto missing_png = (home_ / "none.png").string();
  EXPECT_EQ(calls_.error("insert_gif_frame", {{"req", {{"inputPath", input}, {"insertAtIndex", 0}, {"imagePath", missing_png}}}}),
            "Image not found: " + missing_png);
  // A watermark may come from anywhere.
  const auto marked = calls_.ok("add_gif_image_watermark", {{"req", {{"inputPath", input}, {"watermarkImagePath", outside_png.string()}, {"scale", 5}}}});
  ASSERT_TRUE(marked.contains("path"));
  EXPECT_EQ(codec::decode_gif_to_frames(marked["path"].get<std::string>())->frames.size(), 3u);
  EXPECT_EQ(calls_.error("add_gif_image_watermark", {{"req", {{"inputPath", input}, {"watermarkImagePath", (outside_ / "none.png").string()}}}}),
            "Watermark image not found: " + (outside_ / "none.png").string());
  // The picture inserted from the home folder without a delay shows 10 cs.
  const auto home_png = home_ / "red.png";
  write_red_png(home_png);
  const auto inserted = calls_.ok("insert_gif_frame", {{"req", {{"inputPath", input}, {"insertAtIndex", 3}, {"imagePath", home_png.string()}}}});
  const auto frames = codec::decode_gif_to_frames(inserted["path"].get<std::string>())->frames;
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3].delay_cs, 10);
  EXPECT_EQ(frames[3].rgb.at(0), 255);
}

TEST_F(GifEditCommands, ASuccessAnswersOnlyTheNewPathAndLeavesTheInput) {
  const auto input = home_gif(6);
  const auto before = tvl_testing::read_file(input);
  const auto req = [&](nlohmann::json rest) {
    rest["inputPath"] = input.string();
    return nlohmann::json{{"req", rest}};
  };
  // Repeated indices count once, and their order does not matter.
  const auto a = calls_.ok("delete_gif_frames", req({{"indices", {2, 2, 5}}}));
  const auto b = calls_.ok("delete_gif_frames", req({{"indices", {5, 2}}}));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_TRUE(a.contains("path"));
  EXPECT_NE(a["path"], b["path"]);
  EXPECT_EQ(greys_of(a["path"]), (std::vector<std::uint8_t>{0, 40, 120, 160}));
  EXPECT_EQ(greys_of(b["path"]), greys_of(a["path"]));
  EXPECT_THAT(a["path"].get<std::string>(), StartsWith((captures() / "edit_del_").string()));

  const auto fx = calls_.ok("apply_gif_effect", req({{"effect", "reverse"}}));
  EXPECT_THAT(fs::path(fx["path"].get<std::string>()).filename().string(), StartsWith("edit_fx_"));
  EXPECT_EQ(greys_of(fx["path"]), (std::vector<std::uint8_t>{200, 160, 120, 80, 40, 0}));
  EXPECT_EQ(greys_of(calls_.ok("reorder_gif_frames", req({{"order", {5, 0, 1, 2, 3, 4}}}))["path"]),
            (std::vector<std::uint8_t>{200, 0, 40, 80, 120, 160}));
  EXPECT_EQ(greys_of(calls_.ok("duplicate_gif_frame", req({{"frameIndex", 0}, {"delayCentisec", 3}}))["path"]).size(), 6u);
  EXPECT_EQ(calls_.error("crop_gif", req({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 2}})),
            "Crop width and height must be positive");
  // A rectangle that does not fit passes the command and is refused by the crop.
  EXPECT_EQ(calls_.error("crop_gif", req({{"x", 1}, {"y", 0}, {"width", 6}, {"height", 4}})),
            "Crop region (1, 0, 6, 4) out of bounds 6x4");
  const auto delays = calls_.ok("set_gif_frame_delays", req({{"delaysCentisec", {0, 1, 2, 3, 4, 65535}}}));
  std::vector<std::uint16_t> got;
  const auto retimed = codec::decode_gif_to_frames(delays["path"].get<std::string>()).value();
  for (const auto& f : retimed.frames) got.push_back(f.delay_cs);
  EXPECT_EQ(got, (std::vector<std::uint16_t>{1, 1, 2, 3, 4, 65535}));
  EXPECT_EQ(calls_.error("set_gif_frame_delays", req({{"delaysCentisec", {1}}})),
            "delays_centisec length 1 must equal frame count 6");
  EXPECT_EQ(tvl_testing::read_file(input), before);
}

TEST_F(GifEditCommands, ATrimIsNamedByItsRangeOrWrittenWhereAsked) {
  const auto input = home_gif(3);  // 0.3 s
  const auto named = calls_.ok("trim_gif", {{"req", {{"inputPath", input.string()}, {"startTimeSec", 0.1}, {"endTimeSec", 0.3}}}});
  const auto path = fs::path(named["path"].get<std::string>());
  EXPECT_EQ(path.parent_path(), captures());
  EXPECT_THAT(path.filename().string(), testing::MatchesRegex(R"(trim_[0-9]+_0\.1s_0\.3s\.gif)"));
  EXPECT_EQ(greys_of(path.string()), (std::vector<std::uint8_t>{40, 80}));
  EXPECT_THAT(calls_.error("trim_gif", {{"req", {{"inputPath", input.string()}, {"startTimeSec", 0}, {"endTimeSec", 0.3}, {"outputPath", "out.gif"}}}}),
              StartsWith("Output path must be absolute: "));
  const auto chosen = home_ / "cut" / "short.webp";
  const auto written = calls_.ok("trim_gif", {{"req", {{"inputPath", input.string()}, {"startTimeSec", 0}, {"endTimeSec", 0.2}, {"outputPath", chosen.string()}}}});
  EXPECT_EQ(written["path"], (home_ / "cut" / "short.gif").string());
  EXPECT_EQ(greys_of(written["path"]), (std::vector<std::uint8_t>{0, 40}));
  EXPECT_EQ(calls_.error("trim_gif", {{"req", {{"inputPath", input.string()}, {"startTimeSec", 0}, {"endTimeSec", 2}}}}),
            "end_time_sec 2 exceeds GIF duration 0.30");
}

TEST_F(GifEditCommands, ASuccessWritesOneLineAndAFailureNone) {
  const auto input = home_gif().string();
  const tvl_testing::LogCapture log(orvane_utils::log::Level::Info);
  const auto reversed = calls_.ok("apply_gif_effect", {{"req", {{"inputPath", input}, {"effect", "reverse"}}}});
  EXPECT_EQ(calls_.error("delete_gif_frames", {{"req", {{"inputPath", input}, {"indices", {0, 1, 2}}}}}),
            "Cannot delete all frames");
  const auto trimmed = calls_.ok("trim_gif", {{"req", {{"inputPath", input}, {"startTimeSec", 0}, {"endTimeSec", 0.1}}}});
  EXPECT_EQ(log.messages("tavrel_lib::capture::gif"),
            (std::vector<std::string>{"[Capture] apply_gif_effect (Reverse) -> " + reversed["path"].get<std::string>(),
                                      "[Capture] GIF trim saved: " + trimmed["path"].get<std::string>()}));
}

}  // namespace
}  // namespace tavrel_lib::commands

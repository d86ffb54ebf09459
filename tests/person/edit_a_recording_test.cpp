// A person edits a GIF they just recorded, in the editor's frame strip:
// deletes the second frame, drags the last one to the front, shows the
// first 10 ms longer and turns it all into grey tones. The file the editor
// ends on holds those frames in that order with those delays (read by
// ffprobe), the recording itself is as it was, and the edited GIF exports.
#include "capture_person.h"

#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_testing/files.h"
#include "tvl_testing/program_output.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;
using tvl_capture_encode::RgbFrame;

// Each frame's display time as ffprobe reads the file, in centiseconds.
std::vector<long> ffprobe_delays(const fs::path& gif) {
  std::istringstream lines(tvl_testing::program_output(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pkt_duration_time", "-of", "csv=p=0",
       gif.string()}));
  std::vector<long> out;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(std::lround(std::stod(line) * 100));
  }
  return out;
}

// The frames as the edits should leave them, before the grey tones: the
// second gone, the last first, the first 1 cs longer; then, as the writer
// stores them, a frame equal to the one before folded into it.
std::vector<RgbFrame> expected_frames(std::vector<RgbFrame> frames) {
  frames.erase(frames.begin() + 1);
  std::rotate(frames.rbegin(), frames.rbegin() + 1, frames.rend());
  frames.front().delay_cs += 1;
  std::vector<RgbFrame> folded;
  for (auto& frame : frames) {
    if (!folded.empty() && folded.back().rgb == frame.rgb) {
      folded.back().delay_cs += frame.delay_cs;
    } else {
      folded.push_back(std::move(frame));
    }
  }
  return folded;
}

// How far apart two pictures are, grey tones against colour: the mean
// difference of each pixel's luminance.
double grey_distance(const RgbFrame& grey, const RgbFrame& colour) {
  double sum = 0;
  for (std::size_t i = 0; i + 2 < grey.rgb.size() && i + 2 < colour.rgb.size(); i += 3) {
    const double l = colour.rgb[i] * 0.299 + colour.rgb[i + 1] * 0.587 + colour.rgb[i + 2] * 0.114;
    sum += std::abs(grey.rgb[i] - l);
  }
  return sum / static_cast<double>(grey.rgb.size() / 3);
}

class PersonGifEditing : public CapturePersonTest {
 protected:
  // The number of frames the strip of `label` shows, for the file it names.
  std::string strip_state() {
    const auto state = page("editor_1",
                            "(() => { const s = document.querySelector('section[data-path]');"
                            " return s ? s.dataset.path + ' ' + s.dataset.frames : ''; })()");
    return state && state->is_string() ? state->get<std::string>() : "";
  }
  // Waits for the strip to show a file other than `before`; that file's path.
  fs::path next_file(const fs::path& before) {
    fs::path shown;
    tvl_x11_test::eventually(
        [&] {
          const auto state = strip_state();
          const auto space = state.rfind(' ');
          if (space == std::string::npos) return false;
          shown = state.substr(0, space);
          return shown != before && state.substr(space + 1) != "0";
        },
        60s);
    return shown == before ? fs::path() : shown;
  }
};

TEST_F(PersonGifEditing, EditARecording) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  // Recorded as the recording scenario records: the tray's item, a region
  // over the text window, Record, typing, the stop hot key.
  auto started = start_for_gif();
  ASSERT_NE(started.overlay, 0u) << output();
  const int left = started.left;
  const int top = started.top;
  const ::Window overlay = started.overlay;
  pointer().move(left + 10, top + 10);
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'", 30s))
      << page_text("capture");
  std::this_thread::sleep_for(300ms);
  drag_region(left + 4, top + 4, 240, 60);
  ASSERT_TRUE(click_text("capture", overlay, "Record")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording'"))
      << page_text("capture");
  ASSERT_TRUE(focus(started.typed_in));
  for (const char* burst : {"one ", "two ", "three ", "four"}) {
    type(burst);
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(press_hotkey(tvl_models::Config::defaults().stop_gif_recording_hotkey));

  const ::Window editor = window("GIF Editor");
  ASSERT_NE(editor, 0u) << output();
  ASSERT_TRUE(page_holds("editor_1", "Number(document.querySelector('section[data-path]')?.dataset.frames) >= 3", 90s))
      << page_text("editor_1") << output();
  const fs::path recorded = strip_state().substr(0, strip_state().rfind(' '));
  ASSERT_TRUE(fs::exists(recorded)) << strip_state();
  const auto recorded_bytes = tvl_testing::read_file(recorded);
  const auto original = tvl_capture_encode::gif_codec::decode_gif_to_frames(recorded);
  ASSERT_TRUE(original.has_value()) << original.error();
  const auto count = original->frames.size();
  ASSERT_GE(count, 3u);
  ASSERT_TRUE(focus(editor));
  screenshot(editor, "gif-strip");

  // The second frame chosen, then Delete.
  ASSERT_TRUE(click_element("editor_1", editor, "[data-frame='1']")) << page_text("editor_1");
  ASSERT_TRUE(page_holds("editor_1", "document.querySelector(\"[data-frame='1']\").getAttribute('aria-selected') === 'true'"));
  ASSERT_TRUE(click_text("editor_1", editor, "Delete")) << page_text("editor_1");
  const auto deleted = next_file(recorded);
  ASSERT_FALSE(deleted.empty()) << page_text("editor_1") << output();

  // The last frame carried to the front.
  const auto last = "document.querySelector(\"[data-frame='" + std::to_string(count - 2) + "']\")";
  ASSERT_TRUE(page_holds("editor_1", "!!" + last)) << page_text("editor_1");
  ASSERT_TRUE(drag("editor_1", editor, last, "document.querySelector(\"[data-frame='0']\")", 0,
                   "document.querySelector(\"[data-frame='0']\").dataset.over === 'yes'"))
      << page_text("editor_1");
  const auto reordered = next_file(deleted);
  ASSERT_FALSE(reordered.empty()) << page_text("editor_1") << output();
  screenshot(editor, "gif-strip-reordered");

  // The first frame 10 ms longer.
  ASSERT_TRUE(click_element("editor_1", editor, "[data-frame='0']")) << page_text("editor_1");
  ASSERT_TRUE(page_holds("editor_1", "document.querySelector(\"[data-frame='0']\").getAttribute('aria-selected') === 'true'"));
  ASSERT_TRUE(click_text("editor_1", editor, "+10 ms")) << page_text("editor_1");
  const auto retimed = next_file(reordered);
  ASSERT_FALSE(retimed.empty()) << page_text("editor_1") << output();

  // Grey tones from the Effects menu.
  ASSERT_TRUE(click_text("editor_1", editor, "Effects")) << page_text("editor_1");
  const std::string grey_item = "[...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.trim() === 'Grey tones')";
  ASSERT_TRUE(page_holds("editor_1", "!!" + grey_item)) << page_text("editor_1");
  ASSERT_TRUE(click_found("editor_1", editor, grey_item));
  const auto grey = next_file(retimed);
  ASSERT_FALSE(grey.empty()) << page_text("editor_1") << output();
  EXPECT_TRUE(grey.filename().string().starts_with("edit_fx_")) << grey;
  std::this_thread::sleep_for(500ms);
  screenshot(editor, "gif-strip-grey");

  // The file shown: the frames in that order, with those delays, in grey.
  const auto want = expected_frames(original->frames);
  const auto shown = tvl_capture_encode::gif_codec::decode_gif_to_frames(grey);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  ASSERT_EQ(shown->frames.size(), want.size());
  std::vector<long> want_delays;
  for (std::size_t i = 0; i < want.size(); ++i) {
    want_delays.push_back(want[i].delay_cs);
    // Each frame is nearest the grey of the frame meant for its place.
    double best = 1e9;
    std::size_t nearest = 0;
    for (std::size_t j = 0; j < want.size(); ++j) {
      if (const double d = grey_distance(shown->frames[i], want[j]); d < best) {
        best = d;
        nearest = j;
      }
    }
    EXPECT_LT(best, 6.0) << "frame " << i;
    if (want[i].rgb != want[nearest].rgb) {
      EXPECT_EQ(nearest, i) << "frame " << i;
    }
    const auto& px = shown->frames[i].rgb;
    EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << "frame " << i << " is not grey";
  }
  EXPECT_EQ(ffprobe_delays(grey), want_delays);
  EXPECT_EQ(tvl_testing::read_file(recorded), recorded_bytes) << "the recording itself was changed";

  // The edited GIF exports.
  ASSERT_TRUE(click_text("editor_1", editor, "Export\u2026")) << page_text("editor_1");
  const ::Window dialog = own_dialog_over(editor);
  ASSERT_NE(dialog, 0u) << "no save dialog came up\n" << output();
  std::this_thread::sleep_for(500ms);
  keys().tap(XK_Return);
  const std::string saved_note = "[...document.querySelectorAll('[role=status]')].find((e) => e.textContent.startsWith('Saved to '))";
  ASSERT_TRUE(page_holds("editor_1", "!!" + saved_note, 60s)) << page_text("editor_1") << output();
  const auto saved = page("editor_1", saved_note + ".textContent.slice('Saved to '.length)");
  ASSERT_TRUE(saved && saved->is_string());
  const auto exported = tvl_capture_encode::gif_codec::decode_gif_to_frames(saved->get<std::string>());
  ASSERT_TRUE(exported.has_value()) << exported.error();
  EXPECT_EQ(exported->frames.size(), want.size());
  EXPECT_FALSE(fs::exists(store_dir().parent_path() / "logs" / "panic.log")) << output();
}

}  // namespace
}  // namespace tvl_person

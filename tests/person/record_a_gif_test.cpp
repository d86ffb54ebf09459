// A person records a GIF: the tray's GIF item puts the overlay up in its
// GIF mode, the person drags a region over the window they are typing in,
// records while typing into it and ends the recording with the stop hot
// key. The GIF editor opens on the file once it is encoded, the GIF holds
// the frames at the recording's rate, and an MP4 export of it plays as long
// as the GIF.
#include "capture_person.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "tvl_capture_encode/gif_decoder.h"
#include "tvl_testing/program_output.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;


class PersonRecording : public CapturePersonTest {
 protected:
  // The recording the stop hot key ended, once the GIF editor shows it
  // encoded: the one file of the captures folder it made.
  fs::path stop_and_wait_for_the_gif() {
    EXPECT_TRUE(press_hotkey(tvl_models::Config::defaults().stop_gif_recording_hotkey));
    const ::Window editor = window("GIF Editor");
    EXPECT_NE(editor, 0u) << output();
    const fs::path captures = store_dir().parent_path() / "captures";
    fs::path recorded;
    EXPECT_TRUE(tvl_x11_test::eventually(
        [&] {
          for (const auto& entry : fs::directory_iterator(captures)) {
            if (entry.path().filename().string().starts_with("recording_")) recorded = entry.path();
          }
          return !recorded.empty();
        },
        60s))
        << output();
    if (recorded.empty()) return recorded;
    EXPECT_TRUE(page_holds("editor_1",
                           "decodeURIComponent(location.href).includes(" +
                               nlohmann::json(recorded.filename().string()).dump() + ")",
                           60s))
        << page_text("editor_1");
    EXPECT_TRUE(page_holds("editor_1",
                           "/\\d+ frames?/.test(document.body.innerText) && "
                           "!document.body.innerText.includes('is being made into a GIF')",
                           60s))
        << page_text("editor_1");
    editor_ = editor;
    return recorded;
  }
  ::Window editor_ = 0;
};

TEST_F(PersonRecording, RecordAGif) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  auto started = start_for_gif();
  ASSERT_NE(started.overlay, 0u) << output();
  const auto& text = started.text;
  const ::Window typed_in = started.typed_in;
  const int left = started.left;
  const int top = started.top;
  const ::Window overlay = started.overlay;
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.mode === 'gif'"))
      << page_text("capture");

  // The overlay follows the pointer back to the text window's monitor.
  ASSERT_TRUE(overlay_follows_pointer_to(overlay, left, top))
      << "the overlay did not come to the text window's monitor\n" << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  screenshot(overlay, "gif-overlay");
  // A region over the text window, then Record.
  std::this_thread::sleep_for(100ms);
  pointer().button(1, true);
  for (int step = 1; step <= 20; ++step) {
    std::this_thread::sleep_for(10ms);
    pointer().move(left + 10 + step * 10, top + 10 + step * 5);
  }
  std::this_thread::sleep_for(100ms);
  pointer().button(1, false);
  ASSERT_TRUE(click_text("capture", overlay, "Record")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording'"))
      << page_text("capture");

  // The person goes on typing in the window under the overlay.
  ASSERT_TRUE(focus(typed_in));
  type(" typed while recorded");
  std::this_thread::sleep_for(1500ms);
  // The one recording in the captures folder, the file the editor is on
  // (the window shows a blank page before its own, which holds no words).
  const fs::path recorded = stop_and_wait_for_the_gif();
  ASSERT_FALSE(recorded.empty());
  ASSERT_FALSE(HasFailure());
  const ::Window editor = editor_;
  screenshot(editor, "gif-editor");
  const auto gif = tvl_capture_encode::gif_codec::decode_gif_to_frames(recorded);
  ASSERT_TRUE(gif.has_value()) << gif.error();
  EXPECT_GE(gif->frames.size(), 2u);
  const auto frames = tvl_testing::program_output({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                   "stream=nb_read_frames", "-of", "csv=p=0", recorded.string()});
  EXPECT_EQ(std::stoul(frames), gif->frames.size()) << frames;
  EXPECT_NE(text->text().find("typed while recorded"), std::string::npos) << text->text();
  const auto gif_seconds = tvl_capture_encode::gif_codec::gif_total_duration_sec(recorded).value();

  // Exported as MP4: the person picks MP4 in the format box, then Export…
  // and saves under the name the dialog proposes.
  ASSERT_TRUE(page_holds("editor_1", "[...document.querySelectorAll('option')].some((o) => o.value === 'mp4')"))
      << "MP4 is not offered\n" << page_text("editor_1");
  ASSERT_TRUE(focus(editor));
  ASSERT_TRUE(choose_in_menu("editor_1", editor, "select[aria-label=Format]", "MP4", "gif-export-formats"));
  ASSERT_TRUE(page_holds("editor_1", "document.querySelector('select[aria-label=Format]').value === 'mp4'"))
      << page_text("editor_1");
  ASSERT_TRUE(click_text("editor_1", editor, "Export\u2026")) << page_text("editor_1");
  const ::Window dialog = own_dialog_over(editor);
  ASSERT_NE(dialog, 0u) << "no save dialog came up\n" << output();
  std::this_thread::sleep_for(500ms);
  screenshot(dialog, "gif-export-dialog");
  keys().tap(XK_Return);
  ASSERT_TRUE(page_holds("editor_1", "document.querySelector('[role=status]')?.textContent.startsWith('Saved to ')", 60s))
      << page_text("editor_1") << output();
  screenshot(editor, "gif-exported");
  std::vector<fs::path> videos;
  for (const auto& entry : fs::directory_iterator(recorded.parent_path())) {
    if (entry.path().extension() == ".mp4") videos.push_back(entry.path());
  }
  ASSERT_EQ(videos.size(), 1u) << output();
  const auto probed = nlohmann::json::parse(tvl_testing::program_output(
      {"ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format", videos[0].string()}));
  EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(probed["streams"][0]["pix_fmt"], "yuv420p");
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), gif_seconds, 0.15);
  // Nothing went wrong on the way.
  EXPECT_FALSE(fs::exists(store_dir().parent_path() / "logs" / "panic.log")) << output();
}

// The person has the recording draw their clicks: each click made while
// the recording's window shows its running state (its page asks for that
// state as the person clicks) leaves its ring in the frames that follow.
TEST_F(PersonRecording, EveryClickMadeWhileRecordingShowsItsRingInTheGif) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  {
    auto db = open_store();
    ASSERT_NE(db, nullptr);
    auto capture = db->get_capture_config();
    ASSERT_TRUE(capture.has_value());
    capture->gif.highlight_clicks = true;
    ASSERT_TRUE(db->set_capture_config(*capture).has_value());
  }
  auto started = start_for_gif();
  ASSERT_NE(started.overlay, 0u) << output();
  const ::Window overlay = started.overlay;
  ASSERT_TRUE(overlay_follows_pointer_to(overlay, started.left, started.top)) << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  drag_region(started.left + 20, started.top + 20, 360, 240);
  const auto selection = selection_box();
  ASSERT_TRUE(selection) << page_text("capture");
  const auto [left, top, width, height] = *selection;
  ASSERT_TRUE(click_text("capture", overlay, "Record")) << page_text("capture");
  const std::string status = "document.querySelector('.tvl-capture [role=status]')?.textContent ?? ''";
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording' && "
                                    "/[1-9]\\d* frames?/.test(" + status + ")"))
      << page_text("capture");

  // Six clicks across the region, far enough apart that no ring reaches
  // another's place, at a hand's pace.
  std::vector<std::pair<int, int>> places;
  for (const int y : {60, 180}) {
    for (const int x : {60, 180, 300}) places.emplace_back(left + x, top + y);
  }
  for (const auto& [x, y] : places) {
    pointer().move(x, y);
    std::this_thread::sleep_for(150ms);
    click_here();
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording'"))
      << "a click ended the recording\n" << page_text("capture");
  const fs::path recorded = stop_and_wait_for_the_gif();
  ASSERT_FALSE(recorded.empty());

  const auto gif = tvl_capture_encode::gif_codec::decode_gif_to_frames(recorded);
  ASSERT_TRUE(gif.has_value()) << gif.error();
  const double sx = static_cast<double>(gif->width) / width;
  const double sy = static_cast<double>(gif->height) / height;
  // Whether frame `i` has a pixel of a ring (blue over the white page,
  // however faded) within 24 pixels of `place`.
  const auto ring_near = [&](std::size_t i, std::pair<int, int> place) {
    const auto& rgb = gif->frames[i].rgb;
    const int cx = static_cast<int>((place.first - left) * sx);
    const int cy = static_cast<int>((place.second - top) * sy);
    for (int y = std::max(cy - 24, 0); y <= std::min(cy + 24, gif->height - 1); ++y) {
      for (int x = std::max(cx - 24, 0); x <= std::min(cx + 24, gif->width - 1); ++x) {
        const std::size_t k = (static_cast<std::size_t>(y) * gif->width + static_cast<std::size_t>(x)) * 3;
        if (rgb[k + 2] >= 200 && rgb[k + 2] - rgb[k] >= 60) return true;
      }
    }
    return false;
  };
  std::size_t most = 0;
  std::size_t most_at = 0;
  std::vector<std::pair<int, int>> missing;
  for (const auto& place : places) {
    bool seen = false;
    for (std::size_t i = 0; i < gif->frames.size(); ++i) seen = seen || ring_near(i, place);
    if (!seen) missing.push_back(place);
  }
  for (std::size_t i = 0; i < gif->frames.size(); ++i) {
    std::size_t rings = 0;
    for (const auto& place : places) rings += ring_near(i, place) ? 1 : 0;
    if (rings > most) {
      most = rings;
      most_at = i;
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << places.size() << " clicks have no ring in the "
                               << gif->frames.size() << " frames\n" << output();
  // A frame with rings, as the person sees it played.
  (void)tvl_testing::program_output({"ffmpeg", "-v", "error", "-y", "-i", recorded.string(), "-vf",
                                     "select=eq(n\\," + std::to_string(most_at) + ")", "-frames:v", "1",
                                     TVL_ARTIFACT_DIR "/person-gif-click-rings.png"});
  EXPECT_FALSE(fs::exists(store_dir().parent_path() / "logs" / "panic.log")) << output();
}

}  // namespace
}  // namespace tvl_person

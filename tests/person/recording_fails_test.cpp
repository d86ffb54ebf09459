// A person records a GIF and the recording breaks under them: while they
// type in the window under the overlay, the folder the frames go to
// disappears (as a cleaner or a full disk takes it). The overlay stops
// recording, says why in its own words, and is the person's again: they
// close it with its Close button. Nothing is left behind.
#include "capture_person.h"

#include <thread>

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

class PersonRecordingFails : public CapturePersonTest {
 protected:
  // The frames folders of recordings under way in the captures folder.
  std::vector<fs::path> frame_folders() {
    std::vector<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(captures(), error)) {
      if (entry.path().filename().string().starts_with(".gif_frames_")) out.push_back(entry.path());
    }
    return out;
  }
  fs::path captures() { return store_dir().parent_path() / "captures"; }
};

TEST_F(PersonRecordingFails, ARecordingWhoseFramesCannotBeWrittenSaysSo) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  auto started = start_for_gif();
  ASSERT_NE(started.overlay, 0u) << output();
  const ::Window overlay = started.overlay;
  const int left = started.left;
  const int top = started.top;
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.mode === 'gif'"))
      << page_text("capture");
  // Over the text window's monitor, waiting for a selection.
  ASSERT_TRUE(overlay_follows_pointer_to(overlay, left, top))
      << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'", 30s))
      << page_text("capture");
  drag_region(left + 10, top + 10, 200, 100);
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'adjusting'"))
      << page_text("capture");
  ASSERT_TRUE(click_text("capture", overlay, "Record")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'recording'"))
      << page_text("capture");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return frame_folders().size() == 1; }, 20s)) << output();

  ASSERT_TRUE(focus(started.typed_in));
  type(" typed while recorded");
  fs::remove_all(frame_folders().front());

  ASSERT_TRUE(page_holds("capture",
                         "document.querySelector('[role=alert]')?.textContent === "
                         "'The recording stopped: a frame could not be written (No such file or directory).'",
                         20s))
      << page_text("capture") << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'selecting'"))
      << page_text("capture");
  screenshot(overlay, "gif-failed");
  EXPECT_NE(started.text->text().find("typed while recorded"), std::string::npos) << started.text->text();

  // The overlay takes the pointer again: its Close button closes it.
  ASSERT_TRUE(click_text("capture", overlay, "Close")) << page_text("capture");
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 20s)) << output();
  EXPECT_TRUE(frame_folders().empty());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(captures(), error)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("recording_")) << entry.path();
  }
  EXPECT_FALSE(fs::exists(store_dir().parent_path() / "logs" / "panic.log")) << output();
}

}  // namespace
}  // namespace tvl_person

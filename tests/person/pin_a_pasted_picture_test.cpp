// A person pins a picture file copied in a file manager: with the capture
// overlay up and clicked, Ctrl+V pins the picture in the middle of the
// monitor, the overlay goes, and the pin shows the picture's own pixels
// at its own size. A copied file that is no picture is refused in words
// on the overlay, which stays for another try.
#include "capture_person.h"

#include <filesystem>
#include <fstream>

#include "tvl_testing/child_process.h"

namespace tvl_person {
namespace {

namespace fs = std::filesystem;

// The colour ffmpeg paints the copied picture in, as the screen shows it.
constexpr unsigned long kPainted = 0x3366cc;
constexpr int kPictureWidth = 300;
constexpr int kPictureHeight = 200;

class PersonPinPasted : public CapturePersonTest {
 protected:
  // A picture of one colour as a file of `extension` in the person's
  // Pictures folder, made by ffmpeg.
  fs::path picture(const std::string& extension) {
    fs::create_directories(home() / "Pictures");
    const fs::path file = home() / "Pictures" / ("copied." + extension);
    tvl_testing::ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=0x3366cc:s=" + std::to_string(kPictureWidth) + "x" +
                                          std::to_string(kPictureHeight),
                                      "-frames:v", "1", file.string()});
    EXPECT_EQ(ffmpeg.wait_for(30s), 0) << "ffmpeg did not write " << file;
    return file;
  }

  // A file manager holds `files` on the clipboard, copied as files (their
  // addresses), as long as the returned process runs.
  std::unique_ptr<tvl_testing::ChildProcess> copy_files(const std::vector<fs::path>& files) {
    const fs::path list = dir().path() / "copied.uris";
    {
      std::ofstream out(list);
      for (const auto& file : files) out << "file://" << file.string() << "\r\n";
    }
    auto xclip = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i", list.string()},
        tvl_testing::ChildProcess::Options{.env = {"DISPLAY=" + std::string(DisplayString(display()))},
                                           .output_file = (dir().path() / "xclip.out").string()});
    std::this_thread::sleep_for(500ms);
    return xclip;
  }

  // The overlay up over the monitor under the pointer, the person's click
  // on it taken (the overlay has the keys once it is clicked), as a
  // person clicks into a window before typing into it.
  ::Window overlay_with_keys() {
    pointer().move(600, 500);
    if (!press_hotkey(tvl_models::Config::defaults().capture_hotkey)) return 0;
    const ::Window overlay = window("Screenshot");
    if (overlay == 0) return 0;
    if (!page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.background === 'shown'")) {
      ADD_FAILURE() << "the overlay never showed the monitor image";
      return 0;
    }
    click(overlay, 600, 500);
    if (!page_holds("capture", "document.hasFocus()", 10s)) {
      ADD_FAILURE() << "the overlay did not take the keys when clicked";
      return 0;
    }
    std::this_thread::sleep_for(150ms);
    return overlay;
  }
};

TEST_F(PersonPinPasted, PinsACopiedPictureFile) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  start();
  const auto png = picture("png");
  const fs::path notes = home() / "notes.txt";
  std::ofstream(notes) << "not a picture\n";

  // A file that is no picture, copied in a file manager: the overlay says
  // why it cannot pin it and stays for another try.
  auto copied = copy_files({notes});
  const ::Window overlay = overlay_with_keys();
  ASSERT_NE(overlay, 0u) << page_text("capture") << output();
  ASSERT_TRUE(press_hotkey("Ctrl+V"));
  EXPECT_TRUE(page_holds("capture", "(document.querySelector('[role=alert]')?.textContent ?? '').startsWith('Failed to open image')"))
      << page_text("capture");
  screenshot(overlay, "overlay-refuses-a-text-file");
  EXPECT_TRUE(viewable(overlay));

  // The picture file: pinned in the middle of the monitor at its own size,
  // and the overlay goes.
  copied = copy_files({png});
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(press_hotkey("Ctrl+V"));
  const ::Window pin = window("Pin");
  ASSERT_NE(pin, 0u) << page_text("capture") << output();
  std::array<int, 4> at{};
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (at = placed(pin))[2] > 0; }, 20s)) << output();
  EXPECT_NEAR(at[2], kPictureWidth, 2);
  EXPECT_NEAR(at[3], kPictureHeight, 2);
  XWindowAttributes screen{};
  XGetWindowAttributes(display(), DefaultRootWindow(display()), &screen);
  EXPECT_NEAR(at[0] + at[2] / 2, screen.width / 2, 4) << "the pin is not in the middle of the monitor";
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return !viewable(overlay); }, 10s)) << "the overlay stayed";
  // ffmpeg paints through its YUV colours: each channel within a few steps.
  const auto near_painted = [](unsigned long pixel) {
    for (const int shift : {0, 8, 16}) {
      const int got = static_cast<int>((pixel >> shift) & 0xff);
      const int want = static_cast<int>((kPainted >> shift) & 0xff);
      if (got < want - 6 || got > want + 6) return false;
    }
    return true;
  };
  unsigned long seen = 0;
  EXPECT_TRUE(tvl_x11_test::eventually([&] {
    const auto shown = tvl_x11_test::window_pixels(display(), DefaultRootWindow(display()), at[0] + at[2] / 2,
                                                   at[1] + at[3] / 2, 1, 1);
    return !shown.empty() && near_painted(seen = shown[0]);
  }, 20s)) << "the pin shows " << std::hex << seen << ", not the copied picture's " << kPainted;
  screenshot(pin, "pinned-copied-picture");
  EXPECT_TRUE(says("[Capture] Image converted to PNG temp file:")) << output();
}

}  // namespace
}  // namespace tvl_person

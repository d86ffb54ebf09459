// A person captures a long page that does not fit on the screen: another
// program shows it in a window and scrolls it 40 pixels a wheel click; the
// tray's scrolling item puts the overlay up in its scrolling mode, the
// person drags a region over the page, starts the capture and scrolls the
// first screens with the wheel, watching the page move under the overlay,
// then lets Tavrel scroll on by itself; once the page stops moving the
// person finishes, and the editor opens on the stitched picture, which
// holds the whole page as the program shows it.
#include "capture_person.h"

#include <thread>

#include "support/screenshot.h"
#include "support/tall_page.h"
#include "tvl_image/picture.h"

namespace tvl_person {
namespace {

constexpr int kWidth = 800;
constexpr int kView = 600;
constexpr int kPage = 3000;

class PersonScrollingCapture : public CapturePersonTest {
 protected:
  // The page program, asked for (100, 100); where its content shows.
  ::Window page_window(int& left, int& top) {
    page_ = std::make_unique<tvl_testing::ChildProcess>(
        std::vector<std::string>{SCROLLED_PAGE_BINARY, "100", "100", std::to_string(kWidth), std::to_string(kView),
                                 std::to_string(kPage), "40", "20"},
        tvl_testing::ChildProcess::Options{.env = {"DISPLAY=" + std::string(DisplayString(display()))},
                                           .output_file = (dir().path() / "page.out").string()});
    const ::Window shown = window_of(page_->pid(), "Scrolled page");
    if (shown == 0) return 0;
    tvl_x11_test::eventually(
        [&] {
          ::Window child = 0;
          return viewable(shown) && XTranslateCoordinates(display(), shown, DefaultRootWindow(display()), 0, 0, &left,
                                                          &top, &child);
        },
        20s);
    return shown;
  }

  // Of the screen's pixels in `columns` × `rows` at (`x`, `y`), the part
  // that differs from the page's rows from `page_row` on, seen through a
  // window whose content starts at screen column `left`.
  double unlike_page(int x, int y, int columns, int rows, int left, int page_row) {
    const auto shown = tvl_x11_test::window_pixels(display(), DefaultRootWindow(display()), x, y, columns, rows);
    if (shown.empty()) return 1.0;
    const auto want = tvl_x11_test::tall_page_rgba(kWidth, static_cast<std::uint32_t>(page_row), static_cast<std::uint32_t>(rows));
    std::size_t differ = 0;
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        const unsigned long p = shown[static_cast<std::size_t>(row) * columns + column];
        const std::uint8_t* w = &want[(static_cast<std::size_t>(row) * kWidth + (x - left + column)) * 4];
        const int got[3] = {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
        if (std::abs(got[0] - w[0]) > 8 || std::abs(got[1] - w[1]) > 8 || std::abs(got[2] - w[2]) > 8) ++differ;
      }
    }
    return static_cast<double>(differ) / (static_cast<double>(columns) * rows);
  }

  std::unique_ptr<tvl_testing::ChildProcess> page_;
};

TEST_F(PersonScrollingCapture, ScrollingCapture) {
#ifndef TVL_FRONTEND_BUILT
  GTEST_SKIP() << "built without the front end";
#endif
  ASSERT_TRUE(tvl_x11_test::split_screen());
  start();
  int left = 0;
  int top = 0;
  const ::Window shown = page_window(left, top);
  ASSERT_NE(shown, 0u) << "the page did not show";
  ASSERT_LT(left + kWidth, 960) << "the page is not on the left monitor";
  pointer().move(left + 400, top + 300);
  ASSERT_TRUE(focus(shown));

  std::string clicked;
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return (clicked = tray_click("Scroll Capture")).empty(); }, 30s)) << clicked;
  const ::Window overlay = window("Screenshot");
  ASSERT_NE(overlay, 0u) << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.mode === 'scroll'")) << page_text("capture");

  // A region inside the page's window, from below its top to above its end.
  drag_region(left + 20, top + 20, 760, 560);
  const auto selection = selection_box();
  ASSERT_TRUE(selection) << page_text("capture");
  const auto [x, y, width, height] = *selection;
  screenshot(overlay, "scroll-selected");
  const auto page_said = [&](std::string_view line) {
    return tvl_testing::read_file(dir().path() / "page.out").find(line) != std::string::npos;
  };

  // The first screens by hand: three wheel clicks over the region reach the
  // page beneath the overlay, and the person sees it move there.
  ASSERT_TRUE(click_text("capture", overlay, "Start scrolling capture")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('.tvl-capture')?.dataset.state === 'scrolling'", 30s))
      << page_text("capture");
  pointer().move(x + width / 3, y + height / 2);
  std::this_thread::sleep_for(300ms);
  for (int click = 0; click < 3; ++click) {
    pointer().button(5, true);
    pointer().button(5, false);
    std::this_thread::sleep_for(80ms);
  }
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return page_said("offset 120"); }, 20s))
      << "the wheel did not reach the page: " << tvl_testing::read_file(dir().path() / "page.out") << output();
  // The left of the region, clear of the preview at the overlay's right:
  // the page as it stands now, not a picture of the screen before.
  const int columns = std::min(width, 500);
  double unlike = 1.0;
  EXPECT_TRUE(tvl_x11_test::eventually([&] { return (unlike = unlike_page(x, y, columns, height, left, y - top + 120)) <= 0.01; }, 10s))
      << "of the region, " << unlike * 100 << " % is not the scrolled page";
  screenshot(DefaultRootWindow(display()), "scroll-live");

  // The person looks at it a moment (longer than the idle rule's fourteen
  // passes), then lets Tavrel scroll on by itself: the overlay's own
  // controls still take the pointer.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(click_text("capture", overlay, "Scroll by itself")) << page_text("capture");
  ASSERT_TRUE(page_holds("capture", "document.querySelector('[aria-pressed]')?.getAttribute('aria-pressed') === 'true'"))
      << page_text("capture");

  // Tavrel scrolls the page to its end, then stops by itself.
  ASSERT_TRUE(tvl_x11_test::eventually([&] { return page_said("offset 2400"); }, 120s))
      << tvl_testing::read_file(dir().path() / "page.out") << output();
  ASSERT_TRUE(page_holds("capture", "document.querySelector('[aria-pressed]')?.getAttribute('aria-pressed') === 'false'", 60s))
      << page_text("capture");
  // The page's end, under the region.
  EXPECT_LE(unlike_page(x, y, columns, height, left, y - top + kPage - kView), 0.01);
  screenshot(DefaultRootWindow(display()), "scroll-paused");
  ASSERT_TRUE(click_text("capture", overlay, "Finish")) << page_text("capture");

  const ::Window editor = window("Screenshot Editor");
  ASSERT_NE(editor, 0u) << output();
  // The whole page under the region, give or take the 2 rows a seam may
  // gain or lose (hand-scrolled steps of 40 and 80 pixels among the 120s).
  const std::string stitched_height = std::to_string(kPage - kView + height);
  ASSERT_TRUE(page_holds("editor_1",
                         "Math.abs((document.querySelector('.tvl-editor-picture')?.naturalHeight ?? 0) - " +
                             stitched_height + ") <= 2",
                         60s))
      << page_text("editor_1") << output();
  screenshot(editor, "scroll-stitched");
  const auto path = page("editor_1", "new URLSearchParams(location.hash.split('?')[1]).get('path')");
  ASSERT_TRUE(path && path->is_string()) << page_text("editor_1");

  // The file holds the page's columns and rows under the region, all the
  // way down.
  const std::string file = path->get<std::string>();
  const auto picture = tvl_image::load(tvl_testing::read_file(file), tvl_image::ImageFormat::Png);
  ASSERT_TRUE(picture.has_value());
  const auto rgba = tvl_image::to_rgba8(*picture);
  ASSERT_EQ(rgba.width, static_cast<std::uint32_t>(width));
  const auto rows = tvl_x11_test::tall_page_rgba(kWidth, static_cast<std::uint32_t>(y - top), rgba.height);
  std::size_t differ = 0;
  for (std::uint32_t row = 0; row < rgba.height; ++row) {
    for (std::uint32_t column = 0; column < rgba.width; ++column) {
      const std::uint8_t* got = &rgba.rgba[(std::size_t{row} * rgba.width + column) * 4];
      const std::uint8_t* want = &rows[(std::size_t{row} * kWidth + column + static_cast<std::uint32_t>(x - left)) * 4];
      if (std::abs(got[0] - want[0]) > 8 || std::abs(got[1] - want[1]) > 8 || std::abs(got[2] - want[2]) > 8) ++differ;
    }
  }
  EXPECT_LE(static_cast<double>(differ) / (static_cast<double>(rgba.width) * rgba.height), 0.01);
  stop();
}

}  // namespace
}  // namespace tvl_person

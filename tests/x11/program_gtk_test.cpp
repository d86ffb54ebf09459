// The tavrel program on an X display: its main window opens at the
// configured size, a second start hands over and ends, and it ends cleanly
// on SIGTERM. A screenshot of the window is kept as a test artefact.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
// clang-format on
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "tvl_testing/child_process.h"
#include "tvl_testing/files.h"
#include "tvl_testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tvl_testing::read_file;

// The top-level client window whose title is `title`, searched through the
// window manager's client list.
::Window find_window(Display* dpy, const std::string& title) {
  const Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window found = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 1024, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success && data != nullptr) {
    const auto* windows = reinterpret_cast<::Window*>(data);
    for (unsigned long i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      if (XFetchName(dpy, windows[i], &name) && name != nullptr) {
        if (title == name) found = windows[i];
        XFree(name);
      }
    }
    XFree(data);
  }
  return found;
}

// Saves what the window shows as a PNG file.
bool save_screenshot(Display* dpy, ::Window window, const std::filesystem::path& file) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return false;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      guchar* out = pixels + y * stride + x * 3;
      out[0] = static_cast<guchar>((p >> 16) & 0xff);
      out[1] = static_cast<guchar>((p >> 8) & 0xff);
      out[2] = static_cast<guchar>(p & 0xff);
    }
  }
  XDestroyImage(image);
  std::filesystem::create_directories(file.parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

class ProgramOnDisplay : public testing::Test {
 protected:
  ProgramOnDisplay() {
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::unique_ptr<tvl_testing::ChildProcess> start(const std::string& output,
                                                   std::vector<std::string> args = {}) {
    args.insert(args.begin(), TAVREL_BINARY);
    return std::make_unique<tvl_testing::ChildProcess>(
        args, tvl_testing::ChildProcess::Options{
                  {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
                   "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                   "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                   "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"},
                  (dir_ / output).string()});
  }

  bool wait_for_output(const std::string& output, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(dir_ / output).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  tvl_testing::TempDir dir_;
};

TEST_F(ProgramOnDisplay, MainWindowHandOverScreenshotAndCleanExit) {
  auto first = start("first.out");
  ASSERT_TRUE(wait_for_output("first.out", "[Setup] Backend ready flag set to true")) << read_file(dir_ / "first.out");
  EXPECT_NE(read_file(dir_ / "first.out").find("starting the GTK shell"), std::string::npos);

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  ::Window main = 0;
  for (int i = 0; i < 200 && main == 0; ++i) {
    main = find_window(dpy, "Tavrel");
    if (main == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(main, 0u) << "no window titled Tavrel";

  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(dpy, main, &attrs));
  EXPECT_EQ(attrs.width, 1280);
  EXPECT_EQ(attrs.height, 800);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, main, &hints, &supplied));
  ASSERT_TRUE((hints.flags & PMinSize) != 0);
  EXPECT_EQ(hints.min_width, 728);
  EXPECT_EQ(hints.min_height, 650);

  // The page renders and asks the back end for its version.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(save_screenshot(dpy, main, TVL_ARTIFACT_DIR "/main-window.png"));
  XCloseDisplay(dpy);

  // A second start with a deep link hands it to the first and ends.
  auto second = start("second.out", {"tavrel://search?q=hello"});
  EXPECT_EQ(second->wait_for(60s), 0) << read_file(dir_ / "second.out");
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] Deep link handled; not focusing main"));
  // Without one, the first shows its main window.
  auto third = start("third.out");
  EXPECT_EQ(third->wait_for(60s), 0) << read_file(dir_ / "third.out");
  EXPECT_TRUE(wait_for_output("first.out", "[SingleInstance] New instance launched, focusing main window"));

  // On a desktop the program is the handler of its links.
  EXPECT_NE(read_file(dir_ / "config/mimeapps.list").find("x-scheme-handler/tavrel=tavrel-url-handler.desktop"),
            std::string::npos);

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait_for(60s), 0) << read_file(dir_ / "first.out");
}

}  // namespace

// A window that shows a tall page and scrolls it as a document viewer
// does: a fixed number of pixels a wheel click (buttons 4 and 5), and
// Alt+Down a smaller step. Arguments: x y width height page-height
// pixels-per-click pixels-per-key. It prints "ready <window>" once shown,
// then "offset <n>" after every scroll, and runs until killed.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tall_page.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s x y width height page-height pixels-per-click pixels-per-key\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const int page_height = std::atoi(argv[5]);
  const int per_click = std::atoi(argv[6]);
  const int per_key = std::atoi(argv[7]);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 1;
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const unsigned depth = static_cast<unsigned>(DefaultDepth(dpy, screen));

  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
  attributes.background_pixel = BlackPixel(dpy, screen);
  const Window window = XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWEventMask | CWBackPixel, &attributes);
  XStoreName(dpy, window, "Scrolled page");
  // Its process, as a desktop's programs say it, so the window is found
  // (and given the focus back) by the program that owns it.
  const long pid = static_cast<long>(getpid());
  XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSizeHints hints{};
  hints.flags = PPosition | PMinSize | PMaxSize;
  hints.x = x;
  hints.y = y;
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(dpy, window, &hints);

  // The whole page in a pixmap of the server, drawn in bands.
  const Pixmap page = XCreatePixmap(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(page_height), depth);
  const GC gc = XCreateGC(dpy, page, 0, nullptr);
  constexpr int kBand = 256;
  std::vector<char> pixels(static_cast<std::size_t>(width) * kBand * 4);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (int top = 0; top < page_height; top += kBand) {
    const int rows = std::min(kBand, page_height - top);
    XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, pixels.data(), static_cast<unsigned>(width),
                                 static_cast<unsigned>(rows), 32, 0);
    for (int r = 0; r < rows; ++r) {
      tvl_x11_test::tall_page_row(static_cast<std::uint32_t>(top + r), static_cast<std::uint32_t>(width), 1, row.data());
      for (int column = 0; column < width; ++column) {
        const std::uint8_t* px = &row[static_cast<std::size_t>(column) * 4];
        XPutPixel(image, column, r, (static_cast<unsigned long>(px[0]) << 16) | (static_cast<unsigned long>(px[1]) << 8) | px[2]);
      }
    }
    XPutImage(dpy, page, gc, image, 0, 0, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(rows));
    image->data = nullptr;
    XDestroyImage(image);
  }

  int offset = 0;
  const int most = std::max(page_height - height, 0);
  const auto draw = [&] {
    XCopyArea(dpy, page, window, gc, 0, offset, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    XFlush(dpy);
  };
  const auto scroll_by = [&](int by) {
    const int next = std::clamp(offset + by, 0, most);
    if (next == offset) return;
    offset = next;
    draw();
    std::printf("offset %d\n", offset);
    std::fflush(stdout);
  };
  XMapRaised(dpy, window);
  bool ready = false;
  while (true) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == Expose && event.xexpose.count == 0) {
      draw();
      if (!ready) {
        ready = true;
        std::printf("ready 0x%lx\n", window);
        std::fflush(stdout);
      }
    } else if (event.type == ButtonPress) {
      if (event.xbutton.button == Button5) scroll_by(per_click);
      if (event.xbutton.button == Button4) scroll_by(-per_click);
    } else if (event.type == KeyPress) {
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      if (sym == XK_Down && (event.xkey.state & Mod1Mask) != 0) scroll_by(per_key);
    }
  }
}

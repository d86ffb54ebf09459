// The displays as RandR itself lists its monitors. GDK lists only monitors
// that carry an output, so the areas a user splits one wide display into
// (xrandr --setmonitor) are missing from its list; RandR has them all.
#include "gtk_backend.h"

// After the shell's headers: X11's macros (None, Status) clash with them.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace shell::gtk {
namespace {

// The desktop's work area (_NET_WORKAREA of the first desktop), in device
// pixels; none when the window manager does not announce one.
std::optional<WindowGeometry> net_work_area(Display* dpy) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<WindowGeometry> area;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False), 0,
                         4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count >= 4) {
      const auto* v = reinterpret_cast<const long*>(data);
      area = WindowGeometry{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3])};
    }
    XFree(data);
  }
  return area;
}

WindowGeometry intersect(const WindowGeometry& a, const WindowGeometry& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return a;  // no overlap: the whole monitor
  return {left, top, right - left, bottom - top};
}

}  // namespace

std::vector<MonitorInfo> randr_monitors(double scale) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
      major < 1 || (major == 1 && minor < 5)) {
    return {};
  }
  gdk_x11_display_error_trap_push(display);
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  const auto work = net_work_area(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::vector<MonitorInfo> out;
  for (int i = 0; list != nullptr && i < count; ++i) {
    const XRRMonitorInfo& m = list[i];
    const WindowGeometry bounds{m.x, m.y, m.width, m.height};
    char* name = XGetAtomName(dpy, m.name);
    out.push_back({name != nullptr ? name : "monitor " + std::to_string(i), bounds,
                   work ? intersect(bounds, *work) : bounds, scale, m.primary != 0});
    if (name != nullptr) XFree(name);
  }
  if (list != nullptr) XRRFreeMonitors(list);
  return out;
}

}  // namespace shell::gtk

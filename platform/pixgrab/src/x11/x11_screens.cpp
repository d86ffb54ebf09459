#include "pixgrab/x11_screens.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "connection.h"
#include "orvane_utils/log.h"
#include "shm_grabber.h"

// After Xlib's own headers.
#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace pixgrab {
namespace {

constexpr std::string_view kTarget = "pixgrab::platform::capture";
constexpr std::size_t kMaxMonitors = 16;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The product code of the EDID block the output reports (bytes 10 and 11,
// little-endian); 0 when it has none, as virtual and split monitors do.
unsigned edid_product_code(Display* dpy, const XRRMonitorInfo& monitor, Atom edid) {
  if (edid == None || monitor.noutput < 1 || monitor.outputs == nullptr) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned code = 0;
  if (XRRGetOutputProperty(dpy, monitor.outputs[0], edid, 0, 32, False, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 8 && count >= 12) code = data[10] | (unsigned{data[11]} << 8);
  }
  if (data != nullptr) XFree(data);
  return code;
}

std::uint32_t non_negative(int v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

}  // namespace

struct X11Screens::State {
  std::expected<std::vector<Monitor>, std::string> list();
  std::expected<Monitor, std::string> find(std::uint32_t id);
  // `visual` gives the pixels' layout where the drawable has none of its
  // own (a pixmap).
  std::expected<Image, std::string> get_image(Drawable drawable, int x, int y, std::uint32_t width,
                                              std::uint32_t height, bool has_alpha, const Visual* visual = nullptr);
  bool compositor_running();
  std::expected<Image, std::string> window_on_screen(::Window id, std::uint32_t width, std::uint32_t height,
                                                     bool has_alpha);
  // Repaints the pixels of `image` (the screen at `left`, `top`) where a
  // protected window is the topmost one with what lies beneath it.
  void leave_out_protected(Image& image, int left, int top);
  bool is_protected(::Window id);

  Options options;
  std::mutex mutex;  // the main connection's
  std::unique_ptr<x11::Connection> connection;
  bool randr = false;
  bool composite = false;
  std::unique_ptr<ConversionPool> pool;
  std::unique_ptr<x11::ShmGrabber> shm;
  // Set once a segment would not attach: whole monitors then come straight
  // through XGetImage, said once, rather than failing and warning each time.
  std::atomic<bool> shm_off{false};
  std::mutex protected_mutex;
  std::vector<::Window> protected_windows;  // under protected_mutex
  // The windows' pixels are kept off screen by the server from the first
  // protection on (under `mutex`): a window covered by a protected one
  // could not be read otherwise.
  bool redirected = false;
  std::atomic<bool> unreadable_warned{false};
};

X11Screens::X11Screens(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11Screens::~X11Screens() = default;

std::expected<std::unique_ptr<X11Screens>, std::string> X11Screens::open(Options options) {
  auto connection = x11::Connection::open(options.display);
  if (!connection) return std::unexpected(connection.error());
  auto state = std::make_unique<State>();
  Display* dpy = (*connection)->display();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  state->randr = XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
  if (!state->randr) {
    orvane_utils::log::warn(kTarget, "[pixgrab] RandR 1.5 unavailable: the whole screen is one monitor");
  }
  state->composite = XCompositeQueryExtension(dpy, &event_base, &error_base) &&
                     XCompositeQueryVersion(dpy, &major, &minor) && (major > 0 || minor >= 2);
  state->connection = std::move(*connection);
  state->pool = std::make_unique<ConversionPool>(options.conversion_threads);
  state->shm = x11::ShmGrabber::open(options.display, state->pool.get());
  if (!state->shm) {
    orvane_utils::log::info(kTarget, "[pixgrab] MIT-SHM unavailable, whole-monitor captures use XGetImage");
  }
  state->options = std::move(options);
  return std::unique_ptr<X11Screens>(new X11Screens(std::move(state)));
}

std::expected<std::vector<Monitor>, std::string> X11Screens::State::list() {
  std::lock_guard lock(mutex);
  Display* dpy = connection->display();
  std::vector<Monitor> out;
  if (!randr) {
    const int screen = DefaultScreen(dpy);
    out.push_back({.id = 1, .name = "Display #0", .width = non_negative(DisplayWidth(dpy, screen)),
                   .height = non_negative(DisplayHeight(dpy, screen)), .is_primary = true});
    return out;
  }
  connection->clear_error();
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(dpy, connection->root(), True, &count);
  if (list == nullptr || connection->failed()) {
    if (list != nullptr) XRRFreeMonitors(list);
    return std::unexpected(std::string("XRRGetMonitors failed"));
  }
  const Atom edid = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
  for (int i = 0; i < count && out.size() < kMaxMonitors; ++i) {
    const XRRMonitorInfo& m = list[i];
    out.push_back({.id = static_cast<std::uint32_t>(m.name),
                   .name = "Display #" + std::to_string(edid_product_code(dpy, m, edid)),
                   .x = m.x,
                   .y = m.y,
                   .width = non_negative(m.width),
                   .height = non_negative(m.height),
                   .scale_factor = 1.0,
                   .is_primary = m.primary != 0});
  }
  XRRFreeMonitors(list);
  return out;
}

std::expected<Monitor, std::string> X11Screens::State::find(std::uint32_t id) {
  auto all = list();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all) {
    if (m.id == id) return m;
  }
  return std::unexpected("no monitor with id " + std::to_string(id));
}

std::expected<Image, std::string> X11Screens::State::get_image(Drawable drawable, int x, int y,
                                                               std::uint32_t width, std::uint32_t height,
                                                               bool has_alpha, const Visual* visual) {
  if (width == 0 || height == 0) return std::unexpected(std::string("XGetImage failed: empty rectangle"));
  XImage* image = nullptr;
  {
    std::lock_guard lock(mutex);
    connection->clear_error();
    image = XGetImage(connection->display(), drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (image != nullptr && connection->failed()) {
      XDestroyImage(image);
      image = nullptr;
    }
  }
  if (image == nullptr) return std::unexpected(std::string("XGetImage failed"));
  if (visual != nullptr && image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0) {
    image->red_mask = visual->red_mask;
    image->green_mask = visual->green_mask;
    image->blue_mask = visual->blue_mask;
  }
  auto rgba = x11::to_rgba(*image, has_alpha, pool.get());
  XDestroyImage(image);
  return rgba;
}

std::expected<std::vector<Monitor>, std::string> X11Screens::monitors() { return state_->list(); }

std::expected<Image, std::string> X11Screens::capture_monitor(std::uint32_t id) {
  const auto start = std::chrono::steady_clock::now();
  const auto monitor = state_->find(id);
  if (!monitor) return std::unexpected(monitor.error());
  if (state_->shm && !state_->shm_off.load()) {
    auto answer = state_->shm->grab({monitor->x, monitor->y, monitor->width, monitor->height},
                                    state_->options.shm_wait);
    if (answer && *answer) {
      state_->leave_out_protected(**answer, monitor->x, monitor->y);
      orvane_utils::log::info(kTarget, "[pixgrab] capture_display via XShmGetImage: {:.3f}ms", ms_since(start));
      return std::move(**answer);
    }
    if (answer && answer->error() == x11::kShmAttachFailed) {
      if (!state_->shm_off.exchange(true)) {
        orvane_utils::log::warn(kTarget, "[pixgrab] MIT-SHM attach failed, whole-monitor captures use XGetImage from now on");
      }
    } else if (answer) {
      orvane_utils::log::warn(kTarget, "[pixgrab] XShmGetImage capture failed, fallback to XGetImage: {}",
                              answer->error());
    } else {
      orvane_utils::log::warn(kTarget, "[pixgrab] XShmGetImage capture timeout, fallback to XGetImage: no image in {}ms",
                              state_->options.shm_wait.count());
    }
  }
  auto image = state_->get_image(state_->connection->root(), monitor->x, monitor->y, monitor->width,
                                 monitor->height, false);
  if (image) state_->leave_out_protected(*image, monitor->x, monitor->y);
  orvane_utils::log::info(kTarget, "[pixgrab] capture_display via XGetImage: {:.3f}ms", ms_since(start));
  return image;
}

std::expected<Image, std::string> X11Screens::capture_monitor_by(std::uint32_t id, Path path) {
  const auto monitor = state_->find(id);
  if (!monitor) return std::unexpected(monitor.error());
  if (path == Path::GetImage) {
    return state_->get_image(state_->connection->root(), monitor->x, monitor->y, monitor->width, monitor->height,
                             false);
  }
  if (!state_->shm) return std::unexpected(std::string("MIT-SHM unavailable"));
  auto answer = state_->shm->grab({monitor->x, monitor->y, monitor->width, monitor->height},
                                  std::chrono::milliseconds(10'000));
  if (!answer) return std::unexpected(std::string("XShmGetImage timed out"));
  return std::move(*answer);
}

std::expected<Image, std::string> X11Screens::capture_region(std::uint32_t monitor_id, std::uint32_t x,
                                                             std::uint32_t y, std::uint32_t width,
                                                             std::uint32_t height) {
  const auto monitor = state_->find(monitor_id);
  if (!monitor) return std::unexpected(monitor.error());
  if (!region_inside(*monitor, x, y, width, height)) {
    return std::unexpected(region_error_text(*monitor, x, y, width, height));
  }
  const int left = monitor->x + static_cast<int>(x);
  const int top = monitor->y + static_cast<int>(y);
  auto image = state_->get_image(state_->connection->root(), left, top, width, height, false);
  if (image) state_->leave_out_protected(*image, left, top);
  return image;
}

std::expected<Image, std::string> X11Screens::capture_pixel(std::int32_t x, std::int32_t y) {
  int width = 0;
  int height = 0;
  {
    std::lock_guard lock(state_->mutex);
    Display* dpy = state_->connection->display();
    width = DisplayWidth(dpy, DefaultScreen(dpy));
    height = DisplayHeight(dpy, DefaultScreen(dpy));
  }
  // X refuses a rectangle reaching past the root window.
  if (x < 0 || y < 0 || x >= width || y >= height) return std::unexpected(fmt::format("no monitor at ({}, {})", x, y));
  return state_->get_image(state_->connection->root(), x, y, 1, 1, false);
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>; only then
// do the top-level windows keep their pixels off screen.
bool X11Screens::State::compositor_running() {
  if (!composite) return false;
  Display* dpy = connection->display();
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
  const Atom selection = XInternAtom(dpy, name.c_str(), False);
  return XGetSelectionOwner(dpy, selection) != None;
}

std::expected<Image, std::string> X11Screens::capture_window(std::uint64_t window_id) {
  const auto id = static_cast<::Window>(window_id);
  if (state_->is_protected(id)) return std::unexpected(std::string(kWindowNotFound));
  XWindowAttributes attributes{};
  bool composited = false;
  ::Window top = id;
  int offset_x = 0;
  int offset_y = 0;
  // The frame's pixmap is in the frame's own depth and layout.
  const Visual* top_visual = nullptr;
  bool top_alpha = false;
  {
    std::lock_guard lock(state_->mutex);
    Display* dpy = state_->connection->display();
    state_->connection->clear_error();
    if (window_id == 0 || window_id > 0xffffffffu || XGetWindowAttributes(dpy, id, &attributes) == 0 ||
        state_->connection->failed()) {
      return std::unexpected(std::string(kWindowNotFound));
    }
    if (attributes.map_state != IsViewable) return std::unexpected(std::string("Window is not on screen"));
    composited = state_->compositor_running();
    if (composited) {
      // The compositor redirects the window manager's frame, the child of
      // the root, not the client inside it: its pixmap holds the client at
      // the client's place in the frame, past the frame's border.
      for (;;) {
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, top, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) break;
        top = parent;
      }
      XWindowAttributes top_attributes{};
      ::Window child = None;
      composited = XGetWindowAttributes(dpy, top, &top_attributes) != 0 &&
                   XTranslateCoordinates(dpy, id, top, 0, 0, &offset_x, &offset_y, &child) != 0 &&
                   !state_->connection->failed();
      offset_x += top_attributes.border_width;
      offset_y += top_attributes.border_width;
      top_visual = top_attributes.visual;
      top_alpha = top_attributes.depth == 32;
    }
  }
  const bool has_alpha = attributes.depth == 32;
  const auto width = non_negative(attributes.width);
  const auto height = non_negative(attributes.height);
  if (composited) {
    Pixmap pixmap = None;
    {
      std::lock_guard lock(state_->mutex);
      state_->connection->clear_error();
      pixmap = XCompositeNameWindowPixmap(state_->connection->display(), top);
      if (state_->connection->failed(true)) pixmap = None;
    }
    if (pixmap != None) {
      auto image = state_->get_image(pixmap, offset_x, offset_y, width, height, top_alpha, top_visual);
      {
        std::lock_guard lock(state_->mutex);
        XFreePixmap(state_->connection->display(), pixmap);
        XFlush(state_->connection->display());
      }
      if (image) {
        orvane_utils::log::debug(kTarget, "[pixgrab] capture_window via XCompositeNameWindowPixmap: {}",
                                 window_id);
        return image;
      }
      orvane_utils::log::warn(kTarget, "[pixgrab] composited window image failed, reading the window: {}",
                              image.error());
    }
  }
  orvane_utils::log::debug(kTarget, "[pixgrab] capture_window via XGetImage: {}", window_id);
  return state_->window_on_screen(id, width, height, has_alpha);
}

// Without a compositor only the part of a window on the screen has pixels
// (X refuses to read a window reaching past the screen's edge at all): that
// part is read, the rest of the window's image is left transparent.
std::expected<Image, std::string> X11Screens::State::window_on_screen(::Window id, std::uint32_t width,
                                                                     std::uint32_t height, bool has_alpha) {
  int at_x = 0;
  int at_y = 0;
  int screen_width = 0;
  int screen_height = 0;
  {
    std::lock_guard lock(mutex);
    Display* dpy = connection->display();
    ::Window child = None;
    connection->clear_error();
    if (XTranslateCoordinates(dpy, id, connection->root(), 0, 0, &at_x, &at_y, &child) == 0 || connection->failed()) {
      return std::unexpected(std::string(kWindowNotFound));
    }
    screen_width = DisplayWidth(dpy, DefaultScreen(dpy));
    screen_height = DisplayHeight(dpy, DefaultScreen(dpy));
  }
  const std::int64_t left = std::max<std::int64_t>(at_x, 0);
  const std::int64_t top = std::max<std::int64_t>(at_y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{at_x} + width, screen_width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{at_y} + height, screen_height);
  if (right <= left || bottom <= top) return std::unexpected(std::string("Window is not on screen"));
  const auto part_x = static_cast<std::uint32_t>(left - at_x);
  const auto part_y = static_cast<std::uint32_t>(top - at_y);
  const auto part_width = static_cast<std::uint32_t>(right - left);
  const auto part_height = static_cast<std::uint32_t>(bottom - top);
  auto part = get_image(id, static_cast<int>(part_x), static_cast<int>(part_y), part_width, part_height, has_alpha);
  if (!part || (part_width == width && part_height == height)) return part;
  Image whole{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
  for (std::uint32_t row = 0; row < part_height; ++row) {
    std::copy_n(part->rgba.data() + std::size_t{row} * part_width * 4, std::size_t{part_width} * 4,
                whole.rgba.data() + ((std::size_t{part_y} + row) * width + part_x) * 4);
  }
  return whole;
}

void X11Screens::set_content_protected(std::uint64_t window_id, bool on) {
  const auto id = static_cast<::Window>(window_id);
  {
    const std::lock_guard lock(state_->protected_mutex);
    auto& list = state_->protected_windows;
    std::erase(list, id);
    if (on) list.push_back(id);
  }
  if (!on || !state_->composite) return;
  const std::lock_guard lock(state_->mutex);
  if (state_->redirected) return;
  state_->redirected = true;
  // Automatic: the server still draws the screen itself; under a
  // compositor, which redirects by hand, this changes nothing.
  state_->connection->clear_error();
  XCompositeRedirectSubwindows(state_->connection->display(), state_->connection->root(),
                               CompositeRedirectAutomatic);
  if (state_->connection->failed(true)) {
    orvane_utils::log::warn(kTarget, "[pixgrab] windows could not be kept off screen: a protected window's area is shown black");
  }
}

bool X11Screens::State::is_protected(::Window id) {
  const std::lock_guard lock(protected_mutex);
  return std::ranges::find(protected_windows, id) != protected_windows.end();
}

namespace {

// A top-level window as the screen stacks it: the part of its rectangle
// (border included) inside the captured area, in the area's coordinates,
// and where that part starts in the window.
struct Layer {
  ::Window window = None;
  int left, top, right, bottom;
  int from_x, from_y;
  bool is_protected = false;
  XWindowAttributes attributes{};
};

// The child of the root that holds `id` (a window manager's frame, or the
// window itself); None when it is gone.
::Window top_level_of(Display* dpy, ::Window id) {
  ::Window at = id;
  for (int depth = 0; depth < 8; ++depth) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, at, &root, &parent, &children, &count) == 0) return None;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) return at;
    at = parent;
  }
  return None;
}

// dst = src over dst, src premultiplied as a 32-bit window keeps it.
void blend_over(const std::uint8_t* src, std::uint8_t* dst) {
  const unsigned keep = 255u - src[3];
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((std::min)(255u, src[c] + (dst[c] * keep + 127u) / 255u));
  dst[3] = 255;
}

}  // namespace

void X11Screens::State::leave_out_protected(Image& image, int left, int top) {
  std::vector<::Window> wanted;
  {
    const std::lock_guard lock(protected_mutex);
    wanted = protected_windows;
  }
  if (wanted.empty() || image.width == 0 || image.height == 0) return;
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  std::vector<Layer> layers;
  {
    const std::lock_guard lock(mutex);
    Display* dpy = connection->display();
    // Most captures happen with the protected windows hidden or elsewhere:
    // those need no look at the other windows.
    std::vector<::Window> tops;
    for (const ::Window id : wanted) {
      const ::Window t = top_level_of(dpy, id);
      XWindowAttributes a{};
      if (t == None || XGetWindowAttributes(dpy, t, &a) == 0 || a.map_state != IsViewable) continue;
      if (a.x >= left + width || a.y >= top + height || a.x + a.width + 2 * a.border_width <= left ||
          a.y + a.height + 2 * a.border_width <= top) {
        continue;
      }
      tops.push_back(t);
    }
    if (tops.empty()) return;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, connection->root(), &root, &parent, &children, &count) == 0) return;
    for (unsigned i = 0; i < count; ++i) {  // bottom to top
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy, children[i], &a) == 0 || a.map_state != IsViewable || a.c_class == InputOnly) {
        continue;
      }
      const int x0 = (std::max)(a.x, left);
      const int y0 = (std::max)(a.y, top);
      const int x1 = (std::min)(a.x + a.width + 2 * a.border_width, left + width);
      const int y1 = (std::min)(a.y + a.height + 2 * a.border_width, top + height);
      if (x1 <= x0 || y1 <= y0) continue;
      layers.push_back({children[i], x0 - left, y0 - top, x1 - left, y1 - top, x0 - a.x, y0 - a.y,
                        std::ranges::find(tops, children[i]) != tops.end(), a});
    }
    if (children != nullptr) XFree(children);
  }
  const auto highest = std::ranges::find_if(layers.rbegin(), layers.rend(), [](const Layer& l) { return l.is_protected; });
  if (highest == layers.rend()) return;
  const auto beneath = static_cast<std::size_t>(layers.rend() - highest) - 1;
  // Which pixels a protected window is the topmost one at.
  std::vector<std::uint8_t> hidden(std::size_t(width) * height, 0);
  const auto row_of = [&](int y) { return hidden.begin() + std::ptrdiff_t(y) * width; };
  for (const Layer& l : layers) {
    for (int y = l.top; y < l.bottom; ++y) std::fill(row_of(y) + l.left, row_of(y) + l.right, l.is_protected ? 1 : 0);
  }
  for (std::size_t p = 0; p < hidden.size(); ++p) {
    if (hidden[p] == 0) continue;
    std::uint8_t* px = image.rgba.data() + p * 4;
    px[0] = px[1] = px[2] = 0;  // the root's own background is not readable
    px[3] = 255;
  }
  // Then the windows beneath, from the bottom up, from their pixels kept
  // off screen.
  bool unreadable = false;
  for (std::size_t i = 0; i < beneath; ++i) {
    const Layer& l = layers[i];
    if (l.is_protected) continue;
    bool any = false;
    for (int y = l.top; y < l.bottom && !any; ++y) any = std::find(row_of(y) + l.left, row_of(y) + l.right, 1) != row_of(y) + l.right;
    if (!any) continue;
    Pixmap pixmap = None;
    {
      const std::lock_guard lock(mutex);
      connection->clear_error();
      pixmap = XCompositeNameWindowPixmap(connection->display(), l.window);
      if (connection->failed(true)) pixmap = None;
    }
    if (pixmap == None) {
      unreadable = true;
      continue;
    }
    const bool has_alpha = l.attributes.depth == 32;
    const auto part_width = static_cast<std::uint32_t>(l.right - l.left);
    auto part = get_image(pixmap, l.from_x, l.from_y, part_width, static_cast<std::uint32_t>(l.bottom - l.top),
                          has_alpha, l.attributes.visual);
    {
      const std::lock_guard lock(mutex);
      XFreePixmap(connection->display(), pixmap);
      XFlush(connection->display());
    }
    if (!part) {
      unreadable = true;
      continue;
    }
    for (int y = l.top; y < l.bottom; ++y) {
      for (int x = l.left; x < l.right; ++x) {
        const std::size_t at = std::size_t(y) * width + x;
        if (hidden[at] == 0) continue;
        const std::uint8_t* src = part->rgba.data() + (std::size_t(y - l.top) * part_width + (x - l.left)) * 4;
        std::uint8_t* dst = image.rgba.data() + at * 4;
        if (has_alpha) {
          blend_over(src, dst);
        } else {
          std::copy_n(src, 3, dst);
          dst[3] = 255;
        }
      }
    }
  }
  if (unreadable && !unreadable_warned.exchange(true)) {
    orvane_utils::log::warn(kTarget, "[pixgrab] a window beneath a protected one could not be read: shown black");
  }
}

std::expected<Point, std::string> X11Screens::pointer() {
  std::lock_guard lock(state_->mutex);
  Display* dpy = state_->connection->display();
  ::Window root = None;
  ::Window child = None;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned mask = 0;
  if (XQueryPointer(dpy, state_->connection->root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) == 0) {
    return std::unexpected(std::string("the pointer is on another screen"));
  }
  return Point{static_cast<double>(root_x), static_cast<double>(root_y)};
}

std::expected<CursorImage, std::string> X11Screens::cursor_image() {
  std::lock_guard lock(state_->mutex);
  Display* dpy = state_->connection->display();
  int event_base = 0;
  int error_base = 0;
  if (XFixesQueryExtension(dpy, &event_base, &error_base) == 0) {
    return std::unexpected(std::string("No cursor image: the X server has no XFixes"));
  }
  XFixesCursorImage* cursor = XFixesGetCursorImage(dpy);
  if (cursor == nullptr) return std::unexpected(std::string("No cursor image"));
  CursorImage out{cursor->width, cursor->height, cursor->xhot, cursor->yhot, {}};
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  // XFixes hands premultiplied ARGB, one pixel a long.
  for (std::size_t i = 0; i < std::size_t{out.width} * out.height; ++i) {
    const auto argb = static_cast<std::uint32_t>(cursor->pixels[i]);
    const std::uint32_t a = argb >> 24;
    const auto straight = [a](std::uint32_t c) {
      return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    out.rgba[i * 4] = straight((argb >> 16) & 0xff);
    out.rgba[i * 4 + 1] = straight((argb >> 8) & 0xff);
    out.rgba[i * 4 + 2] = straight(argb & 0xff);
    out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
  XFree(cursor);
  return out;
}

}  // namespace pixgrab

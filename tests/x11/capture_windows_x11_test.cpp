// The capture's window layer on a real X server (Xvfb, openbox, two
// monitors side by side): other programs' windows listed front to back,
// an iconified one left out, a window read after it closed, the monitor a
// window lies on and a window maximised by the window manager; the elements
// inside gtk3-widget-factory's window read over an accessibility bus on
// the test's own session bus, and without such a bus the windows alone with
// one warning.
#include "support/x11_test_support.h"
// The X headers first (see there).
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/accessible_elements.h"
#include "desktop/desktop.h"
#include "tavrel_lib/capture/running_apps.h"
#include "tavrel_lib/capture/window_query.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/log_capture.h"
#include "tvl_testing/session_bus.h"
#include "tvl_testing/temp_dir.h"
#include "support/monitors.h"
#include "support/wm_windows.h"

namespace {

using namespace std::chrono_literals;
using tavrel_lib::capture::WindowLayer;
using tavrel_lib::capture::WindowNode;
using tavrel_lib::capture::WindowQueryOptions;
using tvl_x11_test::eventually;

[[maybe_unused]] testing::Environment* const kBus = testing::AddGlobalTestEnvironment(new tvl_testing::SessionBus);

// Another program's top-level window on a connection of its own, with the
// process id, class and title it announces.
class ClientWindow {
 public:
  ClientWindow(long pid, const char* klass, const std::string& title, int x, int y, int w, int h)
      : dpy_(XOpenDisplay(nullptr)) {
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), 0, 0, 0xffffff);
    XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // Placed where the program asks, as a user-given position is.
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = w;
    size.height = h;
    XSetWMNormalHints(dpy_, window_, &size);
    XClassHint hint{const_cast<char*>("client"), const_cast<char*>(klass)};
    XSetClassHint(dpy_, window_, &hint);
    XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False),
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
  }
  ~ClientWindow() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  std::uint32_t id() const { return static_cast<std::uint32_t>(window_); }
  // The program ends: its connection and its window go.
  void close() {
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }
  void iconify() {
    XIconifyWindow(dpy_, window_, DefaultScreen(dpy_));
    XSync(dpy_, False);
  }
  void maximize() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(dpy_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(dpy_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
  ::Window window_ = 0;
};

// The two monitors the display was split into, as the screens port lists
// them.
std::vector<pixgrab::Monitor> two_monitors() {
  pixgrab::Monitor left;
  left.id = 1;
  left.width = 960;
  left.height = 1080;
  left.is_primary = true;
  pixgrab::Monitor right = left;
  right.id = 2;
  right.x = 960;
  right.is_primary = false;
  return {left, right};
}

class CaptureWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tvl_x11_test::split_screen());
    desktop_ = desktop::create_desktop(desktop::Backend::X11);
    elements_ = desktop::create_accessible_elements(desktop::Backend::X11);
  }
  WindowLayer layer() {
    return WindowLayer(*desktop_.workspace, [] { return two_monitors(); }, elements_.get());
  }
  std::optional<WindowNode> node(std::uint32_t id, const WindowQueryOptions& options = {}) {
    auto nodes = layer().query(options);
    if (!nodes) return std::nullopt;
    for (auto& n : *nodes) {
      if (n.id == id) return n;
    }
    return std::nullopt;
  }

  desktop::Desktop desktop_;
  std::unique_ptr<desktop::AccessibleElements> elements_;
};

TEST_F(CaptureWindowsTest, WindowsFrontToBackAndAWindowReadAfterItClosed) {
  ClientWindow back(52001, "Notes", "notes", 100, 100, 300, 200);
  ASSERT_TRUE(eventually([&] { return node(back.id()).has_value(); })) << "the first window was never listed";
  ClientWindow front(52002, "Shell", "shell", 150, 150, 300, 200);
  ClientWindow iconic(52003, "Iconic", "iconic", 200, 200, 300, 200);
  ASSERT_TRUE(eventually([&] { return node(front.id()) && node(iconic.id()); }));
  iconic.iconify();
  ASSERT_TRUE(eventually([&] { return !node(iconic.id()).has_value(); })) << "an iconified window is still listed";

  const auto ids = layer().list_window_ids();
  const auto at = [&](std::uint32_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(at(front.id()), at(back.id())) << "the window mapped last is in front";
  EXPECT_GT(node(front.id())->z, node(back.id())->z);
  EXPECT_EQ(node(front.id())->app_name, "Shell");
  EXPECT_EQ(node(front.id())->pid, 52002);

  const WindowLayer live = layer();
  const auto windows = live.all();
  const auto handle = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id() == back.id(); });
  ASSERT_NE(handle, windows.end());
  EXPECT_EQ(handle->title(), "notes");
  EXPECT_GE(handle->width().value_or(0), 300u) << "the frame holds the client and its decorations";
  back.close();
  ASSERT_TRUE(eventually([&] { return !handle->title().has_value(); }));
  EXPECT_EQ(handle->title().error(), "Window not found");
  EXPECT_EQ(handle->x().error(), "Window not found");
}

TEST_F(CaptureWindowsTest, TheMonitorOfAWindowAndAMaximisedOne) {
  ClientWindow right(52101, "Right", "right", 1200, 300, 300, 200);
  ClientWindow across(52102, "Across", "across", 800, 300, 400, 200);
  ASSERT_TRUE(eventually([&] { return node(right.id()) && node(across.id()); }));
  const auto frames = desktop_.workspace->windows();
  const auto frame_of = [&](std::uint32_t id) {
    return *std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.id == id; });
  };
  EXPECT_EQ(WindowLayer::display_of(frame_of(right.id()), two_monitors())->id, 2u);
  EXPECT_EQ(WindowLayer::display_of(frame_of(across.id()), two_monitors())->id, 1u)
      << "a window across both belongs to the first it overlaps";
  EXPECT_FALSE(node(right.id())->is_maximized);

  right.maximize();
  // On its way the window manager draws the frame with its borders for a
  // moment (959, 962 wide); a person sees the window once it settled.
  ASSERT_TRUE(eventually([&] {
    const auto n = node(right.id());
    return n && n->x == 960 && n->width == 960u;
  })) << "the window manager never laid the maximised window over its monitor";
  const auto maximised = node(right.id());
  EXPECT_TRUE(maximised->is_maximized) << "a window covering its monitor is not taken as maximised";
  EXPECT_FALSE(node(across.id())->is_maximized);
}

TEST_F(CaptureWindowsTest, RunningAppsOnceEach) {
  ClientWindow one(52201, "Gedit", "a", 100, 100, 300, 200);
  ClientWindow two(52202, "Gedit", "b", 150, 150, 300, 200);
  ClientWindow other(52203, "alpha", "c", 200, 200, 300, 200);
  ClientWindow tiny(52204, "Tiny", "d", 200, 200, 10, 10);
  ASSERT_TRUE(eventually([&] { return node(one.id()) && node(two.id()) && node(other.id()) && node(tiny.id()); }));
  EXPECT_EQ(tavrel_lib::capture::list_running_window_apps(layer()), (std::vector<std::string>{"alpha", "Gedit"}));
}

// Every node below `nodes`, in pre-order.
void flatten(const std::vector<WindowNode>& nodes, std::vector<WindowNode>& out) {
  for (const auto& n : nodes) {
    out.push_back(n);
    flatten(n.children, out);
  }
}

// Whether a name has an owner on the test's session bus.
bool owned(const char* name) {
  return tvl_testing::as_panel([name](GDBusConnection* bus) {
           GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "NameHasOwner",
                                                         g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
           gboolean has = FALSE;
           if (reply != nullptr) {
             g_variant_get(reply, "(b)", &has);
             g_variant_unref(reply);
           }
           return has ? std::string() : std::string("no owner");
         }).empty();
}

// The session's accessibility bus, as a desktop session starts it. Ended
// with SIGTERM, on which the launcher stops the bus it started (and the
// registry on it goes with the bus).
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const std::filesystem::path& log)
      : launcher_({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                  {.output_file = log.string(), .parent_death_signal = SIGTERM}) {}
  ~AccessibilityBus() {
    launcher_.signal(SIGTERM);
    launcher_.wait_for(5s);
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

 private:
  tvl_testing::ChildProcess launcher_;
};

TEST_F(CaptureWindowsTest, ElementsInsideAnotherProgramsWindow) {
  tvl_testing::TempDir dir;
  AccessibilityBus bus(dir.path() / "bus.log");
  ASSERT_TRUE(eventually([] { return owned("org.a11y.Bus"); }, 10s)) << "the accessibility bus did not start";
  tvl_testing::ChildProcess factory(
      {"gtk3-widget-factory"},
      {.env = {"NO_AT_BRIDGE=0"}, .output_file = (dir.path() / "factory.log").string(), .parent_death_signal = SIGKILL});
  WindowQueryOptions options;
  options.include_children = true;
  options.deep_search = true;
  options.include_zero_size = true;
  std::vector<WindowNode> inside;
  std::optional<WindowNode> window;
  ASSERT_TRUE(eventually(
      [&] {
        const auto nodes = layer().query(options);
        if (!nodes) return false;
        for (const auto& n : *nodes) {
          if (n.pid == factory.pid()) window = n;
        }
        if (!window) return false;
        inside.clear();
        flatten(window->children, inside);
        return inside.size() > 20;
      },
      30s))
      << "gtk3-widget-factory's window and its elements never showed: " << (window ? "window" : "no window")
      << ", " << inside.size() << " elements; accessible elements available: " << elements_->available()
      << "; the program " << (elements_->application(factory.pid()) ? "offers" : "does not offer") << " elements";
  std::vector<std::string> labels;
  for (const auto& n : inside) {
    EXPECT_GE(n.id, 2147483648u);
    EXPECT_EQ(n.pid, factory.pid());
    EXPECT_EQ(n.app_name, window->app_name);
    labels.push_back(n.title);
  }
  EXPECT_NE(std::find(labels.begin(), labels.end(), "push button"), labels.end())
      << "no element was labelled by its role";
  EXPECT_LE(inside.size(), 1023u);

  // Without children asked for, the same window comes alone.
  const auto plain = node(window->id);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->children.empty());
}

// A program that stops answering (stopped here; hung in practice) costs
// the window list a bounded wait, not one per element, and its window is
// still listed.
TEST_F(CaptureWindowsTest, AProgramThatStopsAnsweringHoldsTheQueryUpOnlyBriefly) {
  tvl_testing::TempDir dir;
  AccessibilityBus bus(dir.path() / "bus.log");
  ASSERT_TRUE(eventually([] { return owned("org.a11y.Bus"); }, 10s)) << "the accessibility bus did not start";
  tvl_testing::ChildProcess factory(
      {"gtk3-widget-factory"},
      {.env = {"NO_AT_BRIDGE=0"}, .output_file = (dir.path() / "factory.log").string(), .parent_death_signal = SIGKILL});
  WindowQueryOptions options;
  options.include_children = true;
  options.deep_search = true;
  const auto window_of_factory = [&]() -> std::optional<WindowNode> {
    const auto nodes = layer().query(options);
    if (!nodes) return std::nullopt;
    for (const auto& n : *nodes) {
      if (n.pid == factory.pid()) return n;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually(
      [&] {
        const auto window = window_of_factory();
        return window && !window->children.empty();
      },
      30s))
      << "gtk3-widget-factory's elements never showed";

  ASSERT_EQ(::kill(factory.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto window = window_of_factory();
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(factory.pid(), SIGCONT);
  EXPECT_TRUE(window.has_value()) << "the stopped program's window was left out";
  EXPECT_LT(took, 3s) << "the query waited "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(CaptureWindowsTest, WithoutAnAccessibilityBusTheWindowsComeAloneWithOneWarning) {
  tvl_testing::LogCapture log;
  ClientWindow client(52301, "Notes", "notes", 100, 100, 300, 200);
  WindowQueryOptions options;
  options.include_children = true;
  ASSERT_TRUE(eventually([&] { return node(client.id(), options).has_value(); }));
  EXPECT_TRUE(node(client.id(), options)->children.empty());
  EXPECT_EQ(log.with("accessible elements cannot be read").size(), 1u);
}

}  // namespace

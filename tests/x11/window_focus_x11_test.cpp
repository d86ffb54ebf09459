// The foreground services on a real X server (Xvfb with openbox): other
// programs' GTK windows are remembered and brought back, also when a worker
// thread asks through the main loop; the smallest window under a point is
// brought to the front; and the text selected in the window in front is
// read through PRIMARY, or by a real Control+C with the user's clipboard
// put back, or not at all when nothing is selected.
#include "support/x11_test_support.h"
#include "support/text_window_client.h"

#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "desktop/desktop.h"
#include "engine_test_support.h"
#include "shell/app.h"
#include "tavrel_lib/keyboard/engine.h"
#include "tavrel_lib/selection/selection.h"
#include "tavrel_lib/setup/platform.h"
#include "tavrel_lib/focus/focus.h"
#include "tvl_runtime/runtime.h"
#include "tvl_testing/child_process.h"
#include "tvl_testing/temp_dir.h"

namespace tavrel_lib {
namespace {

using namespace std::chrono_literals;
using tvl_x11_test::eventually;

// Another program's GTK text window, started with `text` in it.
class GtkWindow {
 public:
  GtkWindow(const std::filesystem::path& dir, std::string_view name, std::string text = {})
      : mirror_(dir / name),
        child_({TEXT_WINDOW_BINARY, mirror_.string(), std::move(text)},
               {.env = {}, .output_file = (dir / (std::string(name) + ".out")).string()}) {}
  bool wait_ready() const {
    return eventually([this] { return std::filesystem::exists(mirror_.string() + ".ready"); }, 20s);
  }
  std::int32_t pid() const { return static_cast<std::int32_t>(child_.pid()); }

 private:
  std::filesystem::path mirror_;
  tvl_testing::ChildProcess child_;
};

// A bare top-level window of another client, announcing a made-up process
// id (the window manager takes it as given).
class BareWindow {
 public:
  BareWindow(std::uint32_t pid, std::uint16_t width, std::uint16_t height) : c_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t window = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const char* name = "_NET_WM_PID";
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, reply->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(reply);
    const char wm_class[] = "bare\0Bare";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof(wm_class),
                        wm_class);
    xcb_map_window(c_, window);
    xcb_flush(c_);
  }
  ~BareWindow() { xcb_disconnect(c_); }
  BareWindow(const BareWindow&) = delete;
  BareWindow& operator=(const BareWindow&) = delete;

 private:
  xcb_connection_t* c_;
};

class WindowFocusX11Test : public ::testing::Test {
 protected:
  void SetUp() override { tvl_x11_test::log_at_info(); }
  bool in_front(std::int32_t pid) { return focus::is_pid_active(*desktop_.workspace, pid); }

  tvl_testing::TempDir dir_;
  desktop::Desktop desktop_ = desktop::create_desktop(desktop::Backend::X11);
};

TEST_F(WindowFocusX11Test, RestoreBringsTheSavedWindowBackAlsoWhenAWorkerAsks) {
  GtkWindow a(dir_.path(), "a");
  ASSERT_TRUE(a.wait_ready());
  ASSERT_TRUE(eventually([&] { return in_front(a.pid()); }));
  const auto front = focus::get_active_window(*desktop_.workspace);
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->path, std::filesystem::canonical(TEXT_WINDOW_BINARY).string());
  EXPECT_EQ(front->exec_name, "gtk_text_window");
  EXPECT_FALSE(focus::is_self_window(*front));

  focus::WindowFocus focus(*desktop_.workspace);
  focus.save_last_window_pid();
  ASSERT_EQ(focus.get_last_window_pid(), a.pid());

  GtkWindow b(dir_.path(), "b");
  ASSERT_TRUE(b.wait_ready());
  ASSERT_TRUE(eventually([&] { return in_front(b.pid()); }));
  EXPECT_TRUE(focus.restore_last_window_and_wait(500ms)) << "A is not in front 500 ms after the restore";

  // The program as it runs: activations belong to the main loop, and a
  // worker's request waits for the loop to make it.
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  std::thread loop([&] { app.run(); });
  ASSERT_TRUE(eventually([&] { return !app.on_main_thread(); })) << "the main loop never started";
  focus.set_main_thread(focus::MainThread{
      .on_main_thread = [&app] { return app.on_main_thread(); },
      .run_and_wait = [&app](std::function<void()> task, std::chrono::milliseconds limit) {
        return app.run_on_main_thread_and_wait(std::move(task), limit);
      }});
  ASSERT_TRUE(desktop_.workspace->activate(b.pid()).has_value());
  ASSERT_TRUE(eventually([&] { return in_front(b.pid()); }));
  bool restored = false;
  std::thread worker([&] { restored = focus.restore_last_window_and_wait(500ms); });
  worker.join();
  EXPECT_TRUE(restored) << "A is not in front 500 ms after a worker's restore";
  app.exit(0);
  loop.join();
}

TEST_F(WindowFocusX11Test, TheSmallestWindowUnderAPointComesToTheFront) {
  GtkWindow big(dir_.path(), "big");
  ASSERT_TRUE(big.wait_ready());
  constexpr std::int32_t kSmallPid = 42424;
  BareWindow small(kSmallPid, 200, 120);
  std::optional<desktop::WindowFrame> small_frame;
  std::optional<desktop::WindowFrame> big_frame;
  // Framed and placed: the window manager may frame a new window first and
  // move it after, so the frames count once two looks in a row agree (a
  // person points at a window where it has settled).
  std::pair<int, int> small_at{-1, -1};
  std::pair<int, int> big_at{-1, -1};
  ASSERT_TRUE(eventually([&] {
    small_frame.reset();
    big_frame.reset();
    for (const auto& frame : desktop_.workspace->windows()) {
      if (frame.pid == kSmallPid) small_frame = frame;
      if (frame.pid == big.pid()) big_frame = frame;
    }
    if (!small_frame || !big_frame || small_frame->width < 200 || small_frame->height < 120) return false;
    const std::pair small_now{small_frame->x, small_frame->y};
    const std::pair big_now{big_frame->x, big_frame->y};
    const bool settled = small_now == small_at && big_now == big_at;
    small_at = small_now;
    big_at = big_now;
    if (!settled) std::this_thread::sleep_for(100ms);
    return settled;
  }, 20s)) << "the window manager never framed and placed both windows";
  EXPECT_GE(big_frame->width, 600);
  EXPECT_GE(big_frame->height, 400);

  ASSERT_TRUE(desktop_.workspace->activate(big.pid()).has_value());
  ASSERT_TRUE(eventually([&] { return in_front(big.pid()); }, 20s));
  focus::WindowFocus focus(*desktop_.workspace);
  EXPECT_TRUE(focus.focus_app_at_point(small_frame->x + small_frame->width / 2,
                                       small_frame->y + small_frame->height / 2));
  // The window manager's activation, on a machine running eight such tests.
  EXPECT_TRUE(eventually([&] { return in_front(kSmallPid); }, 20s));
}

// The user's Control plus a key, on the display's own keyboard.
void control(tvl_x11_test::Keyboard& keyboard, KeySym key) {
  keyboard.press(XK_Control_L);
  keyboard.tap(key);
  keyboard.release(XK_Control_L);
}

TEST_F(WindowFocusX11Test, SelectionComesThroughPrimaryOrACopyAndNothingSelectedIsNone) {
  tvl_x11_test::Keyboard keyboard;
  shell::App app{shell::create_backend(shell::BackendKind::Headless), tvl_runtime::global()};
  auto engine = std::make_shared<keyboard::Engine>(app, keyboard::test::open_empty_store(dir_ / "db"),
                                                   setup::engine_platform(setup::Platform::X11));
  desktop::Workspace& workspace = engine->workspace();
  auto read = [&](bool primary_known) {
    return selection::read_foreground_selection(selection::SelectionSources{
        .primary = &engine->primary_selection(),
        .input = &engine->input(),
        .clipboard = &engine->clipboard(),
        .foreground = [&] { return workspace.foreground(); },
        .primary_owner = [&, primary_known]() -> std::optional<desktop::Application> {
          if (!primary_known) return std::nullopt;
          return workspace.selection_owner();
        }});
  };
  auto clipboard_text = [&] { return engine->clipboard().get_text(); };

  GtkWindow editor(dir_.path(), "editor", "picked words");
  ASSERT_TRUE(editor.wait_ready());
  ASSERT_TRUE(eventually([&] { return in_front(editor.pid()); }));
  ASSERT_TRUE(engine->clipboard().set_text("user clip"));

  control(keyboard, XK_a);
  ASSERT_TRUE(eventually([&] {
    const auto owner = workspace.selection_owner();
    return owner && owner->pid == editor.pid();
  })) << "the editor never owned PRIMARY";
  EXPECT_EQ(read(true), "picked words");
  EXPECT_EQ(clipboard_text(), "user clip") << "PRIMARY answered; nothing was copied";

  // PRIMARY not to be had: the editor is asked to copy.
  EXPECT_EQ(read(false), "picked words");
  EXPECT_EQ(clipboard_text(), "user clip") << "the user's clipboard is back";

  // Nothing selected: the editor copies nothing, and the clipboard's old
  // text is not taken for a selection.
  control(keyboard, XK_End);
  EXPECT_TRUE(eventually([&] { return !read(true).has_value(); }, 10s));
  EXPECT_EQ(clipboard_text(), "user clip");

  engine->shutdown();
}

}  // namespace
}  // namespace tavrel_lib

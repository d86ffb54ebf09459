// The X11 workspace on a real X server (Xvfb with openbox, started by the
// x11 test main): other programs' windows, each carrying its own process id,
// class and title, are seen in front, listed, and brought to the front by
// process id through the window manager; their frames are listed topmost
// first, and the owner of the selection is traced to its program.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.h"
#include "tvl_testing/xvfb_display.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Another program with a top-level window, on its own connection. The
// process id it announces is made up: the window manager takes it as given.
class OtherProgram {
 public:
  OtherProgram(std::uint32_t pid, std::string_view instance, std::string_view klass, std::string_view title)
      : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_) != 0) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::string wm_class(instance);
    wm_class.push_back('\0');
    wm_class.append(klass);
    wm_class.push_back('\0');
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c_, window_);
    // Mapped by the time the test goes on.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~OtherProgram() { xcb_disconnect(c_); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  bool connected() const { return xcb_connection_has_error(c_) == 0; }
  xcb_window_t window() const { return window_; }

  // Asks the window manager to iconify the window, as its minimise button does.
  void iconify() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c_);
  }

  // Takes the PRIMARY selection with an unmapped window of its own that
  // carries no process id, as toolkits do.
  void own_primary_with_hidden_window() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t hidden = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, hidden, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(c_, hidden, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
    xcb_flush(c_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

// Polls until `done` holds; the window manager acts on its own time.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class X11WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { workspace_ = create_desktop(Backend::X11).workspace; }
  std::unique_ptr<Workspace> workspace_;
};

TEST_F(X11WorkspaceTest, SeesListsAndActivatesOtherProgramsByProcessId) {
  OtherProgram editor(41001, "gedit", "Gedit", "notes.txt – Editor");
  ASSERT_TRUE(editor.connected());
  ASSERT_TRUE(eventually([&] {
    const auto front = workspace_->foreground();
    return front && front->pid == 41001;
  })) << "the window manager never focused the first window";
  const auto front = workspace_->foreground();
  EXPECT_EQ(front->name, "Gedit");
  EXPECT_EQ(front->id, "Gedit");
  EXPECT_EQ(front->title, "notes.txt – Editor");

  OtherProgram terminal(41002, "xterm", "XTerm", "shell");
  ASSERT_TRUE(terminal.connected());
  ASSERT_TRUE(eventually([&] {
    const auto f = workspace_->foreground();
    return f && f->pid == 41002;
  }));

  const auto running = workspace_->running();
  int editors = 0;
  int terminals = 0;
  for (const auto& app : running) {
    editors += app.pid == 41001 ? 1 : 0;
    terminals += app.pid == 41002 ? 1 : 0;
  }
  EXPECT_EQ(editors, 1);
  EXPECT_EQ(terminals, 1);

  ASSERT_TRUE(workspace_->activate(41001).has_value());
  EXPECT_TRUE(eventually([&] {
    const auto f = workspace_->foreground();
    return f && f->pid == 41001;
  })) << "activation did not bring the editor back";
  ASSERT_TRUE(workspace_->activate(41002).has_value());
  EXPECT_TRUE(eventually([&] {
    const auto f = workspace_->foreground();
    return f && f->pid == 41002;
  }));
}

TEST_F(X11WorkspaceTest, ActivatingAProcessWithoutWindowsSaysSo) {
  OtherProgram editor(41101, "gedit", "Gedit", "x");
  ASSERT_TRUE(editor.connected());
  ASSERT_TRUE(eventually([&] {
    for (const auto& app : workspace_->running()) {
      if (app.pid == 41101) return true;
    }
    return false;
  }));
  const auto refused = workspace_->activate(999999);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no window belongs to process 999999");
}

TEST_F(X11WorkspaceTest, FramesExecutablePathAndTheOwnerOfTheSelection) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  OtherProgram program(self, "editor", "Editor", "frames");
  ASSERT_TRUE(program.connected());
  ASSERT_TRUE(eventually([&] {
    const auto f = workspace_->foreground();
    return f && f->title == "frames";
  }));
  EXPECT_EQ(workspace_->foreground()->path, std::filesystem::read_symlink("/proc/self/exe").string());

  // The frame holds the 200 by 100 client and the decorations around it.
  std::optional<WindowFrame> frame;
  ASSERT_TRUE(eventually([&] {
    for (const auto& f : workspace_->windows()) {
      if (f.title == "frames") frame = f;
    }
    return frame.has_value();
  }));
  EXPECT_EQ(frame->id, program.window()) << "the client's own window, not the frame around it";
  EXPECT_EQ(frame->pid, static_cast<std::int32_t>(self));
  EXPECT_EQ(frame->app_name, "Editor");
  EXPECT_GE(frame->width, 200);
  EXPECT_GE(frame->height, 100);
  EXPECT_FALSE(frame->minimized);
  EXPECT_TRUE(frame->mapped);
  EXPECT_EQ(workspace_->windows().front().title, "frames") << "topmost first";

  program.own_primary_with_hidden_window();
  EXPECT_TRUE(eventually([&] {
    const auto owner = workspace_->selection_owner();
    return owner && owner->pid == static_cast<std::int32_t>(self) && owner->name == "Editor";
  })) << "the hidden owner was not traced to its program's window";
}

TEST_F(X11WorkspaceTest, AnIconifiedWindowIsListedAsHiddenAndNotShown) {
  OtherProgram shown(41201, "shown", "Shown", "shown window");
  OtherProgram iconic(41202, "iconic", "Iconic", "iconic window");
  ASSERT_TRUE(shown.connected() && iconic.connected());
  const auto find = [&](xcb_window_t id) -> std::optional<WindowFrame> {
    for (const auto& f : workspace_->windows()) {
      if (f.id == id) return f;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return find(shown.window()) && find(iconic.window()); }));
  iconic.iconify();
  ASSERT_TRUE(eventually([&] {
    const auto f = find(iconic.window());
    return f && f->minimized && !f->mapped;
  })) << "the iconified window was not seen as hidden";
  const auto other = find(shown.window());
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->minimized);
  EXPECT_TRUE(other->mapped);
  EXPECT_EQ(find(iconic.window())->title, "iconic window");
  EXPECT_EQ(find(iconic.window())->pid, 41202);
}

// A display of the test's own with no window manager: the test plays the
// window manager, setting the root window's lists and the focus itself,
// on a connection of its own.
class X11WorkspaceWithoutWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.start({.window_manager = false}, &error)) << error;
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c_), 0);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    workspace_ = create_desktop(Backend::X11).workspace;
  }
  void TearDown() override {
    workspace_.reset();
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  // Sets a list of windows on the root window, as a window manager does.
  void set_root_windows(const char* name, const std::vector<xcb_window_t>& windows) {
    const auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    ASSERT_NE(reply, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, reply->atom, XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
    std::free(reply);
    sync();
  }
  void focus(xcb_window_t window) {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
  }
  // Everything asked so far is done by the server.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  tvl_testing::XvfbDisplay display_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::unique_ptr<Workspace> workspace_;
};

// A window manager names a window active some time after it gave it the
// keyboard; on a loaded machine a person types into the new window well
// before that. The test plays one that is late: the active window still
// names the window before while the keys already go to the new one.
TEST_F(X11WorkspaceWithoutWindowManager, TheKeyboardWindowIsTheOneTheKeysGoToEvenBeforeItIsNamedActive) {
  OtherProgram before(42001, "gedit", "Gedit", "before");
  OtherProgram after(42002, "xterm", "XTerm", "after");
  ASSERT_TRUE(before.connected() && after.connected());

  set_root_windows("_NET_ACTIVE_WINDOW", {before.window()});
  focus(before.window());
  EXPECT_EQ(workspace_->active_window(), before.window());

  focus(after.window());
  EXPECT_EQ(workspace_->active_window(), after.window()) << "keys typed into the new window counted as the old one's";
  // And its program is the one in front: a program waiting for its window
  // to come back before it types took the old name for the focus back.
  const auto front = workspace_->foreground();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, 42002);

  // Keys that follow the pointer, or go nowhere: the window manager's word
  // is all there is.
  focus(XCB_INPUT_FOCUS_POINTER_ROOT);
  EXPECT_EQ(workspace_->active_window(), before.window());
  EXPECT_EQ(workspace_->foreground().value_or(Application{}).pid, 42001);
  focus(XCB_NONE);
  set_root_windows("_NET_ACTIVE_WINDOW", {after.window()});
  EXPECT_EQ(workspace_->active_window(), after.window());
  EXPECT_EQ(workspace_->foreground().value_or(Application{}).pid, 42002);
}

// Toolkits hand the keyboard between a top-level window and a child
// window of their own (GTK's focus window answers the window manager's
// "take focus"), as a new window comes up and the person starts typing
// into it: it is one window all the same, the one the window manager
// manages, or without one the window just below the root.
TEST_F(X11WorkspaceWithoutWindowManager, AChildWindowWithTheKeyboardCountsAsItsTopLevelWindow) {
  const auto window = [&](xcb_window_t parent) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c_, w);
    return w;
  };
  const xcb_window_t toplevel = window(root_);
  const xcb_window_t focus_child = window(toplevel);
  focus(toplevel);
  EXPECT_EQ(workspace_->active_window(), toplevel);
  focus(focus_child);
  EXPECT_EQ(workspace_->active_window(), toplevel) << "the keys typed into one window counted as another's";

  // A window manager's frame around the program's window, which it marks
  // as managed with WM_STATE.
  const xcb_window_t frame = window(root_);
  const xcb_window_t client = window(frame);
  const xcb_window_t client_child = window(client);
  const char* name = "WM_STATE";
  xcb_intern_atom_reply_t* state = xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  ASSERT_NE(state, nullptr);
  const std::uint32_t normal[] = {1, XCB_WINDOW_NONE};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, client, state->atom, state->atom, 32, 2, normal);
  std::free(state);
  focus(client_child);
  EXPECT_EQ(workspace_->active_window(), client);
  focus(client);
  EXPECT_EQ(workspace_->active_window(), client);
  focus(toplevel);
  EXPECT_EQ(workspace_->active_window(), toplevel);
}

// The window manager's list can name a window that is already gone (closed
// between the list and the reading of its properties): the others are
// listed all the same.
TEST_F(X11WorkspaceWithoutWindowManager, AWindowGoneBeforeItIsReadIsLeftOutAndTheRestListed) {
  OtherProgram editor(43001, "gedit", "Gedit", "notes");
  OtherProgram shell(43002, "xterm", "XTerm", "shell");
  ASSERT_TRUE(editor.connected() && shell.connected());
  // A number no window has: the server answers every question about it
  // with an error.
  const xcb_window_t gone = xcb_generate_id(c_);
  for (const char* name : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
    set_root_windows(name, {editor.window(), gone, shell.window()});
  }
  const auto frames = workspace_->windows();
  std::vector<std::uint64_t> ids;
  for (const auto& f : frames) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{shell.window(), editor.window()})) << "front to back, the gone one left out";
  for (const auto& f : frames) EXPECT_FALSE(f.title.empty()) << f.id;
}

TEST(X11WorkspaceWithoutDisplay, AnswersEmptyInsteadOfFailing) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("DISPLAY", ":9999", 1);
  auto workspace = create_desktop(Backend::X11).workspace;
  EXPECT_FALSE(workspace->foreground().has_value());
  EXPECT_TRUE(workspace->running().empty());
  EXPECT_FALSE(workspace->activate(1).has_value());
  ::setenv("DISPLAY", previous.c_str(), 1);
}

}  // namespace
}  // namespace desktop

#include "x11/x11_workspace.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "orvane_utils/log.h"

namespace desktop::x11 {
namespace {

constexpr std::string_view kTarget = "desktop::x11";
// Window managers that honour focus-stealing prevention still obey a
// request whose source says it comes from a pager, which is what a program
// switching to another on the user's behalf is.
constexpr std::uint32_t kSourcePager = 2;
// Far beyond any real title or client list; a property is read in one go.
constexpr std::uint32_t kMaxPropertyWords = 1u << 16;

template <typename T>
struct FreeReply {
  void operator()(T* reply) const noexcept { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The process name the kernel keeps; empty when the process is gone or not
// ours to see.
std::string process_name(std::int32_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The executable's path; empty when the process is gone or not ours to see.
std::string executable_path(std::int32_t pid) {
  if (pid <= 0) return {};
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : path.string();
}

}  // namespace

struct X11Workspace::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t active_window = XCB_ATOM_NONE, wm_pid = XCB_ATOM_NONE, client_list = XCB_ATOM_NONE,
             client_list_stacking = XCB_ATOM_NONE, net_wm_name = XCB_ATOM_NONE, utf8_string = XCB_ATOM_NONE,
             frame_extents = XCB_ATOM_NONE, wm_state = XCB_ATOM_NONE, state_hidden = XCB_ATOM_NONE,
             primary = XCB_ATOM_PRIMARY, managed_state = XCB_ATOM_NONE;
  std::uint32_t resource_id_mask = 0;

  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }

  bool broken() const { return xcb_connection_has_error(c) != 0; }

  xcb_atom_t atom(const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  xcb_get_property_cookie_t ask_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    return xcb_get_property(c, 0, window, name, type, 0, kMaxPropertyWords);
  }

  // The answer to `ask_property`, or nothing when the window has no such
  // property or is gone. Every request asked must be answered here, once.
  std::optional<Property> take_property(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return Property{reply->type, reply->format, std::string(data, static_cast<std::size_t>(std::max(length, 0)))};
  }

  // The property, or nothing when the window has none or is gone.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (window == XCB_WINDOW_NONE || name == XCB_ATOM_NONE) return std::nullopt;
    return take_property(ask_property(window, name, type));
  }

  static std::vector<std::uint32_t> words_of(const std::optional<Property>& p) {
    std::vector<std::uint32_t> out;
    if (!p || p->format != 32) return out;
    out.resize(p->bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
    return out;
  }

  std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    return words_of(property(window, name, type));
  }

  xcb_window_t active() {
    const auto w = words(root, active_window, XCB_ATOM_WINDOW);
    return w.empty() ? xcb_window_t{XCB_WINDOW_NONE} : w.front();
  }

  // The window the server sends the keyboard's keys to now; none when the
  // keys follow the pointer or go nowhere.
  xcb_window_t input_focus() {
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!reply) return XCB_WINDOW_NONE;
    const xcb_window_t focus = reply->focus;
    if (focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == root) return XCB_WINDOW_NONE;
    return focus;
  }

  // The top-level window `window` belongs to: the window the window
  // manager manages (the one with WM_STATE) when there is one above it,
  // else its ancestor just below the root. Toolkits move the keyboard
  // between a top-level window and a child of it of their own (a focus
  // window taking the window manager's focus), which is still one window
  // to the person typing.
  xcb_window_t toplevel_of(xcb_window_t window) {
    if (window == focus_asked) return focus_toplevel;
    xcb_window_t managed = XCB_WINDOW_NONE;
    xcb_window_t below_root = window;
    // Deep enough for any toolkit's nesting, and an end should the tree
    // change under the walk.
    constexpr int kMostLevels = 16;
    xcb_window_t at = window;
    for (int level = 0; level < kMostLevels && at != XCB_WINDOW_NONE && at != root; ++level) {
      if (property(at, managed_state, XCB_ATOM_ANY)) {
        managed = at;
        break;
      }
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr));
      if (!tree) break;
      below_root = at;
      at = tree->parent;
    }
    if (managed == XCB_WINDOW_NONE) return below_root;
    // Only a managed window's answer is kept: one not yet managed may be
    // put into a frame of the window manager's a moment later.
    focus_asked = window;
    focus_toplevel = managed;
    return managed;
  }
  xcb_window_t focus_asked = XCB_WINDOW_NONE;
  xcb_window_t focus_toplevel = XCB_WINDOW_NONE;

  std::int32_t pid_of(xcb_window_t window) {
    const auto w = words(window, wm_pid, XCB_ATOM_CARDINAL);
    return w.empty() ? 0 : static_cast<std::int32_t>(w.front());
  }

  std::vector<xcb_window_t> clients(xcb_atom_t list) { return words(root, list, XCB_ATOM_WINDOW); }

  // _NET_WM_NAME (UTF-8) when the window has one, else WM_NAME.
  static std::string title_of(const std::optional<Property>& net_name, const std::optional<Property>& wm_name) {
    if (net_name) return net_name->bytes;
    if (!wm_name) return {};
    return wm_name->type == XCB_ATOM_STRING ? latin1_to_utf8(wm_name->bytes) : wm_name->bytes;
  }

  // The class of WM_CLASS ("instance\0class\0", in Latin-1), else its
  // instance; empty without one.
  static std::string class_of(const std::optional<Property>& wm_class) {
    if (!wm_class) return {};
    const std::string& b = wm_class->bytes;
    const auto end = b.find('\0');
    std::string instance = latin1_to_utf8(b.substr(0, end));
    if (end != std::string::npos) {
      const auto rest = b.substr(end + 1);
      std::string klass = latin1_to_utf8(rest.substr(0, rest.find('\0')));
      if (!klass.empty()) return klass;
    }
    return instance;
  }

  // Its four properties are asked at once: one round trip to the server.
  Application describe(xcb_window_t window) {
    const auto pid = ask_property(window, wm_pid, XCB_ATOM_CARDINAL);
    const auto wm_class = ask_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto net_name = ask_property(window, net_wm_name, utf8_string);
    const auto wm_name = ask_property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    Application app;
    const auto pids = words_of(take_property(pid));
    app.pid = pids.empty() ? 0 : static_cast<std::int32_t>(pids.front());
    app.id = class_of(take_property(wm_class));
    const auto net = take_property(net_name);
    app.title = title_of(net, take_property(wm_name));
    app.name = !app.id.empty() ? app.id : process_name(app.pid);
    app.path = executable_path(app.pid);
    return app;
  }

  // Each client's outer frame on the root window: its own area, moved to
  // root coordinates, grown by the decorations the window manager reports.
  // Every question about every window is asked before any answer is read,
  // so the whole list costs one round trip to the server, not ten a window.
  // A window gone meanwhile answers errors, and is left out.
  std::vector<WindowFrame> frames(const std::vector<xcb_window_t>& windows) {
    struct Asked {
      xcb_window_t window;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t origin;
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_property_cookie_t extents, states, pid, wm_class, net_name, wm_name;
    };
    std::vector<Asked> asked;
    asked.reserve(windows.size());
    for (const xcb_window_t window : windows) {
      asked.push_back(Asked{window,
                            xcb_get_geometry(c, window),
                            xcb_translate_coordinates(c, window, root, 0, 0),
                            xcb_get_window_attributes(c, window),
                            ask_property(window, frame_extents, XCB_ATOM_CARDINAL),
                            ask_property(window, wm_state, XCB_ATOM_ATOM),
                            ask_property(window, wm_pid, XCB_ATOM_CARDINAL),
                            ask_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                            ask_property(window, net_wm_name, utf8_string),
                            ask_property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY)});
    }
    std::vector<WindowFrame> out;
    out.reserve(asked.size());
    for (const Asked& a : asked) {
      Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, a.geometry, nullptr));
      Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, a.origin, nullptr));
      Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
      const auto extents = words_of(take_property(a.extents));  // left, right, top, bottom
      const auto states = words_of(take_property(a.states));
      const auto pid = words_of(take_property(a.pid));
      const auto wm_class = take_property(a.wm_class);
      const auto net_name = take_property(a.net_name);
      const auto wm_name = take_property(a.wm_name);
      if (!geometry || !origin || !attributes) continue;
      const auto extent = [&](std::size_t i) { return extents.size() == 4 ? static_cast<std::int32_t>(extents[i]) : 0; };
      WindowFrame& f = out.emplace_back();
      f.id = a.window;
      f.x = origin->dst_x - extent(0);
      f.y = origin->dst_y - extent(2);
      f.width = geometry->width + extent(0) + extent(1);
      f.height = geometry->height + extent(2) + extent(3);
      f.minimized = std::find(states.begin(), states.end(), state_hidden) != states.end();
      f.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      f.pid = pid.empty() ? 0 : static_cast<std::int32_t>(pid.front());
      f.app_name = class_of(wm_class);
      if (f.app_name.empty()) f.app_name = process_name(f.pid);
      f.title = title_of(net_name, wm_name);
    }
    return out;
  }

  // Which client window shares `window`'s X connection: the ids a client
  // creates differ only in the bits of the resource mask.
  xcb_window_t client_of_connection(xcb_window_t window) {
    const std::uint32_t base = window & ~resource_id_mask;
    for (const xcb_window_t client : clients(client_list)) {
      if ((client & ~resource_id_mask) == base) return client;
    }
    return XCB_WINDOW_NONE;
  }
};

X11Workspace::X11Workspace(std::string display_name) : display_name_(std::move(display_name)) {}

X11Workspace::~X11Workspace() = default;

X11Workspace::Connection* X11Workspace::connection() {
  if (connection_ && !connection_->broken()) return connection_.get();
  connection_.reset();
  auto conn = std::make_unique<Connection>();
  int screen_number = 0;
  conn->c = xcb_connect(display_name_.empty() ? nullptr : display_name_.c_str(), &screen_number);
  if (conn->broken()) {
    orvane_utils::log::warn(kTarget, "[Desktop] cannot reach the display {}",
                            display_name_.empty() ? "of $DISPLAY" : display_name_);
    return nullptr;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return nullptr;
  conn->root = screens.data->root;
  conn->resource_id_mask = xcb_get_setup(conn->c)->resource_id_mask;
  conn->active_window = conn->atom("_NET_ACTIVE_WINDOW");
  conn->wm_pid = conn->atom("_NET_WM_PID");
  conn->client_list = conn->atom("_NET_CLIENT_LIST");
  conn->client_list_stacking = conn->atom("_NET_CLIENT_LIST_STACKING");
  conn->net_wm_name = conn->atom("_NET_WM_NAME");
  conn->utf8_string = conn->atom("UTF8_STRING");
  conn->frame_extents = conn->atom("_NET_FRAME_EXTENTS");
  conn->wm_state = conn->atom("_NET_WM_STATE");
  conn->state_hidden = conn->atom("_NET_WM_STATE_HIDDEN");
  conn->managed_state = conn->atom("WM_STATE");
  connection_ = std::move(conn);
  return connection_.get();
}

std::optional<Application> X11Workspace::foreground() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (conn == nullptr) return std::nullopt;
  // The program the keys go to, as `active_window` tells the window: the
  // window manager names it active only a while later on a loaded machine,
  // and a program that waits for a window of its own to come back before
  // it types would type into the one the person clicked meanwhile. A
  // window with the keyboard that names no process (a window manager's own
  // focus window) leaves the answer to the window manager.
  if (const xcb_window_t focus = conn->input_focus(); focus != XCB_WINDOW_NONE) {
    if (Application app = conn->describe(conn->toplevel_of(focus)); app.pid != 0) return app;
  }
  const xcb_window_t window = conn->active();
  if (window == XCB_WINDOW_NONE) return std::nullopt;
  return conn->describe(window);
}

std::uint64_t X11Workspace::active_window() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (conn == nullptr) return 0;
  // The keyboard's focus moves before the window manager names the new
  // window active, sometimes a good while before on a loaded machine; keys
  // typed into the new window meanwhile are that window's.
  if (const xcb_window_t focus = conn->input_focus(); focus != XCB_WINDOW_NONE) return conn->toplevel_of(focus);
  return conn->active();
}

std::expected<void, std::string> X11Workspace::activate(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (conn == nullptr) return std::unexpected("the display cannot be reached");
  // Top of the stack first: the window the user saw last of that program.
  auto windows = conn->clients(conn->client_list_stacking);
  std::reverse(windows.begin(), windows.end());
  if (windows.empty()) windows = conn->clients(conn->client_list);
  if (windows.empty()) return std::unexpected("the window manager lists no windows");
  const auto target = std::find_if(windows.begin(), windows.end(),
                                   [&](xcb_window_t w) { return conn->pid_of(w) == pid; });
  if (target == windows.end()) return std::unexpected("no window belongs to process " + std::to_string(pid));

  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = *target;
  event.type = conn->active_window;
  event.data.data32[0] = kSourcePager;
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = conn->active();
  const auto cookie = xcb_send_event_checked(
      conn->c, 0, conn->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&event));
  if (xcb_generic_error_t* error = xcb_request_check(conn->c, cookie)) {
    const int code = error->error_code;
    std::free(error);
    return std::unexpected("the display refused the activation (X error " + std::to_string(code) + ")");
  }
  return {};
}

std::vector<Application> X11Workspace::running() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  std::vector<Application> apps;
  if (conn == nullptr) return apps;
  std::set<std::int32_t> pids;
  std::set<std::string> unknown_pid_ids;
  for (const xcb_window_t window : conn->clients(conn->client_list)) {
    Application app = conn->describe(window);
    const bool first = app.pid > 0 ? pids.insert(app.pid).second : unknown_pid_ids.insert(app.id).second;
    if (first) apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<WindowFrame> X11Workspace::windows() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (conn == nullptr) return {};
  auto windows = conn->clients(conn->client_list_stacking);
  // The stacking list runs bottom to top.
  std::reverse(windows.begin(), windows.end());
  if (windows.empty()) windows = conn->clients(conn->client_list);
  return conn->frames(windows);
}

std::optional<Application> X11Workspace::selection_owner() {
  std::lock_guard lock(mutex_);
  Connection* conn = connection();
  if (conn == nullptr) return std::nullopt;
  const auto cookie = xcb_get_selection_owner(conn->c, conn->primary);
  Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(conn->c, cookie, nullptr));
  if (!reply || reply->owner == XCB_WINDOW_NONE) return std::nullopt;
  // Toolkits own the selection with a hidden window of their own, which
  // rarely carries a process id; the client window made on the same
  // connection tells whose it is.
  if (Application app = conn->describe(reply->owner); app.pid > 0) return app;
  const xcb_window_t client = conn->client_of_connection(reply->owner);
  if (client == XCB_WINDOW_NONE) return std::nullopt;
  return conn->describe(client);
}

}  // namespace desktop::x11

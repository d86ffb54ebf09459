#include "user_time.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace shell::gtk {

std::optional<std::uint64_t> desktop_window_id(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  return gdk_x11_window_get_xid(gdk);
}

namespace {

// The server's clock wraps after 49 days: the later of two times is the
// one a signed difference puts ahead.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

GdkDisplay* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// A window of our own that is never shown, to read the server's clock with.
GdkWindow* clock_window() {
  static GtkWidget* window = [] {
    GtkWidget* made = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_realize(made);
    return made;
  }();
  return gtk_widget_get_window(window);
}

}  // namespace

void UserTimes::note(std::uint32_t time) {
  if (time != 0 && (noted_ == 0 || later(time, noted_))) noted_ = time;
}

void UserTimes::note_now() {
  if (x11_display() == nullptr) return;
  note(gdk_x11_get_server_time(clock_window()));
}

std::uint32_t UserTimes::latest() const {
  GdkDisplay* display = x11_display();
  const std::uint32_t own = display != nullptr ? gdk_x11_display_get_user_time(display) : 0;
  if (own == 0) return noted_;
  if (noted_ == 0) return own;
  return later(noted_, own) ? noted_ : own;
}

void stamp_user_time(GtkWindow* window, std::uint32_t time) {
  if (time == 0 || x11_display() == nullptr) return;
  gtk_widget_realize(GTK_WIDGET(window));
  gdk_x11_window_set_user_time(gtk_widget_get_window(GTK_WIDGET(window)), time);
}

namespace {

// Once mapped, the window asks to be made the active one, with the user's
// time: a request openbox grants as the user's own, where it keeps a new
// window of a program whose other windows are not in use behind the
// focused one whatever time the window carries.
gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer time) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_mapped), time);
  gtk_window_present_with_time(GTK_WINDOW(widget), GPOINTER_TO_UINT(time));
  return FALSE;
}

}  // namespace

void come_forward_when_mapped(GtkWindow* window, std::uint32_t time) {
  stamp_user_time(window, time);
  if (time == 0 || gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  g_signal_connect(window, "map-event", G_CALLBACK(&on_mapped), GUINT_TO_POINTER(time));
}

void bring_forward(GtkWindow* window, std::uint32_t time) {
  come_forward_when_mapped(window, time);
  gtk_window_present_with_time(window, time != 0 ? time : GDK_CURRENT_TIME);
}

namespace {

// Whether the keys are with `own` or a window inside it (GTK gives them
// to a window of its own in the toplevel). Inside an error trap: the
// window that has them may be another program's, gone by now.
bool keys_with(Display* xdisplay, ::Window own) {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  while (focus != own) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (focus == None || focus == PointerRoot) return false;
    if (XQueryTree(xdisplay, focus, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == None || parent == root) return false;
    focus = parent;
  }
  return true;
}

}  // namespace

void let_go_of_keys(GtkWindow* window, std::uint32_t time) {
  GdkDisplay* display = x11_display();
  const auto own = desktop_window_id(window);
  if (display == nullptr || !own) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  // A time no later than the user's last action here: the window manager's
  // own focusing of the next window comes for a later one, and stands.
  if (keys_with(xdisplay, static_cast<::Window>(*own))) {
    XSetInputFocus(xdisplay, DefaultRootWindow(xdisplay), RevertToPointerRoot, time != 0 ? time : CurrentTime);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

GtkWindow* focused_own_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
      break;
    }
  }
  g_list_free(windows);
  return found;
}

namespace {
constexpr char kKeysGiven[] = "tvl-keys-given";
}  // namespace

void note_keys_given(GtkWindow* window, bool given) {
  g_object_set_data(G_OBJECT(window), kKeysGiven, given ? GINT_TO_POINTER(1) : nullptr);
}

bool keys_with_another_own_window(GtkWindow* window) {
  bool found = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr && !found; w = w->next) {
    auto* other = GTK_WINDOW(w->data);
    found = other != window && gtk_window_get_window_type(other) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(other)) &&
            (gtk_window_is_active(other) || g_object_get_data(G_OBJECT(other), kKeysGiven) != nullptr);
  }
  g_list_free(windows);
  return found;
}

}  // namespace shell::gtk

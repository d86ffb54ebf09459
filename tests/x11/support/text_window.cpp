// A small GTK text window for the expansion tests: one focused text view
// whose text is mirrored into a file (argv[1]) after every change, written
// whole and then renamed so a reader never sees half of it. A file named
// argv[1] + ".ready" appears once the window has the keyboard focus. An
// optional argv[2] is the text the view starts with. With argv[3]
// "--copy-secret" the window copies as a password manager does: Ctrl+C puts
// the view's whole text on the clipboard offering "x-kde-passwordManagerHint"
// = "secret" beside the text, so history keepers leave it out. With argv[3]
// "--two-fields" a second text view stands under the first, mirrored into
// argv[1] + ".second"; Tab moves the focus between the two, as between the
// fields of a form. With argv[3] "--lagging" the window lags as a slow
// application does: its main loop stops for 50 ms every 60 ms, so that a
// key waits up to 50 ms, and a paste's text, which comes in a round trip
// of its own, arrives behind the keys typed after the paste's V. With
// argv[3] "--terminal" it is a terminal as far as the desktop can tell
// (its window class), one that pastes the clipboard with Ctrl+Shift+V as
// terminals do: it reads the clipboard once, and puts in what it read as
// the answer comes, asking nothing, while a key goes in at once. With
// argv[3] "--slow-paste" it takes a paste in as a terminal busy drawing it
// does: its main loop stops 60 ms as Ctrl+V comes, before it asks for the
// clipboard, and 60 ms once the text is in, before the next key; and it
// reads what a key types from the display's keymap only as it gets to the
// key, so that a key on a code whose binding went meanwhile types nothing.
// With argv[3] "--unstamped-paste" Control+V reads the clipboard as many X
// programs do, its request stamped with no time (CurrentTime) instead of
// the key's, and puts in what it got once the answer comes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_path;

void write_file(const std::string& path, const char* text) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fputs(text, f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

// `mirror`: the file a view's text goes to, or null for the first view's.
void on_changed(GtkTextBuffer* buffer, gpointer mirror) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_file(mirror != nullptr ? *static_cast<const std::string*>(mirror) : g_path, text);
  g_free(text);
}

std::string g_secret;

void on_secret_asked(GtkClipboard*, GtkSelectionData* data, guint info, gpointer) {
  if (info == 1) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>("secret"), 6);
  } else {
    gtk_selection_data_set_text(data, g_secret.c_str(), -1);
  }
}

gboolean on_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0 || (event->keyval != GDK_KEY_c && event->keyval != GDK_KEY_C)) {
    return FALSE;
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  g_secret = text;
  g_free(text);
  static const GtkTargetEntry kTargets[] = {
      {const_cast<gchar*>("UTF8_STRING"), 0, 0},
      {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
      {const_cast<gchar*>("STRING"), 0, 0},
      {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, 1},
  };
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), kTargets, G_N_ELEMENTS(kTargets),
                              &on_secret_asked, nullptr, nullptr);
  return TRUE;
}

void on_text_read(GtkClipboard*, const gchar* text, gpointer view) {
  if (text != nullptr) gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
}

gboolean on_terminal_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  const auto modifiers = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  if (modifiers != (GDK_CONTROL_MASK | GDK_SHIFT_MASK) || (event->keyval != GDK_KEY_V && event->keyval != GDK_KEY_v)) {
    return FALSE;
  }
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &on_text_read, view);
  return TRUE;
}

// What the key's code types now, by the display's keymap: nothing for a
// code without symbols; the shortcuts and the keys that type no character
// are the view's.
gboolean on_key_read_late(GtkWidget* view, GdkEventKey* event, gpointer) {
  if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(view));
  int per = 0;
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(event->hardware_keycode), 1, &per);
  KeySym symbol = NoSymbol;
  if (symbols != nullptr && per > 0) {
    const bool shifted = (event->state & GDK_SHIFT_MASK) != 0 && per > 1 && symbols[1] != NoSymbol;
    symbol = symbols[shifted ? 1 : 0];
  }
  if (symbols != nullptr) XFree(symbols);
  if (symbol == NoSymbol) return TRUE;
  const gunichar character = gdk_keyval_to_unicode(static_cast<guint>(symbol));
  if (character < 0x20 || character == 0x7f) return FALSE;
  gchar text[8] = {};
  g_unichar_to_utf8(character, text);
  gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text, -1);
  return TRUE;
}

Atom g_unstamped_into = 0;  // the property an unstamped paste is read into

gboolean on_unstamped_paste_key(GtkWidget* view, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0 || (event->keyval != GDK_KEY_v && event->keyval != GDK_KEY_V)) {
    return FALSE;
  }
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(view));
  Display* display = GDK_WINDOW_XDISPLAY(window);
  XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
                    g_unstamped_into, GDK_WINDOW_XID(window), CurrentTime);
  XFlush(display);
  return TRUE;
}

// The answer to that request, read and put in at the cursor.
GdkFilterReturn on_unstamped_answer(GdkXEvent* raw, GdkEvent*, gpointer view) {
  const auto* event = static_cast<XEvent*>(raw);
  if (event->type != SelectionNotify || event->xselection.property != g_unstamped_into) return GDK_FILTER_CONTINUE;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(event->xselection.display, event->xselection.requestor, g_unstamped_into, 0, 1 << 20, True,
                         AnyPropertyType, &type, &format, &count, &left, &data) == Success &&
      data != nullptr) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), reinterpret_cast<char*>(data),
                                     static_cast<gint>(count));
    XFree(data);
  }
  return GDK_FILTER_REMOVE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  write_file(g_path + ".ready", "");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_path = argv[1];
  const bool terminal = argc > 3 && std::string(argv[3]) == "--terminal";
  // The window class the desktop tells a terminal by.
  if (terminal) g_set_prgname("pastes-at-once-term");
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "text window");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* view = gtk_text_view_new();
  const bool two_fields = argc > 3 && std::string(argv[3]) == "--two-fields";
  static std::string second_path = g_path + ".second";
  if (two_fields) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* second = gtk_text_view_new();
    for (GtkWidget* field : {view, second}) {
      gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(field), FALSE);
      gtk_box_pack_start(GTK_BOX(box), field, TRUE, TRUE, 0);
    }
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(second)), "changed", G_CALLBACK(on_changed),
                     &second_path);
    write_file(second_path, "");
    gtk_container_add(GTK_CONTAINER(window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  if (argc > 2) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), argv[2], -1);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  if (argc > 3 && std::string(argv[3]) == "--lagging") {
    g_timeout_add(60, [](gpointer) -> gboolean {
      g_usleep(50'000);
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }
  if (argc > 3 && std::string(argv[3]) == "--slow-paste") {
    g_signal_connect(view, "paste-clipboard", G_CALLBACK(+[](GtkTextView*, gpointer) { g_usleep(60'000); }),
                     nullptr);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "paste-done",
                     G_CALLBACK(+[](GtkTextBuffer*, GtkClipboard*, gpointer) { g_usleep(60'000); }), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_read_late), nullptr);
  }
  if (terminal) g_signal_connect(view, "key-press-event", G_CALLBACK(on_terminal_key), nullptr);
  if (argc > 3 && std::string(argv[3]) == "--copy-secret") {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  }
  const bool unstamped = argc > 3 && std::string(argv[3]) == "--unstamped-paste";
  if (unstamped) g_signal_connect(view, "key-press-event", G_CALLBACK(on_unstamped_paste_key), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  if (unstamped) {
    g_unstamped_into = XInternAtom(GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window)), "TEXT_WINDOW_PASTE", False);
    gdk_window_add_filter(gtk_widget_get_window(window), &on_unstamped_answer, view);
  }
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

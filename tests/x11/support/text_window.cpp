// A small GTK text window for the expansion tests: one focused text view
// whose text is mirrored into a file (argv[1]) after every change, written
// whole and then renamed so a reader never sees half of it. A file named
// argv[1] + ".ready" appears once the window has the keyboard focus. An
// optional argv[2] is the text the view starts with.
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

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  write_file(g_path, text);
  g_free(text);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  write_file(g_path + ".ready", "");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_path = argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "text window");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 2) gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), argv[2], -1);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

#include "window_shape.h"

namespace shell::gtk {
namespace {

cairo_region_t* shape_region_of(const std::vector<WindowGeometry>& rects) {
  cairo_region_t* region = cairo_region_create();
  for (const WindowGeometry& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cairo_rectangle_int_t box{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &box);
  }
  return region;
}

}  // namespace

void apply_window_shape(GtkWidget* window, const WindowShape& shape) {
  gtk_widget_realize(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr) return;
  if (shape.shown) {
    cairo_region_t* region = shape_region_of(*shape.shown);
    gdk_window_shape_combine_region(gdk_window, region, 0, 0);
    cairo_region_destroy(region);
  } else {
    gdk_window_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
  if (shape.ignore_cursor_events || shape.input) {
    // An empty input shape: the pointer falls through to what is below.
    cairo_region_t* region =
        shape_region_of(shape.ignore_cursor_events ? std::vector<WindowGeometry>{} : *shape.input);
    gdk_window_input_shape_combine_region(gdk_window, region, 0, 0);
    cairo_region_destroy(region);
  } else {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
}

void move_window(GtkWindow* window, int x, int y) {
  gtk_window_move(window, x, y);
  // GTK keeps no note of a move made while a window is shown: hidden after
  // one (parked out of sight, say) and shown again where it was asked for
  // before, it sends no move, the window comes up where it was parked and
  // the window manager places it as it likes. Moved now as well, the
  // hidden window is where it was asked to be when it is shown.
  GdkWindow* desktop = gtk_widget_get_window(GTK_WIDGET(window));
  if (desktop != nullptr && !gtk_widget_get_mapped(GTK_WIDGET(window))) gdk_window_move(desktop, x, y);
}

void center_on_its_monitor(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window)
                                              : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = 0;
  int h = 0;
  gtk_window_get_size(window, &w, &h);
  move_window(window, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

}  // namespace shell::gtk

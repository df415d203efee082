// The monitors of a GDK display as the placement arithmetic sees them.
#pragma once

#include <gtk/gtk.h>

#include "platform/placement.h"

namespace vl::platform {

// The monitor's area less task bars and docks.
inline Rect work_area(GdkMonitor* monitor) {
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.width, r.height};
}

// The monitor the pointer is on (the nearest one when it is between them);
// null only on a display without monitors.
inline GdkMonitor* pointer_monitor(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return gdk_display_get_monitor_at_point(display, x, y);
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  return primary ? primary : gdk_display_get_monitor(display, 0);
}

// Moves a window of `size` onto the pointer's monitor: at `offset` from its
// work area's corner, or centred without one; always inside the work area.
inline void move_to_pointer_monitor(GtkWindow* window, Size size, std::optional<Point> offset) {
  if (GdkMonitor* monitor = pointer_monitor(gtk_widget_get_display(GTK_WIDGET(window)))) {
    Point at = place_on_monitor(work_area(monitor), size, offset);
    gtk_window_move(window, at.x, at.y);
    // As the user's place (USPosition): window managers keep it, where they
    // would place a window at a place the program chose by their own rules
    // (openbox: on the primary monitor).
    gtk_window_set_geometry_hints(window, nullptr, nullptr, GDK_HINT_USER_POS);
  }
}

}  // namespace vl::platform

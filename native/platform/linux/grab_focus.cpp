/*
 * Adjusts X focus events in a GDK window filter, which runs before GDK translates them; the filter
 * works through a pointer to the event's own mode field, so one path serves both core and XInput 2
 * events.
 */
#include "platform/linux/grab_focus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace vl::platform {
namespace {

// The mode field of a core or XInput 2 focus event, or null for any other event.
int* focus_mode(XEvent* event, int xinput_opcode) {
  if (event->type == FocusIn || event->type == FocusOut) return &event->xfocus.mode;
  XGenericEventCookie& cookie = event->xcookie;
  // The mode lives in the cookie's separately fetched data, so an event without it passes through
  // untouched.
  if (event->type == GenericEvent && cookie.extension == xinput_opcode && cookie.data &&
      (cookie.evtype == XI_FocusIn || cookie.evtype == XI_FocusOut))
    return &static_cast<XIFocusInEvent*>(cookie.data)->mode;  // XINotify* share the core values
  return nullptr;
}

GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer opcode) {
  int* mode = focus_mode(static_cast<XEvent*>(native), GPOINTER_TO_INT(opcode));
  if (!mode) return GDK_FILTER_CONTINUE;
  if (*mode == NotifyGrab || *mode == NotifyUngrab) return GDK_FILTER_REMOVE;
  // Written into the event itself, so GDK's later translation sees an ordinary focus change.
  if (*mode == NotifyWhileGrabbed) *mode = NotifyNormal;
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void ignore_grab_focus_changes(GtkWidget* toplevel) {
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  int opcode = -1, event = 0, error = 0;
  // Extension opcodes are never negative, so -1 matches no cookie and only core focus events are
  // filtered.
  if (!XQueryExtension(GDK_WINDOW_XDISPLAY(window), "XInputExtension", &opcode, &event, &error)) opcode = -1;
  gdk_window_add_filter(window, filter, GINT_TO_POINTER(opcode));
}

}  // namespace vl::platform

// Keyboard grabs are no focus changes.
//
// Whenever a client grabs the keyboard (each press of a global shortcut
// activates its passive grab on the root window), the X server moves the
// focus to the grab window and back on release, telling the focused window
// with FocusOut/FocusIn events of mode NotifyGrab/NotifyUngrab. GDK turns
// these into ordinary focus events, so a window would lose and regain "key"
// status on every press of any shortcut. The filter installed here drops
// them, and lets a real focus change made while the keyboard is grabbed
// (mode NotifyWhileGrabbed, which GDK would ignore) count as one.
#pragma once

#include <gtk/gtk.h>

namespace vl::platform {

// For a realised toplevel; does nothing off X11.
void ignore_grab_focus_changes(GtkWidget* toplevel);

}  // namespace vl::platform

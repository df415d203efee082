#include "platform/linux/file_drops.h"

namespace vl::platform {
namespace {

// Files travel as a list of URIs.
bool carries_files(GdkDragContext* drag) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(drag); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

// The handlers run before the web view's own: returning TRUE ends the signal there.
gboolean on_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_files(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);  // no drop here
  return TRUE;
}

gboolean on_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_files(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* drag, guint, gpointer) {
  if (carries_files(drag)) g_signal_stop_emission_by_name(view, "drag-leave");
}

}  // namespace

void keep_file_drops_from_page(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
}

}  // namespace vl::platform

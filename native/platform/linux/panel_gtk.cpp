// GTK 3 / X11 backend of floating panels.
//
// X has no panel class: the window manager hints give the same behaviour.
// The window becomes an undecorated utility window, kept above ordinary
// windows (the status level), on every workspace (can join all spaces), out
// of the task bar, the pager and the task switcher, and it accepts focus.
// Presenting it raises and focuses only this window, stamped with the time of
// the user's key press so that focus-stealing prevention lets it through;
// without a window manager GDK sets the input focus itself.
//
// It comes up on the monitor the pointer is on, where it last was relative to
// the monitor it was on then (centred the first time), and never off-screen.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/monitors.h"
#include "platform/panel.h"
#include "platform/webview.h"

namespace vl::platform {
namespace {

class GtkPanel final : public Panel {
 public:
  GtkPanel(GtkWindow* window, const PanelDescription& d)
      : window_(window),
        sticky_((d.collection_behavior & PanelDescription::kCanJoinAllSpaces) != 0),
        above_(d.level >= PanelDescription::kStatusWindowLevel) {
    // The panel lives as long as the window; a destroyed window leaves a no-op.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    // Wherever it goes, by the window manager or by the user: its place is
    // kept as it is on screen (by the time "hide" runs, the window is gone).
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkPanel*>(self)->keep_place();
                       return FALSE;
                     }),
                     this);
  }
  ~GtkPanel() override {
    if (window_) {
      if (composited_handler_id_)
        g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), composited_handler_id_);
      g_signal_handlers_disconnect_by_data(window_, this);
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
  }

  bool composited() const override {
    return window_ && gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
  }

  void on_composited_change(std::function<void(bool)> handler) override {
    if (!window_ || composited_handler_id_) return;
    composited_handler_ = std::move(handler);
    composited_handler_id_ =
        g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                         G_CALLBACK(+[](GdkScreen* screen, gpointer self) {
                           static_cast<GtkPanel*>(self)->composited_handler_(gdk_screen_is_composited(screen));
                         }),
                         this);
  }

  void assert_placement() override {
    if (!window_) return;
    gtk_window_set_keep_above(window_, above_);
    if (sticky_) gtk_window_stick(window_);
  }

  void present(std::uint32_t event_time) override {
    if (!window_) return;
    GtkWidget* widget = GTK_WIDGET(window_);
    if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_grab_focus(content);

    std::uint32_t time = event_time ? event_time : gtk_get_current_event_time();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!time && gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    // The map (and the activation) come from a user action at `time`.
    if (time && gdk && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_user_time(gdk, time);

    move_to_pointer_monitor(window_, size(), place_);
    bool was_mapped = gtk_widget_get_mapped(widget);
    gtk_widget_show(widget);
    if (!was_mapped) take_focus_with_map(gdk, time);
    gtk_window_present_with_time(window_, time);
  }

 private:
  // Without a window manager the map just sent takes effect at once, so the
  // input focus is asked for right behind it, with no round trip between:
  // the X server sends FocusIn close behind MapNotify, and GTK hands the
  // focus to WebKit before it draws the panel's first frame. Presenting alone asks for it
  // only after a round trip (GDK looks for a window manager on the root
  // window each time none is there); the focus then arrives while that first
  // frame is drawn, and waits until the frame's end (one more round trip,
  // while the X server puts the frame on screen) before WebKit hears of it.
  // Under a window manager the map waits for it: the window is not viewable
  // yet, the request fails (ignored) and the window manager gives the focus
  // at the activation presenting asks for.
  static void take_focus_with_map(GdkWindow* gdk, std::uint32_t time) {
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent, time);
    gdk_x11_display_error_trap_pop_ignored(display);
  }

  Size size() const {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return {width, height};
  }
  // Remembers where the panel is, relative to the work area of the monitor
  // that holds its centre.
  void keep_place() {
    if (!window_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
    Point at;
    gtk_window_get_position(window_, &at.x, &at.y);
    Size s = size();
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                           at.x + s.width / 2, at.y + s.height / 2);
    if (monitor) place_ = offset_in(work_area(monitor), at);
  }

  GtkWindow* window_;
  std::optional<Point> place_;  // none until it has been on screen
  const bool sticky_;
  const bool above_;
  std::function<void(bool)> composited_handler_;
  gulong composited_handler_id_ = 0;
};

}  // namespace

Result<void> prepare_panels() { return {}; }

Result<std::shared_ptr<Panel>> to_panel(AppWindow& window, const PanelDescription& description) {
  auto* widget = static_cast<GtkWidget*>(window.native_handle());
  if (!widget || !GTK_IS_WINDOW(widget)) return fail("window `" + window.label() + "` has no toolkit window");
  GtkWindow* win = GTK_WINDOW(widget);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(win));

  // Style: no title bar, buttons or frame; a see-through background where
  // the window has an alpha channel (the page draws the panel's shape).
  // Without one (no RGBA visual) the background stays opaque rather than black.
  gtk_window_set_decorated(win, FALSE);
  GdkVisual* visual = gtk_widget_get_visual(widget);
  if (visual && gdk_visual_get_depth(visual) == 32) {
    gtk_widget_set_app_paintable(widget, TRUE);
    if (content && WEBKIT_IS_WEB_VIEW(content)) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(content), &clear);
    }
  }
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);

  // A panel that can become key takes focus when presented.
  gtk_window_set_accept_focus(win, description.can_become_key);
  gtk_window_set_focus_on_map(win, description.can_become_key);

  // The panel places itself at each show (GtkPanel::present).
  gtk_window_set_position(win, GTK_WIN_POS_NONE);

  // Collection behaviour and level.
  auto panel = std::make_shared<GtkPanel>(win, description);
  panel->assert_placement();
  return std::shared_ptr<Panel>(std::move(panel));
}

}  // namespace vl::platform

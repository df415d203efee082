/*
 * Answers JSON requests, one per line, on a Unix socket, so that another process can list the
 * shell's windows and run script in their pages. It is built only with VELBROOK_TEST_CONTROL
 * defined, and listens only if the environment variable of that name holds a path. Each connection
 * has its own Conn, which goes round from read_next to on_line to handle and back once the answer
 * is written, so answers keep the order of the requests. Everything runs on the main loop, where
 * GTK may be called directly.
 */
#include "platform/test_control.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/linux/gobject.h"
#include "platform/webview.h"

namespace vl::platform {

#ifdef VELBROOK_TEST_CONTROL
namespace {

using nlohmann::json;

// Owns a reference to both streams and borrows the shell. It lives until on_line gets no further
// line.
struct Conn {
  Shell* shell;
  GSocketConnection* conn;
  GDataInputStream* in;
};

void write_line(Conn* c, const json& answer) {
  // dump() escapes line breaks inside strings, so the newline added here is the only one and ends
  // the answer.
  std::string line = answer.dump() + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->conn));
  g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

json window_info(AppWindow* w) {
  auto* gw = static_cast<GtkWidget*>(w->native_handle());
  GtkWindow* win = GTK_WINDOW(gw);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  gtk_window_get_position(win, &x, &y);
  // Null until the window is realised, in which case xid is reported as 0.
  GdkWindow* gdk = gtk_widget_get_window(gw);
  GdkVisual* visual = gtk_widget_get_visual(gw);
  // An X window only: a Wayland display has none to name.
  const json::number_unsigned_t xid = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
  return {{"label", w->label()},
          {"title", w->title()},
          {"visible", w->is_visible()},
          {"focused", w->is_focused()},
          {"width", width},
          {"height", height},
          {"x", x},
          {"y", y},
          {"decorated", static_cast<bool>(gtk_window_get_decorated(win))},
          {"resizable", static_cast<bool>(gtk_window_get_resizable(win))},
          {"skipTaskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(win))},
          {"skipPager", static_cast<bool>(gtk_window_get_skip_pager_hint(win))},
          {"rgba", visual && gdk_visual_get_depth(visual) == 32},
          {"xid", xid}};
}

void read_next(Conn* c);

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Conn*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    write_line(c, {{"ok", false}, {"error", error ? error->message : "unknown error"}});
    if (error) g_error_free(error);
  } else {
    // undefined has no JSON form, so it is answered as null.
    GCharPtr text(jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0));
    json v = text ? json::parse(text.get(), nullptr, false) : json();
    write_line(c, {{"ok", true}, {"value", v.is_discarded() ? json() : v}});
    g_object_unref(value);
  }
  read_next(c);
}

void handle(Conn* c, const std::string& line) {
  // Parsing without exceptions turns malformed input into a non-object, which leaves op empty and
  // ends in "unknown op", as a valid `[1]` does.
  json req = json::parse(line, nullptr, false);
  std::string op = req.is_object() ? req.value("op", "") : "";
  if (op == "ping") {
    write_line(c, {{"ok", true}});
  } else if (op == "windows") {
    json list = json::array();
    for (auto* w : c->shell->windows()) list.push_back(window_info(w));
    write_line(c, {{"ok", true}, {"value", list}});
  } else if (op == "eval") {
    AppWindow* w = c->shell->window(req.value("label", ""));
    if (!w) {
      write_line(c, {{"ok", false}, {"error", "no such window"}});
    } else {
      // The web view is the window's direct child, as GtkAppWindow::build adds it.
      auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w->native_handle())));
      std::string body = req.value("js", "");
      // The text runs as the body of an async function, so a result needs `return`: "return 1+1"
      // is answered with the value 2.
      webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_eval_done, c);
      return;  // answered (and next line read) from the callback
    }
  } else {
    write_line(c, {{"ok", false}, {"error", "unknown op"}});
  }
  read_next(c);
}

void on_line(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Conn*>(data);
  gsize len = 0;
  GCharPtr line(g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), res, &len, nullptr));
  // Null means end of stream or a failed read. An empty line is not null and goes on to handle. No
  // other read is pending here, so c can be freed.
  if (!line) {
    g_object_unref(c->in);
    g_object_unref(c->conn);
    delete c;
    return;
  }
  handle(c, line.get());
}

// The stream takes one pending read at a time, so call this only once the previous line has been
// dealt with.
void read_next(Conn* c) { g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c); }

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer shell) {
  // The extra reference keeps the connection open after this handler returns.
  auto* c = new Conn{static_cast<Shell*>(shell), G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  read_next(c);
  return TRUE;
}

}  // namespace

void start_test_control(Shell& shell) {
  const char* path = std::getenv("VELBROOK_TEST_CONTROL");
  if (!path || !*path) return;
  // A socket file left by an earlier run would make the bind fail.
  g_unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("test control: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  // The shell is passed as a bare pointer and must outlive the service.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &shell);
  g_socket_service_start(service);
}
#else
// Lets GtkShell::run call this in either build.
void start_test_control(Shell&) {}
#endif

}  // namespace vl::platform

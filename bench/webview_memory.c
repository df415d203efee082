/* Two loaded web views of a tiny page under the settings that change memory:
 * the floor under the application's memory (two bare views with the shell's
 * settings), measured from outside like the application itself.
 *   cc webview_memory.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) -o webview_memory
 *   xvfb-run -a ./webview_memory MODE     MODE: separate | related | related-noaccel
 * Loads the same small page in two windows, waits for both loads and a settle
 * time (3 s, as the application benchmark), prints "ready" and keeps running
 * until standard input closes. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static int loaded = 0;
static const char* PAGE =
    "<!doctype html><html><body><div id=root></div><script>"
    "for (let i = 0; i < 200; i++) { const d = document.createElement('div'); d.textContent = 'row ' + i;"
    " document.getElementById('root').appendChild(d); }</script></body></html>";

static gboolean report(gpointer) {
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean on_stdin(GIOChannel*, GIOCondition, gpointer) {
  char buf[64];
  if (read(0, buf, sizeof buf) <= 0) gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

static void on_load(WebKitWebView*, WebKitLoadEvent e, gpointer) {
  if (e == WEBKIT_LOAD_FINISHED && ++loaded == 2) g_timeout_add(3000, report, NULL);
}

static WebKitWebView* make_view(WebKitWebContext* ctx, WebKitWebView* related, gboolean noaccel) {
  WebKitSettings* s = webkit_settings_new();
  if (noaccel) webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* v = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", s, NULL))
                             : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", s, NULL));
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 400, 400);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
  gtk_widget_show_all(w);
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_html(v, PAGE, "about:blank");
  return v;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "related-noaccel";
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
  gboolean noaccel = strcmp(mode, "related-noaccel") == 0 || strcmp(mode, "separate-noaccel") == 0;
  gboolean related = strncmp(mode, "related", 7) == 0;
  WebKitWebView* first = make_view(ctx, NULL, noaccel);
  make_view(ctx, related ? first : NULL, noaccel);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  gtk_main();
  return 0;
}

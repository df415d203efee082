/* Memory of two loaded web views under the settings that change it.
 *   cc webview_memory.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0) -o webview_memory
 *   xvfb-run -a ./webview_memory MODE     MODE: separate | related | related-noaccel
 * Loads the same small page in two windows, waits for both loads and a settle
 * time (3 s, as the application benchmark), then prints the summed PSS (kB) of this process and its children. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int loaded = 0;
static const char* PAGE =
    "<!doctype html><html><body><div id=root></div><script>"
    "for (let i = 0; i < 200; i++) { const d = document.createElement('div'); d.textContent = 'row ' + i;"
    " document.getElementById('root').appendChild(d); }</script></body></html>";

static long pss_of(int pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  long kb = 0;
  if (!f) return 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Pss: %ld kB", &kb) == 1) break;
  fclose(f);
  return kb;
}

static long pss_tree(int pid) {
  long total = pss_of(pid);
  char cmd[96], buf[64];
  snprintf(cmd, sizeof cmd, "pgrep -P %d", pid);
  FILE* p = popen(cmd, "r");
  while (p && fgets(buf, sizeof buf, p)) total += pss_tree(atoi(buf));
  if (p) pclose(p);
  return total;
}

static gboolean report(gpointer) {
  printf("%ld\n", pss_tree(getpid()));
  gtk_main_quit();
  return G_SOURCE_REMOVE;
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
  gtk_main();
  return 0;
}

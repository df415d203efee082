// GTK 3 + WebKitGTK backend of the web-view shell.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/assets.h"
#include "base/guarded.h"
#include "base/json_input.h"
#include "platform/linux/gobject.h"
#include "platform/linux/file_drops.h"
#include "platform/linux/grab_focus.h"
#include "platform/linux/icon_themes.h"
#include "platform/linux/monitors.h"
#include "platform/page_bridge.h"
#include "platform/test_control.h"
#include "platform/webview.h"
#include "platform/window_table.h"

namespace vl::platform {
namespace {

// The windows' icon: the application's own pictures (32, 128 and 256 px),
// read from the icon folders the program brings or was installed with. Going
// through the icon theme instead costs the shell the theme's index, its
// folders and GTK's lookup code for the whole run (2 MiB), for pictures that
// are the program's own; task bars that match windows to the desktop entry
// still show the theme's icon. Where the program's folders hold none, the
// theme's pictures are taken; GTK's lookup by name would also render the
// scalable one (at 48 px), which loads the SVG renderer and its XML library
// into the program for good (6 MiB), so a theme with nothing but the
// scalable icon still gets it, by name.
void set_default_window_icon(const std::string& name) {
  GList* list = nullptr;
  for (const auto& themes : own_icon_theme_dirs()) {
    for (const char* size : {"32x32", "128x128", "256x256"}) {
      std::filesystem::path file = themes / "hicolor" / size / "apps" / (name + ".png");
      if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) list = g_list_append(list, icon);
    }
    if (list) break;
  }
  if (!list) {
    GtkIconTheme* icons = gtk_icon_theme_get_default();
    for (const auto& dir : own_icon_theme_dirs()) gtk_icon_theme_append_search_path(icons, dir.c_str());
    gint* sizes = gtk_icon_theme_get_icon_sizes(icons, name.c_str());
    for (gint* size = sizes; size && *size; ++size) {
      if (*size < 0) continue;  // scalable
      if (GdkPixbuf* icon = gtk_icon_theme_load_icon(icons, name.c_str(), *size, GTK_ICON_LOOKUP_NO_SVG, nullptr))
        list = g_list_append(list, icon);
    }
    g_free(sizes);
  }
  if (list)
    gtk_window_set_default_icon_list(list);
  else
    gtk_window_set_default_icon_name(name.c_str());
  g_list_free_full(list, g_object_unref);
}

class GtkAppWindow;

class GtkShell final : public Shell {
 public:
  int run(const Config& config, PageInit init, ShellHooks hooks) override;
  Result<void> create_window(const WindowConfig& window) override;
  AppWindow* window(std::string_view label) override;
  std::vector<AppWindow*> windows() override;
  void post(std::function<void()> task) override;
  void exit(int status) override;

  // Called by windows.
  void window_destroyed(const std::string& label);
  void invoke(const std::string& label, Invocation call, Reply reply) {
    if (hooks_.on_invoke) hooks_.on_invoke(std::move(call), std::move(reply));
  }
  void focus_changed(const std::string& label, bool focused) {
    if (hooks_.on_focus_change) hooks_.on_focus_change(label, focused);
  }
  const Config& config() const { return *config_; }
  const PageSource& source() const { return source_; }
  const std::string& token() const { return token_; }
  bool exiting() const { return exiting_; }

 private:
  const Config* config_ = nullptr;
  PageSource source_;
  const std::string token_ = bridge_token();
  PageInit init_;
  ShellHooks hooks_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* first_view_ = nullptr;
  WindowTable<GtkAppWindow> windows_;
  int status_ = 0;
  bool exiting_ = false;
  friend class GtkAppWindow;
};

class PageCaller final : public Caller {
 public:
  PageCaller(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void send_channel(std::uint64_t id, const json& message) override {
    std::string script = channel_script(id, message);
    GtkShell* shell = &shell_;
    std::string label = label_;
    shell_.post([shell, label, script] {
      if (auto* w = shell->window(label)) w->eval(script);
    });
  }

 private:
  GtkShell& shell_;
  std::string label_;
};

class GtkAppWindow final : public AppWindow {
 public:
  GtkAppWindow(GtkShell& shell, const WindowConfig& cfg) : shell_(shell), label_(cfg.label) {}
  ~GtkAppWindow() override {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  Result<void> build(const WindowConfig& cfg, WebKitWebContext* context, WebKitWebView* related, const PageInit& init);

  const std::string& label() const override { return label_; }
  void show() override {
    if (window_) gtk_widget_show(window_);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void focus() override {
    if (!window_) return;
    gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time() ? gtk_get_current_event_time() : GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  bool is_focused() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  std::string title() const override {
    const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return t ? t : "";
  }
  void eval(const std::string& script) override {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void* native_handle() const override { return window_; }
  void content_shrank() override;
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    guarded("focus report", [&] { w->shell_.focus_changed(w->label_, true); });
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    guarded("focus report", [&] { w->shell_.focus_changed(w->label_, false); });
    return FALSE;
  }
  static void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<GtkAppWindow*>(self);
    w->window_ = nullptr;
    w->view_ = nullptr;
    guarded("window clean-up", [&] { w->shell_.window_destroyed(w->label_); });
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GtkShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string page_url_;
  std::shared_ptr<PageCaller> caller_;
  PageReloads reloads_;
};

gboolean GtkAppWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  webkit_script_message_reply_ref(reply);
  JSCContext* ctx = jsc_value_get_context(message);
  g_object_ref(ctx);
  // Answers travel back on the main thread, whichever thread settles them.
  Reply answer([reply, ctx, shell = &w->shell_](Reply::Outcome outcome) {
    shell->post([reply, ctx, outcome = std::move(outcome)] {
      if (outcome.ok) {
        std::string text = dump_json(outcome.value);
        JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });

  guarded(
      "page call",
      [&] {
        GCharPtr text(jsc_value_to_json(message, 0));
        const char* shown = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
        auto call = parse_page_call(text ? text.get() : "", w->shell_.source(), w->shell_.token(), shown ? shown : "");
        if (!call) return answer.reject(call.error().message);
        call->caller = w->caller_;
        w->shell_.invoke(w->label_, std::move(*call), answer);
      },
      [&](const std::string& failure) { answer.reject(failure); });
  return TRUE;
}

// WebKitGTK before 2.52 keeps stale pixels in a see-through view: the UI
// process keeps a copy of the page's drawing, into which the web process's
// partial updates are painted over what was there instead of replacing it,
// so where opaque content gives way to transparency the old content stays
// until that copy is made anew, which a change of the view's size does. So
// the view is made one pixel shorter and given its size back at once, before
// the next frame: nothing on screen changes but, for one frame at most, the
// view's last row, which on a see-through page is clear anyway.
void GtkAppWindow::content_shrank() {
  static const bool keeps_stale_pixels = webkit_get_major_version() == 2 && webkit_get_minor_version() < 52;
  if (!keeps_stale_pixels || !view_ || !gtk_widget_get_realized(GTK_WIDGET(view_))) return;
  GdkRGBA background;
  webkit_web_view_get_background_color(view_, &background);
  if (background.alpha >= 1) return;
  GtkAllocation size;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &size);
  if (size.height < 2) return;
  GtkAllocation shorter = size;
  shorter.height -= 1;
  gtk_widget_size_allocate(GTK_WIDGET(view_), &shorter);
  gtk_widget_size_allocate(GTK_WIDGET(view_), &size);
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No new windows: links with a new target are handled (and refused) by the system opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
    if (uri && navigation_allowed(uri, static_cast<GtkAppWindow*>(self)->shell_.source())) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkAppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkAppWindow*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->shell_.exiting() || !w->view_) return;
  guarded("web process recovery", [&] {
    const char* how = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    if (w->reloads_.after_process_ended(w->label_, how)) webkit_web_view_load_uri(w->view_, w->page_url_.c_str());
  });
}

Result<void> GtkAppWindow::build(const WindowConfig& cfg, WebKitWebContext* context, WebKitWebView* related, const PageInit& init) {
  caller_ = std::make_shared<PageCaller>(shell_, label_);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = page_init_script(cfg.label, init.config, shell_.source(), shell_.token());
  const std::string own_pages = page_script_pattern(shell_.source());
  const char* allowed[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velbrook", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::velbrook", G_CALLBACK(on_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "enable-developer-extras", shell_.config().testing ? TRUE : FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-back-forward-navigation-gestures",
      FALSE, "enable-page-cache", FALSE, nullptr);

  if (related) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
  }
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (cfg.drag_drop_enabled) keep_file_drops_from_page(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  gtk_window_set_resizable(win, cfg.resizable);
  if (!cfg.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), cfg.width, cfg.height);
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_deletable(win, cfg.closable);
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, cfg.skip_taskbar);
  gtk_window_set_accept_focus(win, cfg.focusable);
  gtk_window_set_focus_on_map(win, cfg.focus);
  gtk_window_set_role(win, cfg.label.c_str());
  // Centred on the monitor the user is working on (the pointer's), not on
  // the first one.
  if (cfg.center) move_to_pointer_monitor(win, {cfg.width, cfg.height}, std::nullopt);
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // The standard Quit shortcut works from every window.
  GtkAccelGroup* accel = gtk_accel_group_new();
  GClosure* quit = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) -> gboolean {
                                    static_cast<GtkAppWindow*>(self)->shell_.exit(0);
                                    return TRUE;
                                  }),
                                  this, nullptr);
  gtk_accel_group_connect(accel, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit);
  // Undo and redo, as the standard Edit commands do: GTK's key bindings bring
  // copy, cut, paste and select all to the web view, but none of these two.
  auto edit = [](GtkAccelGroup*, GObject*, guint key, GdkModifierType mods, gpointer self) -> gboolean {
    WebKitWebView* view = static_cast<GtkAppWindow*>(self)->view_;
    if (!view) return FALSE;
    bool redo = key == GDK_KEY_y || (mods & GDK_SHIFT_MASK);
    webkit_web_view_execute_editing_command(view, redo ? WEBKIT_EDITING_COMMAND_REDO : WEBKIT_EDITING_COMMAND_UNDO);
    return TRUE;
  };
  for (auto [key, mods] : {std::pair{GDK_KEY_z, GDK_CONTROL_MASK},
                           std::pair{GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
                           std::pair{GDK_KEY_y, GDK_CONTROL_MASK}}) {
    gtk_accel_group_connect(accel, key, static_cast<GdkModifierType>(mods), GTK_ACCEL_VISIBLE,
                            g_cclosure_new(G_CALLBACK(+edit), this, nullptr));
  }
  gtk_window_add_accel_group(win, accel);
  g_object_unref(accel);

  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  page_url_ = page_url(shell_.source(), cfg.url);
  webkit_web_view_load_uri(view_, page_url_.c_str());

  // Realised even while hidden, so the window exists for the window system
  // (and its page loads) from the start.
  gtk_widget_realize(window_);
  ignore_grab_focus_changes(window_);
  if (cfg.visible) gtk_widget_show(window_);
  return {};
}

// The DRM device WebKit hands to the web process: the first render node, else
// the first device node, else none (a machine without DRM devices, where
// WebKit would find none either). Named here, it spares WebKit from opening a
// GL display in this process just to ask which device that is.
std::string render_device() {
  std::string render, card;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    std::string path = entry.path().string();
    std::string name = entry.path().filename().string();
    auto first = [&](std::string& best, std::string_view prefix) {
      if (!name.starts_with(prefix)) return;
      // renderD128 before renderD129, card1 before card10
      if (best.empty() || path.size() < best.size() || (path.size() == best.size() && path < best)) best = path;
    };
    first(render, "renderD");
    first(card, "card");
  }
  return !render.empty() ? render : !card.empty() ? card : "none";
}

void serve_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup_asset(embedded_assets(), path ? path : "/");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

int GtkShell::run(const Config& config, PageInit init, ShellHooks hooks) {
  config_ = &config;
  source_ = page_source(config.testing);
  init_ = std::move(init);
  hooks_ = std::move(hooks);
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // Settings for two small pages, each chosen by measurement (bench/); the
  // web process inherits them and a value the user has set is kept.
  // - The script runs in the interpreter: the JIT compilers cost 10 MiB and a
  //   slower start on two cores for the same latencies.
  // - The pages draw on the CPU (hardware acceleration is off), so frames
  //   reach the windows as shared memory: the DMA-BUF path and GDK's OpenGL
  //   would only add a GL context to this process (5-7 MiB), with the same
  //   pixels on screen.
  // - So this process draws nothing with GL, and naming the render device
  //   for the web process keeps WebKit from opening a GL display here only
  //   to find it: that display maps the graphics driver, with LLVM, into
  //   this process (10 MiB). The web process opens its own display as before.
  g_setenv("JSC_useJIT", "false", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_device().c_str(), FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running Velbrook desktop: cannot open the display" << std::endl;
    return 101;
  }
  // Both halves of every window's WM_CLASS are the identifier (GDK's start-up
  // capitalises the class), as the desktop entry's StartupWMClass names it,
  // so that docks and task bars match the windows to the entry and its icon.
  gdk_set_program_class(config.identifier.c_str());
  // Every window carries the application's icon (_NET_WM_ICON), by the same
  // name as the desktop entry's: from the program's own folders (the build
  // tree, or the prefix it was installed to, which the desktop may not
  // search), else from the icon theme.
  set_default_window_icon(config.identifier);

  // Website data lives in memory only: the pages keep nothing in web storage,
  // cookies or caches (what lasts is in the store files and the credential
  // storage), and a data store on disk costs the network process its
  // database (2 MiB).
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      context_, kPageScheme,
      +[](WebKitURISchemeRequest* request, gpointer) {
        guarded(
            "serving a page file", [&] { serve_asset(request); },
            [&](const std::string& failure) {
              GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, failure.c_str());
              webkit_uri_scheme_request_finish_error(request, err);
              g_error_free(err);
            });
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), kPageScheme);

  g_unix_signal_add(SIGTERM, +[](gpointer self) -> gboolean { static_cast<GtkShell*>(self)->exit(0); return G_SOURCE_REMOVE; }, this);
  g_unix_signal_add(SIGINT, +[](gpointer self) -> gboolean { static_cast<GtkShell*>(self)->exit(0); return G_SOURCE_REMOVE; }, this);

  // The loop's first turn: create the configured windows, then the start-up hook.
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer self) -> gboolean {
    auto* shell = static_cast<GtkShell*>(self);
    for (const auto& w : shell->config_->windows) {
      if (auto r = shell->create_window(w); !r) {
        std::cerr << "error while running Velbrook desktop: " << r.error().message << std::endl;
        std::exit(101);
      }
    }
    if (shell->config_->testing) start_test_control(*shell);
    if (shell->hooks_.on_ready) shell->hooks_.on_ready();
    return G_SOURCE_REMOVE;
  }, this, nullptr);

  gtk_main();
  windows_.clear();
  return status_;
}

Result<void> GtkShell::create_window(const WindowConfig& cfg) {
  if (windows_.contains(cfg.label)) return fail("a window with the label `" + cfg.label + "` already exists");
  auto w = std::make_unique<GtkAppWindow>(*this, cfg);
  if (auto r = w->build(cfg, context_, first_view_, init_); !r) return r;
  if (!first_view_) first_view_ = w->view();
  windows_.add(cfg.label, std::move(w));
  return {};
}

AppWindow* GtkShell::window(std::string_view label) { return windows_.find(label); }

std::vector<AppWindow*> GtkShell::windows() { return windows_.list(); }

void GtkShell::post(std::function<void()> task) {
  auto* t = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        guarded("main-loop task", *static_cast<std::function<void()>*>(p));
        return G_SOURCE_REMOVE;
      },
      t, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkShell::exit(int status) {
  if (exiting_) return;
  exiting_ = true;
  status_ = status;
  if (hooks_.on_exit) hooks_.on_exit();
  gtk_main_quit();
}

void GtkShell::window_destroyed(const std::string& label) {
  // The window object stays in the map (its handle is gone): lookups by label
  // now find nothing, and the window is never created again in this run.
  if (hooks_.on_window_destroyed) hooks_.on_window_destroyed(label);
}

}  // namespace

std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

}  // namespace vl::platform

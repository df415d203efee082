// Desktop-portal backend of the global hotkeys, for Wayland desktops, where
// no client may grab keys: the application asks the desktop portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus) to bind one
// shortcut, "quick-add", and hears of its presses as Activated signals.
//
// A grab opens a session (CreateSession) and binds the shortcut in it
// (BindShortcuts) with the chord as its preferred trigger. Both answer
// through a Request object's Response signal: the signal is subscribed on
// the request's known path before each call, and the caller waits for it on
// a private main context, so nothing else of the application runs in
// between, for a bounded time. The desktop may let the user pick another key
// or none: the shortcut bound is the one the response (and later
// ShortcutsChanged) reports, and its trigger description is what the
// settings screen shows. An ungrab closes the session, which releases the
// shortcut; a new grab opens a new one.
//
// A portal that answers a call with an error, or not at all in time, is not
// a desktop that binds shortcuts: the backend then counts as unavailable and
// every grab fails with kShortcutsUnavailable, so the user is told to bind
// the command in the desktop's keyboard settings instead.
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <optional>
#include <string>

#include "base/guarded.h"
#include "platform/hotkeys.h"
#include "platform/linux/gobject.h"
#include "platform/linux/hotkeys_linux.h"

namespace vl::platform {

Result<std::string> portal_trigger(const KeyChord& chord) {
  auto sym = keysym_for_code(chord.code);
  const char* name = sym ? XKeysymToString(static_cast<KeySym>(*sym)) : nullptr;
  if (!name) return fail("Unable to register hotkey: the desktop's shortcuts have no name for " + chord.code);
  std::string trigger;
  if (chord.modifiers & kControl) trigger += "CTRL+";
  if (chord.modifiers & kAlt) trigger += "ALT+";
  if (chord.modifiers & kShift) trigger += "SHIFT+";
  if (chord.modifiers & kSuper) trigger += "LOGO+";
  return trigger + name;
}

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "quick-add";
constexpr const char* kShortcutDescription = "Show the quick-add panel";
// How long the portal may take over one call, its Response included.
constexpr int kAnswerTimeoutMs = 5000;
// The availability check at start-up (the portal may be started for it).
constexpr int kProbeTimeoutMs = 5000;

std::string error_text(GError* error) {
  if (!error) return "no answer";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

// Token path elements: unique per call within the process.
std::string next_token(const char* kind) {
  static unsigned counter = 0;
  return std::string("velbrook_") + kind + std::to_string(++counter);
}

// ":1.42" -> "1_42", as the portal names a caller in its object paths.
std::string sender_element(GDBusConnection* bus) {
  std::string s = g_dbus_connection_get_unique_name(bus);
  if (!s.empty() && s[0] == ':') s.erase(0, 1);
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// A portal call answered through org.freedesktop.portal.Request::Response.
struct Answer {
  enum class Kind { Answered, Declined, Failed } kind = Kind::Failed;
  std::string error;    // Failed: what went wrong
  GVariantPtr results;  // Answered: the a{sv} results
};

class PortalHotkeys final : public GlobalHotkeys {
 public:
  // `portal` is the unique bus name of the portal's owner: only its signals count.
  PortalHotkeys(GObjectPtr<GDBusConnection> bus, std::string portal)
      : bus_(std::move(bus)), portal_(std::move(portal)) {
    // On the main context: presses arrive with the rest of the application's events.
    activated_ =
        g_dbus_connection_signal_subscribe(bus_.get(), portal_.c_str(), kShortcutsInterface, "Activated", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_activated, this, nullptr);
    changed_ =
        g_dbus_connection_signal_subscribe(bus_.get(), portal_.c_str(), kShortcutsInterface, "ShortcutsChanged",
                                           kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_changed, this, nullptr);
  }
  ~PortalHotkeys() override {
    ungrab_all();
    // The session's Close leaves before the process ends.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), changed_);
  }

  bool available() const override { return broken_.empty(); }
  std::string bound_trigger() const override { return bound_ ? bound_->trigger : std::string(); }

  Result<void> grab(const KeyChord& chord, Handler handler) override {
    if (!broken_.empty()) return unavailable();
    auto trigger = portal_trigger(chord);
    if (!trigger) return trigger.error();
    ungrab_all();  // one shortcut, one session: a new chord replaces the old

    const std::string session_token = next_token("session");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    Answer created = request("CreateSession", [&](const std::string& handle_token) {
      g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
      return g_variant_new("(a{sv})", &options);
    });
    if (created.kind != Answer::Kind::Answered) return give_up("CreateSession", created);
    const char* handle = nullptr;
    // The handle comes back as a string ("s"), although it is an object path.
    if (!g_variant_lookup(created.results.get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(created.results.get(), "session_handle", "&o", &handle))
      return give_up("CreateSession", {Answer::Kind::Failed, "no session handle in its answer", nullptr});
    session_ = handle;

    Answer bound = request("BindShortcuts", [&](const std::string& handle_token) {
      GVariantBuilder shortcuts;
      g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kShortcutDescription));
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger->c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &props);
      GVariantBuilder bind_options;
      g_variant_builder_init(&bind_options, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&bind_options, "{sv}", "handle_token", g_variant_new_string(handle_token.c_str()));
      return g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &bind_options);
    });
    if (bound.kind == Answer::Kind::Declined) {
      close_session();
      return fail("Unable to register hotkey: the desktop did not bind " + *trigger);
    }
    if (bound.kind != Answer::Kind::Answered) return give_up("BindShortcuts", bound);
    GVariantPtr shortcuts(g_variant_lookup_value(bound.results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    auto reported = shortcut_trigger(shortcuts.get());
    if (!reported) {
      // The desktop (or its user) bound no key for it.
      close_session();
      return fail("Unable to register hotkey: the desktop did not bind " + *trigger);
    }
    bound_ = Bound{chord, std::move(handler), *reported};
    return {};
  }

  void ungrab(const KeyChord& chord) override {
    if (bound_ && bound_->chord == chord) ungrab_all();
  }

  void ungrab_all() override {
    bound_.reset();
    close_session();
  }

 private:
  struct Bound {
    KeyChord chord;
    Handler handler;
    std::string trigger;  // the desktop's description of the key bound
  };

  Result<void> unavailable() const {
    return fail(std::string(kShortcutsUnavailable) + " (the desktop portal " + broken_ + ")");
  }

  // A portal that fails a call is taken as one that cannot bind shortcuts.
  Result<void> give_up(const char* method, const Answer& answer) {
    close_session();
    broken_ = std::string("failed ") + method + ": " + answer.error;
    return unavailable();
  }

  // The trigger description of "quick-add" in a list of shortcuts; none when
  // it is missing (not bound). A description the desktop leaves empty still
  // counts as bound.
  static std::optional<std::string> shortcut_trigger(GVariant* shortcuts) {
    if (!shortcuts) return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* props = nullptr;
    std::optional<std::string> found;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      GVariantPtr owned(props);
      if (found || std::string_view(id) != kShortcutId) continue;
      const char* description = nullptr;
      found = g_variant_lookup(props, "trigger_description", "&s", &description) ? description : "";
    }
    return found;
  }

  // Calls `method` of the portal with the parameters `make_params` builds
  // around a fresh handle token, and waits for the Request's Response. The
  // Response is subscribed on the request path the token gives before the
  // call goes out, so it cannot slip by.
  template <class MakeParams>
  Answer request(const char* method, MakeParams make_params) {
    const std::string token = next_token("request");
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_element(bus_.get()) + "/" + token;

    struct Wait {
      Answer answer;
      bool done = false;
      std::string handle;  // the Request path the call returned
      std::string path;    // the one expected from the token
    } wait;
    wait.path = path;

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint sub = g_dbus_connection_signal_subscribe(
        bus_.get(), portal_.c_str(), "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char* object, const char*, const char*, GVariant* params,
           gpointer data) {
          auto* w = static_cast<Wait*>(data);
          if (w->done || (object != w->path && object != w->handle)) return;
          guint32 response = 2;
          GVariant* results = nullptr;
          g_variant_get(params, "(u@a{sv})", &response, &results);
          w->done = true;
          w->answer.results.reset(results);
          if (response == 0)
            w->answer.kind = Answer::Kind::Answered;
          else if (response == 1)
            w->answer.kind = Answer::Kind::Declined;
          else
            w->answer = Answer{Answer::Kind::Failed, "it ended the request (response " + std::to_string(response) + ")",
                               nullptr};
        },
        &wait, nullptr);
    g_dbus_connection_call(
        bus_.get(), kPortalName, kPortalPath, kShortcutsInterface, method, make_params(token), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* error = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error));
          GErrorPtr owned(error);
          if (w->done) return;
          if (!reply) {
            w->done = true;
            w->answer = Answer{Answer::Kind::Failed, error_text(error), nullptr};
            return;
          }
          const char* handle = nullptr;
          g_variant_get(reply.get(), "(&o)", &handle);
          w->handle = handle;
        },
        &wait);
    bool timed_out = false;
    GSource* timer = g_timeout_source_new(kAnswerTimeoutMs);
    g_source_set_callback(
        timer,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!wait.done && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(bus_.get(), sub);
    // The call's own reply may still be on its way: let it land here, on a
    // context no one iterates again, not in `wait` (gone with this frame).
    if (!wait.done) {
      wait.done = true;
      wait.answer =
          Answer{Answer::Kind::Failed, "no answer within " + std::to_string(kAnswerTimeoutMs) + " ms", nullptr};
      if (!wait.handle.empty()) close_request(wait.handle);
    }
    g_main_context_pop_thread_default(context);
    Answer answer = std::move(wait.answer);
    drain_and_free(context);
    return answer;
  }

  // Runs what is left on a private context (a call's late reply holds `wait`
  // only until its callback has run) and frees it.
  static void drain_and_free(GMainContext* context) {
    g_main_context_push_thread_default(context);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void close_request(const std::string& handle) {
    g_dbus_connection_call(bus_.get(), kPortalName, handle.c_str(), "org.freedesktop.portal.Request", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void close_session() {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_.get(), kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session_.clear();
  }

  static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                           gpointer data) {
    auto* self = static_cast<PortalHotkeys*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    GVariantPtr owned(options);
    // Another application's session, or a shortcut this one never bound.
    if (!self->bound_ || self->session_ != session || std::string_view(id) != kShortcutId) return;
      // Portals from version 2 on pass an xdg-activation token with the press:
      // the panel presented next takes the focus with it.
#ifdef GDK_WINDOWING_WAYLAND
    const char* token = nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (g_variant_lookup(options, "activation_token", "&s", &token) && *token && display &&
        GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, token);
#endif
    Handler h = self->bound_->handler;  // the handler may change the grabs
    // The portal's timestamp is not a window-system time: the panel is
    // presented with the current event's time.
    guarded("quick-add shortcut", [&] { h(KeyEvent{KeyState::Pressed, 0}); });
  }

  static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                         gpointer data) {
    auto* self = static_cast<PortalHotkeys*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    g_variant_get(params, "(&o@a(sa{sv}))", &session, &shortcuts);
    GVariantPtr owned(shortcuts);
    if (!self->bound_ || self->session_ != session) return;
    // The user changed the key in the desktop's settings.
    if (auto trigger = shortcut_trigger(shortcuts)) self->bound_->trigger = *trigger;
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string portal_;
  guint activated_ = 0;
  guint changed_ = 0;
  std::string session_;  // the open session's handle, empty when none
  std::optional<Bound> bound_;
  std::string broken_;  // how the portal failed, empty while it works
};

// The unique name of the portal when it offers global shortcuts (its
// interface has a version), none otherwise. Asking may start the portal.
std::optional<std::string> shortcuts_portal(GDBusConnection* bus) {
  auto call = [&](const char* dest, const char* path, const char* interface, const char* method, GVariant* params,
                  const char* type) {
    GError* error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, dest, path, interface, method, params, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error));
    GErrorPtr owned(error);
    return reply;
  };
  if (!call(kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcutsInterface, "version"), "(v)"))
    return std::nullopt;
  GVariantPtr owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                           g_variant_new("(s)", kPortalName), "(s)");
  if (!owner) return std::nullopt;
  const char* name = nullptr;
  g_variant_get(owner.get(), "(&s)", &name);
  return std::string(name);
}

}  // namespace

std::unique_ptr<GlobalHotkeys> make_portal_hotkeys() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  GErrorPtr owned(error);
  if (!bus) return nullptr;
  auto portal = shortcuts_portal(bus.get());
  if (!portal) return nullptr;
  return std::make_unique<PortalHotkeys>(std::move(bus), std::move(*portal));
}

std::unique_ptr<GlobalHotkeys> make_global_hotkeys() {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_WAYLAND
  if (display && GDK_IS_WAYLAND_DISPLAY(display))
    if (auto portal = make_portal_hotkeys()) return portal;
#endif
  (void)display;
  return make_x11_hotkeys();
}

}  // namespace vl::platform

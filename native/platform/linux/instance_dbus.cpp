// One instance per user session through the session bus.
//
// The first start exports org.freedesktop.Application on the identifier's
// object path and then asks the bus for the identifier as its name, without
// queueing: owning the name is being the instance. A later start finds the
// name taken and calls Activate or ActivateAction on its owner, passing the
// desktop's activation token in the platform data (as GApplication does), and
// ends. An owner that is ending answers with an error; so does one that
// vanished between the two calls: the later start then waits for the name
// to be free and tries again.
//
// The owner answers each call as soon as it arrives and keeps the request
// until the application serves requests (it may still be starting). When it
// performs one, the token goes to the display first: the next window the
// application presents is activated with it (xdg-activation on Wayland, the
// startup notification id on X11).
#include <gdk/gdk.h>
#include <gio/gio.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "platform/instance.h"
#include "platform/linux/gobject.h"

namespace vl::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInterface = "org.freedesktop.Application";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/><arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/><arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";
// A running instance that is still starting answers once its event loop runs.
constexpr int kHandOverTimeoutMs = 25000;
// How long an ending instance may take to let its name go.
constexpr auto kNameFreeWait = 10s;
constexpr int kClaimAttempts = 3;
// DBUS_NAME_FLAG_DO_NOT_QUEUE; replies DBUS_REQUEST_NAME_REPLY_*.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

// "/dev/velbrook/companion" for "dev.velbrook.companion", as GApplication names it.
std::string instance_object_path(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.')
      c = '/';
    else if (c == '-')
      c = '_';
  }
  return path;
}

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Request {
  std::string action;
  std::string activation_token;  // xdg-activation (Wayland)
  std::string startup_id;        // startup notification (X11)
};

std::string platform_string(GVariant* platform_data, const char* key) {
  const char* value = nullptr;
  if (platform_data && g_variant_lookup(platform_data, key, "&s", &value) && value) return value;
  return "";
}

// The token of the start that asked, for the next window presented.
void use_activation(const Request& r) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    const std::string& token = !r.activation_token.empty() ? r.activation_token : r.startup_id;
    if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    return;
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && !r.startup_id.empty())
    gdk_x11_display_set_startup_notification_id(display, r.startup_id.c_str());
#endif
}

class DbusPrimary final : public PrimaryInstance {
 public:
  DbusPrimary(GDBusConnection* bus, std::string identifier, std::vector<std::string> actions)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), identifier_(std::move(identifier)), actions_(std::move(actions)) {}

  ~DbusPrimary() override {
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
    if (owned_) {
      GVariantPtr reply(g_dbus_connection_call_sync(
          bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", identifier_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    }
  }

  Result<void> export_object() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!node) return fail(error_text(GErrorPtr(error).get()));
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_.get(), instance_object_path(identifier_).c_str(),
                                                      node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!registration_) return fail(error_text(GErrorPtr(error).get()));
    return {};
  }

  void owned() { owned_ = true; }

  void serve(ActionHandler handler) override {
    handler_ = std::move(handler);
    while (!queue_.empty() && handler_) {
      Request r = std::move(queue_.front());
      queue_.pop_front();
      perform(r);
    }
  }

  void ending() override { ending_ = true; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<DbusPrimary*>(self)->handle(method, params, invocation);
  }

  void handle(std::string_view method, GVariant* params, GDBusMethodInvocation* invocation) {
    if (ending_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the application is ending");
      return;
    }
    Request r;
    GVariantPtr platform_data;
    if (method == "Activate") {
      platform_data.reset(g_variant_get_child_value(params, 0));
    } else if (method == "ActivateAction") {
      const char* name = nullptr;
      g_variant_get_child(params, 0, "&s", &name);
      r.action = name ? name : "";
      if (std::find(actions_.begin(), actions_.end(), r.action) == actions_.end()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   ("no action named '" + r.action + "'").c_str());
        return;
      }
      platform_data.reset(g_variant_get_child_value(params, 2));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "this application opens no files");
      return;
    }
    r.activation_token = platform_string(platform_data.get(), "activation-token");
    r.startup_id = platform_string(platform_data.get(), "desktop-startup-id");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (handler_)
      perform(r);
    else
      queue_.push_back(std::move(r));
  }

  void perform(const Request& r) {
    use_activation(r);
    ActionHandler h = handler_;  // the handler may end the application
    h(r.action);
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string identifier_;
  std::vector<std::string> actions_;
  guint registration_ = 0;
  bool owned_ = false;
  bool ending_ = false;
  ActionHandler handler_;
  std::deque<Request> queue_;
};

Result<guint32> request_name(GDBusConnection* bus, const std::string& name) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return fail(error_text(GErrorPtr(error).get()));
  guint32 code = 0;
  g_variant_get(reply.get(), "(u)", &code);
  return code;
}

bool name_has_owner(GDBusConnection* bus, const std::string& name) {
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has;
}

// Waits, `limit` at most, for the name to have no owner.
bool wait_name_free(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (name_has_owner(bus, name)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Calls the owner of the name; an error says it did not take the request.
Result<void> hand_over(GDBusConnection* bus, const InstanceRequest& request) {
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  if (std::string token = env("XDG_ACTIVATION_TOKEN"); !token.empty())
    g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
  if (std::string id = env("DESKTOP_STARTUP_ID"); !id.empty())
    g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(id.c_str()));
  GVariant* params = request.action.empty()
                         ? g_variant_new("(a{sv})", &data)
                         : g_variant_new("(s@ava{sv})", request.action.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0), &data);
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(bus, request.identifier.c_str(),
                                                instance_object_path(request.identifier).c_str(), kInterface,
                                                request.action.empty() ? "Activate" : "ActivateAction", params, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, &error));
  if (!reply) return fail(error_text(GErrorPtr(error).get()));
  return {};
}

}  // namespace

Result<InstanceClaim> claim_instance(const InstanceRequest& request) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    std::string why = error_text(GErrorPtr(error).get());
    if (request.if_none == IfNoneRunning::Stop)
      return fail("cannot reach a running instance without a session bus (" + why + ")");
    return InstanceClaim{InstanceRole::Alone, nullptr,
                         "No session bus (" + why + "): cannot tell whether another instance runs; starting anyway"};
  }

  std::string last_error;
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (request.if_none == IfNoneRunning::Stop && !name_has_owner(bus.get(), request.identifier))
      return InstanceClaim{InstanceRole::NotRunning, nullptr, ""};
    if (request.if_none == IfNoneRunning::Start) {
      auto primary = std::make_unique<DbusPrimary>(bus.get(), request.identifier, request.actions);
      if (auto exported = primary->export_object(); !exported) return exported.error();
      auto code = request_name(bus.get(), request.identifier);
      if (!code) return code.error();
      if (*code == kPrimaryOwner || *code == kAlreadyOwner) {
        primary->owned();
        return InstanceClaim{InstanceRole::Primary, std::move(primary), ""};
      }
    }
    auto handed = hand_over(bus.get(), request);
    if (handed) {
      if (request.wait_for_end.count() > 0 && !wait_name_free(bus.get(), request.identifier, request.wait_for_end))
        return fail("the running instance took the request but did not end within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.wait_for_end).count()) +
                    " s");
      return InstanceClaim{InstanceRole::HandedOver, nullptr, ""};
    }
    // Ending, or gone since: once its name is free, start anew.
    last_error = handed.error().message;
    if (!wait_name_free(bus.get(), request.identifier, kNameFreeWait)) break;
  }
  return fail("the running instance did not take the request (" + last_error + ")");
}

}  // namespace vl::platform

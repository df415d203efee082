// Notifications through the freedesktop.org notification service
// (org.freedesktop.Notifications on the session bus).
//
// - The service is never started by the bus on our behalf (NO_AUTO_START):
//   a bus-activated server without a display would crash, or start where the
//   user did not want one. Without a service, sends fail and say so.
// - All calls are asynchronous; answers arrive on the main loop.
// - A notification offers the default action; the service reports a click as
//   ActionInvoked(id, "default"). Signals are matched to our notifications by
//   the unique bus name of the service that returned the id and by the id, so
//   nobody else on the bus can make us open a link.
// - "Permission" on this platform is whether a notification service answers
//   (GetCapabilities); its answer also says whether bodies are read as markup.
#include <gio/gio.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "base/encoding.h"
#include "platform/linux/gobject.h"
#include "platform/notifications.h"

namespace vl::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// The sound of an incoming message, from the freedesktop.org sound names:
// the closest match to the system's default notification sound.
constexpr const char* kSoundName = "message-new-instant";
// Delivered notifications whose clicks we still route: well beyond the links the
// relay keeps, so a click on an older one still reaches it (and opens nothing)
// while memory stays bounded over a long run.
constexpr std::size_t kMaxRouted = 1000;

std::string error_text(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return fixed.get();
}

// Runs `task` on the main loop, later.
void defer(std::function<void()> task) {
  auto* t = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      t, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class DbusNotificationCenter final : public NotificationCenter {
 public:
  explicit DbusNotificationCenter(NotificationCenterOptions options) : options_(std::move(options)) {
    GError* error = nullptr;
    if (options_.bus_address.empty()) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    } else {
      bus_ = g_dbus_connection_new_for_address_sync(
          options_.bus_address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (!bus_) bus_error_ = "no session bus: " + error_text(error);
    if (error) g_error_free(error);
  }

  ~DbusNotificationCenter() override {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
  }

  Result<void> set_response_handler(ResponseHandler handler) override {
    if (!bus_) return fail(bus_error_);
    {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
    }
    if (!subscription_) {
      // Any sender here: the callback keeps only what our service sent.
      subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, this, nullptr);
    }
    return {};
  }

  void request_authorization(AuthorizationDone done) override {
    if (!bus_) return defer([done = std::move(done), e = bus_error_] { done(false, e); });
    struct Call {
      DbusNotificationCenter* self;
      AuthorizationDone done;
    };
    g_dbus_connection_call(
        bus_, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error));
          if (!reply) {
            std::string text = error_text(error);
            g_error_free(error);
            return call->done(false, text);
          }
          bool markup = false;
          GVariantIter* caps = nullptr;
          const char* cap = nullptr;
          g_variant_get(reply.get(), "(as)", &caps);
          while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::strcmp(cap, "body-markup") == 0;
          g_variant_iter_free(caps);
          {
            std::lock_guard lock(call->self->mutex_);
            call->self->body_markup_ = markup;
          }
          call->done(true, std::nullopt);
        },
        new Call{this, std::move(done)});
  }

  void add(const std::string& identifier, const NotificationContent& content, AddDone done) override {
    if (!bus_) return defer([done = std::move(done), e = bus_error_] { done(e); });
    bool markup;
    {
      std::lock_guard lock(mutex_);
      // Until the service has said, assume markup: escaped text is safe either way.
      markup = body_markup_.value_or(true);
    }
    std::string body = valid_utf8(content.body);
    // Services that advertise "body-markup" read the body as markup: escape it
    // so the text shows as written and carries no tags.
    if (markup) body = escape_xml(body);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(kSoundName));
    if (!options_.desktop_entry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.desktop_entry.c_str()));

    GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
    g_dbus_message_set_body(message.get(),
                            g_variant_new("(susssasa{sv}i)", options_.app_name.c_str(), 0u, "",
                                          valid_utf8(content.title).c_str(), body.c_str(), &actions, &hints, -1));
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);

    struct Call {
      DbusNotificationCenter* self;
      std::string identifier;
      AddDone done;
    };
    g_dbus_connection_send_message_with_reply(
        bus_, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GError* error = nullptr;
          GObjectPtr<GDBusMessage> reply(
              g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), res, &error));
          if (reply && g_dbus_message_to_gerror(reply.get(), &error)) reply.reset();
          GVariant* body = reply ? g_dbus_message_get_body(reply.get()) : nullptr;
          const char* sender = reply ? g_dbus_message_get_sender(reply.get()) : nullptr;
          if (!reply || !body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
            std::string text = error ? error_text(error) : "unexpected reply from the notification service";
            if (error) g_error_free(error);
            return call->done(text);
          }
          guint32 server_id = 0;
          g_variant_get(body, "(u)", &server_id);
          call->self->remember(sender, server_id, std::move(call->identifier));
          call->done(std::nullopt);
        },
        new Call{this, identifier, std::move(done)});
  }

 private:
  struct Routed {
    std::string service;  // unique bus name of the service that showed it
    guint32 server_id;
    std::string identifier;
  };

  void remember(std::string service, guint32 server_id, std::string identifier) {
    std::lock_guard lock(mutex_);
    routed_.push_back({std::move(service), server_id, std::move(identifier)});
    if (routed_.size() > kMaxRouted) routed_.pop_front();
  }

  static void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer data) {
    auto* self = static_cast<DbusNotificationCenter*>(data);
    if (!sender || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
    guint32 server_id = 0;
    const char* action = nullptr;
    g_variant_get(params, "(u&s)", &server_id, &action);
    if (std::strcmp(action, "default") != 0) return;
    std::string identifier;
    ResponseHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      for (const auto& r : self->routed_) {
        if (r.server_id == server_id && r.service == sender) identifier = r.identifier;
      }
      handler = self->handler_;
    }
    if (!identifier.empty() && handler) handler(identifier);
  }

  NotificationCenterOptions options_;
  GDBusConnection* bus_ = nullptr;
  std::string bus_error_;
  guint subscription_ = 0;
  std::mutex mutex_;
  ResponseHandler handler_;
  std::optional<bool> body_markup_;
  std::deque<Routed> routed_;
};

}  // namespace

std::unique_ptr<NotificationCenter> make_notification_center(NotificationCenterOptions options) {
  return std::make_unique<DbusNotificationCenter>(std::move(options));
}

const SystemOpener& system_opener() { return kFreedesktopOpener; }

}  // namespace vl::platform

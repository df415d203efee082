// The Linux notification backend against a notification service of the test's
// own, on a private bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/notifications.h"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

// GDBus checks incoming calls against this description before on_call sees them, so the argument
// types of Notify must agree with the format string that on_call unpacks them with.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Runs the main loop until `done` holds; false after five seconds.
bool pump_until(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes the iteration return at once when nothing is ready, so the deadline is still
    // checked while no event arrives.
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// Opens a new connection with its own unique name on the bus, unlike the shared one of g_bus_get;
// the tests need this to tell the service from a stranger. The caller owns the reference. Errors
// are not reported: a failed connection is a null pointer.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Makes sure everything `conn` sent before has been routed by the bus.
void sync_with_bus(GDBusConnection* conn) {
  // The bus handles the messages of one connection in order, so a reply to GetId means that it has
  // dealt with the earlier ones. The receiver still has to run its main loop to see them.
  GVariantPtr r(g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, nullptr));
}

// One received Notify call, copied out of the message so that a test can inspect it after the call
// has been answered. The sound and desktop entry come from the hints and stay empty when the hint
// is absent.
struct Notify {
  std::string app_name;
  guint32 replaces;
  std::string icon, summary, body;
  std::vector<std::string> actions;
  std::string sound, desktop_entry;
  gint32 timeout;
};

// Plays the desktop's notification service on a connection of its own. It records each Notify call
// in received and answers with a fresh id; click then sends the signal that a real service sends
// when the user activates a notification. Calls are handled on the test's thread while the main
// loop is pumped, so received needs no lock.
class FakeService {
 public:
  FakeService(const std::string& address, std::vector<std::string> caps) : caps_(std::move(caps)) {
    conn_.reset(connect(address));
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name owned
    // also finds the object. GDBus keeps the raw this pointer for on_call, so the service must
    // stay at the same address while it is registered.
    g_dbus_connection_register_object(conn_.get(), "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariantPtr r(g_dbus_connection_call_sync(conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  }
  void click(guint32 id, const char* action = "default") { emit(conn_.get(), id, action); }
  // Takes the sending connection as a parameter so that a test can send the same signal from a
  // connection that does not own the service name. Without a destination the signal is a
  // broadcast, and a subscriber has to check the sender itself.
  static void emit(GDBusConnection* from, guint32 id, const char* action) {
    g_dbus_connection_emit_signal(from, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    sync_with_bus(from);
  }

  std::vector<Notify> received;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeService*>(data);
    if (g_str_equal(method, "GetCapabilities")) {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& c : self->caps_) g_variant_builder_add(&b, "s", c.c_str());
      // g_variant_new uses up the builder, so it needs no clearing.
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
    }
    // The description declares two methods, so a call that gets this far is Notify.
    Notify n;
    const char *app, *icon, *summary, *body;
    GVariantIter* actions;
    GVariant* hints;
    // The &s strings point into params and are copied below while the message is alive. The action
    // iterator and the hints are new references, which is why both are released by hand.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces, &icon, &summary, &body, &actions, &hints,
                  &n.timeout);
    n.app_name = app, n.icon = icon, n.summary = summary, n.body = body;
    for (const char* a; g_variant_iter_next(actions, "&s", &a);) n.actions.push_back(a);
    g_variant_iter_free(actions);
    const char* s = nullptr;
    if (g_variant_lookup(hints, "sound-name", "&s", &s)) n.sound = s;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &s)) n.desktop_entry = s;
    g_variant_unref(hints);
    self->received.push_back(n);
    // The size already counts this call, so the first notification gets id 41 and the second 42.
    // The tests that click rely on these numbers.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u)", static_cast<guint32>(40 + self->received.size())));
  }

  std::vector<std::string> caps_;
  GObjectPtr<GDBusConnection> conn_;
};

// Gives each test a private bus in a temporary folder, with an optional FakeService and a center
// that is created on first use. A test that never calls start_service runs with a bus on which
// nobody owns the notification name.
class DbusNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vl-notif-bus-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A service file that would start "a notification server" if anyone let
    // the bus start one: it only leaves a mark.
    fs::create_directories(dir_ / "services");
    std::ofstream(dir_ / "services" / "org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/sh -c 'touch " << (dir_ / "started").string()
        << "'\n";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // The folder has to be added before g_test_dbus_up, which writes the bus configuration and
    // starts the daemon.
    g_test_dbus_add_service_dir(bus_, (dir_ / "services").c_str());
    g_test_dbus_up(bus_);
    address_ = g_test_dbus_get_bus_address(bus_);
  }
  void TearDown() override {
    // The center and the service go first, while the bus they are connected to is still running.
    center_.reset();
    service_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    fs::remove_all(dir_);
  }

  void start_service(std::vector<std::string> caps) { service_ = std::make_unique<FakeService>(address_, caps); }
  // Creating the center late lets a test put the service on the bus first, or store a center with
  // other options in center_. The bus address is passed explicitly, so the tests do not touch the
  // desktop's real session bus.
  NotificationCenter& center() {
    if (!center_) {
      center_ = make_notification_center(
          {.app_name = "Velbrook Companion", .desktop_entry = "dev.velbrook.companion", .bus_address = address_});
    }
    return *center_;
  }
  // Adds a notification and waits for the outcome.
  std::optional<std::string> add(const std::string& id, NotificationContent content) {
    bool done = false;
    std::optional<std::string> error;
    center().add(id, content, [&](std::optional<std::string> e) { done = true, error = std::move(e); });
    // The fake service answers from this same thread's main loop, so waiting without pumping it
    // would never bring an outcome.
    EXPECT_TRUE(pump_until([&] { return done; }));
    return error;
  }
  // Returns the granted flag and the error, if any, once the callback has run.
  std::pair<bool, std::optional<std::string>> authorize() {
    bool done = false, granted = false;
    std::optional<std::string> error;
    center().request_authorization([&](bool g, std::optional<std::string> e) { done = true, granted = g, error = e; });
    EXPECT_TRUE(pump_until([&] { return done; }));
    return {granted, error};
  }

  fs::path dir_;
  GTestDBus* bus_ = nullptr;
  std::string address_;
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<NotificationCenter> center_;
};

// The service does not announce "body-markup" here, so the body has to arrive with its angle
// brackets and ampersand unchanged.
TEST_F(DbusNotifications, PostsTitleBodySoundAndTheDefaultAction) {
  start_service({"actions", "body", "sound"});
  EXPECT_EQ(authorize(), std::make_pair(true, std::optional<std::string>()));
  EXPECT_EQ(add("vl_0", {"Größe — ✅ 🎉", "Ship the relay <b>now</b> & then"}), std::nullopt);
  ASSERT_EQ(service_->received.size(), 1u);
  const Notify& n = service_->received[0];
  EXPECT_EQ(n.app_name, "Velbrook Companion");
  // Zero asks for a new notification instead of replacing one already shown.
  EXPECT_EQ(n.replaces, 0u);
  EXPECT_EQ(n.summary, "Größe — ✅ 🎉");
  EXPECT_EQ(n.body, "Ship the relay <b>now</b> & then");  // a plain-text service shows it as written
  // Actions travel as a flat list of key and label pairs. The key "default" is what comes back in
  // ActionInvoked, as FakeService::click sends it.
  EXPECT_EQ(n.actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(n.sound, "message-new-instant");
  EXPECT_EQ(n.desktop_entry, "dev.velbrook.companion");
  // A timeout of -1 leaves the display time to the service.
  EXPECT_EQ(n.timeout, -1);
}

TEST_F(DbusNotifications, EscapesTheBodyForServicesThatReadMarkup) {
  start_service({"actions", "body", "body-markup"});
  ASSERT_TRUE(authorize().first);
  EXPECT_EQ(add("vl_0", {"a <i>title</i>", "<img src=\"http://x.test/p\"/> & <b>"}), std::nullopt);
  ASSERT_EQ(service_->received.size(), 1u);
  EXPECT_EQ(service_->received[0].summary, "a <i>title</i>");  // the summary is never markup
  // The angle brackets and the ampersand are escaped, while the double quotes stay as they are.
  EXPECT_EQ(service_->received[0].body, "&lt;img src=\"http://x.test/p\"/&gt; &amp; &lt;b&gt;");
}

// The three signals to be ignored are sent before the valid click, and emit waits for the bus
// after each one. They therefore reach the center ahead of that click, and one accepted by mistake
// would show up in clicked before "vl_1".
TEST_F(DbusNotifications, RoutesOnlyTheServicesOwnClicksOnOurNotifications) {
  start_service({"actions", "body"});
  std::vector<std::string> clicked;
  ASSERT_TRUE(center().set_response_handler([&](const std::string& id) { clicked.push_back(id); }));
  ASSERT_EQ(add("vl_0", {"a", "a"}), std::nullopt);  // service id 41
  ASSERT_EQ(add("vl_1", {"b", "b"}), std::nullopt);  // service id 42

  GObjectPtr<GDBusConnection> stranger(connect(address_));
  FakeService::emit(stranger.get(), 41, "default");  // someone else on the bus
  service_->click(99);                               // not one of ours
  service_->click(41, "snooze");                     // not the default action
  // The second notification is clicked first, so the expected order shows that ids 42 and 41 are
  // mapped back to "vl_1" and "vl_0" and not just reported in sending order.
  service_->click(42);
  ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
  service_->click(41);
  ASSERT_TRUE(pump_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"vl_1", "vl_0"}));
}

TEST_F(DbusNotifications, WithoutAServiceSendsFailAndNoServiceIsStarted) {
  auto [granted, auth_error] = authorize();
  EXPECT_FALSE(granted);
  ASSERT_TRUE(auth_error.has_value());
  // The message has to name the missing service, so that the log tells what was not found.
  EXPECT_NE(auth_error->find("org.freedesktop.Notifications"), std::string::npos) << *auth_error;
  auto error = add("vl_0", {"t", "b"});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_FALSE(fs::exists(dir_ / "started"));
  // The service file is valid: a call that allows activation does start it.
  GObjectPtr<GDBusConnection> other(connect(address_));
  // This call proves the check above: with a broken service file the mark would be absent whatever
  // the backend did. The started command only creates the mark and never takes the name, so the
  // call's own result is of no interest and just the file is awaited.
  g_dbus_connection_call(other.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         500, nullptr, nullptr, nullptr);
  EXPECT_TRUE(pump_until([&] { return fs::exists(dir_ / "started"); }));
}

TEST_F(DbusNotifications, WithoutABusEverythingFailsLater) {
  // The address names a socket that does not exist. Setting center_ directly bypasses center(),
  // which would connect to the fixture's running bus.
  center_ = make_notification_center({.app_name = "x", .bus_address = "unix:path=" + (dir_ / "no-bus").string()});
  std::vector<std::string> clicked;
  EXPECT_FALSE(center_->set_response_handler([&](const std::string& id) { clicked.push_back(id); }));
  bool called_inline = true;
  std::optional<std::string> error;
  bool done = false;
  center_->add("vl_0", {"t", "b"}, [&](std::optional<std::string> e) { done = true, error = e; });
  // Recorded before the main loop runs, so a true value could only come from a callback made
  // inside add itself.
  called_inline = done;
  EXPECT_FALSE(called_inline);
  ASSERT_TRUE(pump_until([&] { return done; }));
  ASSERT_TRUE(error.has_value());
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(error->rfind("no session bus: ", 0), 0u) << *error;
}

}  // namespace
}  // namespace vl::platform

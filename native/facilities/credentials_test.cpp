#include "facilities/credentials.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "facilities/test_child.h"
#include "platform/linux/credentials_secret.h"
#include "platform/linux/gobject.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- the commands, over a credential storage in memory ---------------------------

class MemoryCredentials final : public platform::CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view name) override {
    if (broken) return fail("credential storage unavailable: the keyring is locked");
    auto it = secrets.find(std::string(name));
    return it == secrets.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Result<void> set(std::string_view name, std::string_view secret) override {
    if (broken) return fail("credential storage unavailable: the keyring is locked");
    secrets[std::string(name)] = std::string(secret);
    return {};
  }
  Result<void> remove(std::string_view name) override {
    if (broken) return fail("credential storage unavailable: the keyring is locked");
    secrets.erase(std::string(name));
    return {};
  }
  std::map<std::string, std::string> secrets;  // touched by the worker only while a call runs
  bool broken = false;
};

class PageCaller final : public Caller {
 public:
  const std::string& label() const override { return label_; }
  void send_channel(std::uint64_t, const json&) override {}

 private:
  std::string label_ = "main";
};

class CredentialCommandsTest : public ::testing::Test {
 protected:
  CredentialCommandsTest() {
    auto store = std::make_unique<MemoryCredentials>();
    memory_ = store.get();
    add_credentials_commands(surface_, std::make_shared<CredentialsFacility>(std::move(store)));
  }

  // The answer may come from the worker thread; the wait only guards against a hang.
  Reply::Outcome call(const std::string& command, json args) {
    auto answer = std::make_shared<std::promise<Reply::Outcome>>();
    auto future = answer->get_future();
    surface_.dispatch(Invocation{command, std::move(args), std::make_shared<PageCaller>()},
                      Reply([answer](Reply::Outcome o) { answer->set_value(std::move(o)); }));
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was never answered";
      return {false, json(), "no answer"};
    }
    return future.get();
  }

  CommandSurface surface_;
  MemoryCredentials* memory_ = nullptr;
};

TEST_F(CredentialCommandsTest, StoresReadsAndDeletesTheTwoTokens) {
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json());
  EXPECT_TRUE(call("credentials.set", {{"key", "access_token"}, {"value", "a1"}}).ok);
  EXPECT_TRUE(call("credentials.set", {{"key", "refresh_token"}, {"value", "r1"}}).ok);
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json("a1"));
  EXPECT_EQ(call("credentials.get", {{"key", "refresh_token"}}).value, json("r1"));
  EXPECT_TRUE(call("credentials.delete", {{"key", "access_token"}}).ok);
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json());
  EXPECT_EQ(call("credentials.get", {{"key", "refresh_token"}}).value, json("r1"));
}

TEST_F(CredentialCommandsTest, FailuresOfTheStorageReachThePage) {
  memory_->broken = true;
  for (const char* command : {"credentials.get", "credentials.delete"}) {
    auto o = call(command, {{"key", "access_token"}});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "credential storage unavailable: the keyring is locked");
  }
  auto o = call("credentials.set", {{"key", "access_token"}, {"value", "secret-value"}});
  EXPECT_EQ(o.error, "credential storage unavailable: the keyring is locked");
}

// A renewed token replaces one the service has already spent: when it cannot be
// stored, both windows still find it for the rest of the run.
TEST_F(CredentialCommandsTest, ATokenThatCouldNotBeStoredIsReadBackForTheRun) {
  EXPECT_TRUE(call("credentials.set", {{"key", "access_token"}, {"value", "a1"}}).ok);
  memory_->broken = true;
  EXPECT_FALSE(call("credentials.set", {{"key", "access_token"}, {"value", "a2"}}).ok);
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json("a2"));
  EXPECT_FALSE(call("credentials.get", {{"key", "refresh_token"}}).ok);

  memory_->broken = false;
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json("a2"));  // newer than the stored a1
  EXPECT_TRUE(call("credentials.set", {{"key", "access_token"}, {"value", "a3"}}).ok);
  EXPECT_EQ(memory_->secrets["access_token"], "a3");
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json("a3"));

  memory_->broken = true;
  EXPECT_FALSE(call("credentials.set", {{"key", "access_token"}, {"value", "a4"}}).ok);
  memory_->broken = false;
  EXPECT_TRUE(call("credentials.delete", {{"key", "access_token"}}).ok);
  EXPECT_EQ(call("credentials.get", {{"key", "access_token"}}).value, json());
}

TEST_F(CredentialCommandsTest, ArgumentErrors) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"credentials.get", json::object(), "command credentials.get missing required key key"},
      {"credentials.get",
       {{"key", "password"}},
       "invalid credential key \"password\": expected \"access_token\" or \"refresh_token\""},
      {"credentials.delete",
       {{"key", "ACCESS_TOKEN"}},
       "invalid credential key \"ACCESS_TOKEN\": expected \"access_token\" or \"refresh_token\""},
      {"credentials.delete",
       {{"key", 1}},
       "invalid args `key` for command `credentials.delete`: invalid type: integer `1`, expected a string"},
      {"credentials.set", {{"key", "access_token"}}, "command credentials.set missing required key value"},
      {"credentials.set",
       {{"key", "access_token"}, {"value", nullptr}},
       "invalid args `value` for command `credentials.set`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto o = call(c.command, c.args);
    EXPECT_FALSE(o.ok) << c.command;
    EXPECT_EQ(o.error, c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(memory_->secrets.empty());
}

// --- what a failure of the Secret Service means for the user ----------------------

TEST(SecretFailureTest, ToldApartByDomainAndCode) {
  using platform::SecretFailure;
  // libsecret maps the keyring's D-Bus error names onto its domain once it is registered.
  (void)SECRET_ERROR;
  struct Case {
    GError* error;
    SecretFailure expected;
  };
  const Case cases[] = {
      {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "not provided by any .service files"),
       SecretFailure::NotRunning},
      {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "no owner"), SecretFailure::NotRunning},
      {g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot create an item in a locked collection"),
       SecretFailure::Locked},
      {g_dbus_error_new_for_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked"), SecretFailure::Locked},
      {g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The prompt was dismissed"), SecretFailure::Locked},
      {g_error_new_literal(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, "No such secret collection"),
       SecretFailure::Other},
      {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "Rejected send message"), SecretFailure::Other},
      {g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "Timeout was reached"), SecretFailure::Other},
  };
  for (const auto& c : cases) {
    GErrorPtr owned(c.error);
    EXPECT_EQ(platform::classify_secret_error(c.error), c.expected) << c.error->message;
  }
  EXPECT_EQ(platform::classify_secret_error(nullptr), SecretFailure::Other);

  // The page recognises the first two by their beginnings; the third keeps the keyring's words.
  GErrorPtr no_owner(g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, "no owner"));
  EXPECT_EQ(platform::describe_secret_failure(SecretFailure::NotRunning, no_owner.get()),
            "credential storage unavailable: no Secret Service is running on the session bus (no owner)");
  EXPECT_EQ(platform::describe_secret_failure(SecretFailure::Locked, no_owner.get()),
            "credential storage unavailable: the keyring is locked (no owner)");
  EXPECT_EQ(platform::describe_secret_failure(SecretFailure::Other, no_owner.get()),
            "credential storage error: no owner");
}

// --- the Secret Service backend, against a real keyring on a private bus ----------

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// A session bus of the test's own, whose activation would start a stand-in
// for the keyring that only leaves a mark: the backend must never trigger it.
class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    std::string pattern = (fs::temp_directory_path() / "vl-secrets-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::create_directories(dir_ / "services");
    std::ofstream(dir_ / "services" / "org.freedesktop.secrets.service")
        << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/touch " << (dir_ / "activated").string() << "\n";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << (dir_ / "bus").string() << "</listen>\n  <servicedir>" << (dir_ / "services").string()
        << "</servicedir>\n  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    bus_ = test_support::Child::start({"/usr/bin/env", "dbus-daemon", "--nofork", "--print-address=1",
                                       "--config-file=" + (dir_ / "bus.conf").string()});
    ASSERT_TRUE(bus_);
    auto address = bus_->read_line(20s);
    ASSERT_TRUE(address) << "the private bus did not start";
    address_ = *address;
  }

  void TearDown() override {
    keyring_.reset();
    bus_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::vector<std::string> environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
            "HOME=" + (dir_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
            "XDG_DATA_HOME=" + (dir_ / "home" / ".local" / "share").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
            "XDG_CACHE_HOME=" + (dir_ / "home" / ".cache").string(),
            "DISPLAY=",
            "WAYLAND_DISPLAY="};
  }

  bool name_has_owner(const char* name) {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    GErrorPtr owned(error);
    if (!bus) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr));
    gboolean owned_name = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned_name);
    return owned_name;
  }

  // gnome-keyring-daemon with a fresh, unlocked default keyring on the private bus.
  void start_keyring() {
    if (!on_path("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
    keyring_ = test_support::Child::start(
        {"/usr/bin/env", "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment(),
        std::string("test-keyring-password"));
    ASSERT_TRUE(keyring_);
    bool up = false;
    for (int i = 0; i < 200 && !(up = name_has_owner("org.freedesktop.secrets")); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(up) << "the keyring did not come up on the private bus";
  }

  // Calls a method of the Secret Service on the private bus; null on failure.
  GVariantPtr call_secrets(const char* method, GVariant* args, const char* reply_type) {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    GErrorPtr owned(error);
    if (!bus) return nullptr;
    GError* call_error = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", method,
        args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &call_error));
    GErrorPtr owned_call(call_error);
    EXPECT_TRUE(reply) << method << ": " << (call_error ? call_error->message : "");
    return reply;
  }

  // Operations of the Secret Service backend, in order on one store, in a
  // process on the private bus: their results, one JSON value each.
  std::vector<json> probe_all(std::vector<std::string> args) {
    args.insert(args.begin(), {VL_CREDENTIALS_PROBE, "dev.velbrook.companion.test"});
    auto child = test_support::Child::start(args, environment());
    if (!child) return {{{"ok", false}, {"error", "probe did not start"}}};
    auto out = child->read_all(60s);  // a guard against a hang, not a speed claim
    child->wait(5s);
    if (!out) return {{{"ok", false}, {"error", "probe hung"}}};
    std::vector<json> results;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
      json parsed = json::parse(line, nullptr, false);
      results.push_back(parsed.is_discarded() ? json{{"ok", false}, {"error", "probe printed " + line}} : parsed);
    }
    return results;
  }
  // One operation.
  json probe(std::vector<std::string> args) {
    auto results = probe_all(std::move(args));
    return results.size() == 1 ? results[0] : json{{"ok", false}, {"error", "probe printed " + json(results).dump()}};
  }

  fs::path dir_;
  std::string address_;
  std::optional<test_support::Child> bus_;
  std::optional<test_support::Child> keyring_;
};

TEST_F(PrivateBusTest, WithoutASecretServiceEveryCallFailsAndNothingIsStarted) {
  for (std::vector<std::string> op : {std::vector<std::string>{"get", "access_token"},
                                      std::vector<std::string>{"set", "refresh_token", "secret-refresh-value"},
                                      std::vector<std::string>{"delete", "access_token"}}) {
    json r = probe(op);
    EXPECT_EQ(r.value("ok", true), false) << op[0];
    EXPECT_EQ(r.value("error", ""), "credential storage unavailable: no Secret Service is running on the session bus")
        << op[0];
    EXPECT_EQ(r.dump().find("secret-refresh-value"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "activated")) << "the bus was asked to start a keyring";
  EXPECT_FALSE(name_has_owner("org.freedesktop.secrets"));
}

TEST_F(PrivateBusTest, KeyringStoresOverwritesAndDeletesBothTokens) {
  start_keyring();
  if (IsSkipped() || HasFatalFailure()) return;

  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhbm4ifQ.c2lnbmF0dXJl";
  EXPECT_EQ(probe({"get", "access_token"}), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(probe({"set", "access_token", jwt}), json({{"ok", true}}));
  EXPECT_EQ(probe({"set", "refresh_token", "refresh-1 ✓"}), json({{"ok", true}}));
  EXPECT_EQ(probe({"get", "access_token"}), json({{"ok", true}, {"value", jwt}}));
  EXPECT_EQ(probe({"get", "refresh_token"}), json({{"ok", true}, {"value", "refresh-1 ✓"}}));

  EXPECT_EQ(probe({"set", "access_token", "access-2"}), json({{"ok", true}}));
  EXPECT_EQ(probe({"get", "access_token"}), json({{"ok", true}, {"value", "access-2"}}));
  EXPECT_EQ(probe({"get", "refresh_token"}), json({{"ok", true}, {"value", "refresh-1 ✓"}}));

  EXPECT_EQ(probe({"delete", "access_token"}), json({{"ok", true}}));
  EXPECT_EQ(probe({"get", "access_token"}), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(probe({"get", "refresh_token"}), json({{"ok", true}, {"value", "refresh-1 ✓"}}));
  EXPECT_EQ(probe({"delete", "refresh_token"}), json({{"ok", true}}));
  EXPECT_EQ(probe({"delete", "refresh_token"}), json({{"ok", true}}));  // nothing left to delete
  EXPECT_EQ(probe({"get", "refresh_token"}), json({{"ok", true}, {"value", nullptr}}));
}

TEST_F(PrivateBusTest, LockedKeyringIsReportedAndNeverUnlocked) {
  start_keyring();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(probe({"set", "refresh_token", "refresh-1"}), json({{"ok", true}}));

  // Lock the default keyring, as the desktop does after a while.
  GVariantPtr alias = call_secrets("ReadAlias", g_variant_new("(s)", "default"), "(o)");
  ASSERT_TRUE(alias);
  const gchar* collection = nullptr;
  g_variant_get(alias.get(), "(&o)", &collection);
  const gchar* paths[] = {collection};
  ASSERT_TRUE(call_secrets("Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)"));

  const std::string locked = "credential storage unavailable: the keyring is locked";
  EXPECT_EQ(probe({"get", "refresh_token"}), json({{"ok", false}, {"error", locked}}));
  EXPECT_EQ(probe({"set", "access_token", "access-1"}), json({{"ok", false}, {"error", locked}}));
  EXPECT_EQ(probe({"delete", "refresh_token"}), json({{"ok", false}, {"error", locked}}));
}

// Counts the calls of the Secret Service's OpenSession on the private bus, as
// a monitor of the bus sees them, up to a marker call (ReadAlias of
// kEndMarker): the bus hands the monitor the calls in the order they came.
class SessionOpenings {
 public:
  explicit SessionOpenings(const std::string& address) {
    GError* error = nullptr;
    monitor_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    GErrorPtr owned(error);
    EXPECT_TRUE(monitor_) << (error ? error->message : "");
    if (!monitor_) return;
    // The filter runs on GDBus's own thread, possibly after this object is gone: it holds the counts.
    g_dbus_connection_add_filter(monitor_.get(), &SessionOpenings::filter, new std::shared_ptr<Seen>(seen_),
                                 [](gpointer held) { delete static_cast<std::shared_ptr<Seen>*>(held); });
    const gchar* rules[] = {
        "type='method_call',interface='org.freedesktop.Secret.Service',member='OpenSession'",
        "type='method_call',interface='org.freedesktop.Secret.Service',member='ReadAlias',arg0='vl-end-marker'",
        nullptr};
    GVariantPtr reply(g_dbus_connection_call_sync(
        monitor_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    EXPECT_TRUE(reply) << "could not monitor the private bus";
  }
  static constexpr char kEndMarker[] = "vl-end-marker";
  // The openings seen before the marker, once the monitor has seen it (-1 if it never does).
  int until_marker() {
    for (int i = 0; i < 400 && !seen_->marked.load(); ++i) std::this_thread::sleep_for(25ms);
    return seen_->marked.load() ? seen_->openings.load() : -1;
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer held) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    // A call the monitor sees is someone else's: it is counted, never answered.
    Seen& seen = **static_cast<std::shared_ptr<Seen>*>(held);
    const gchar* member = g_dbus_message_get_member(message);
    if (!seen.marked.load()) {
      if (g_strcmp0(member, "OpenSession") == 0) ++seen.openings;
      if (g_strcmp0(member, "ReadAlias") == 0) seen.marked = true;
    }
    g_object_unref(message);
    return nullptr;
  }

  struct Seen {
    std::atomic<int> openings{0};
    std::atomic<bool> marked{false};
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  GObjectPtr<GDBusConnection> monitor_;
};

TEST_F(PrivateBusTest, OneSessionServesEveryCallOfAStore) {
  start_keyring();
  if (IsSkipped() || HasFatalFailure()) return;
  SessionOpenings openings(address_);
  EXPECT_EQ(probe_all({"set", "access_token", "access-1", "set", "refresh_token", "refresh-1", "get", "access_token",
                       "get", "refresh_token", "delete", "access_token", "get", "access_token"}),
            std::vector<json>({{{"ok", true}},
                               {{"ok", true}},
                               {{"ok", true}, {"value", "access-1"}},
                               {{"ok", true}, {"value", "refresh-1"}},
                               {{"ok", true}},
                               {{"ok", true}, {"value", nullptr}}}));
  ASSERT_TRUE(call_secrets("ReadAlias", g_variant_new("(s)", SessionOpenings::kEndMarker), "(o)"));
  EXPECT_EQ(openings.until_marker(), 1) << "the probe's six calls should share one session";
}

}  // namespace
}  // namespace vl

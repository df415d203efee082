// Credential storage on the freedesktop Secret Service (GNOME Keyring, KWallet)
// through libsecret. Entries carry the schema "<service>.session" and a `key`
// attribute naming the secret.
//
// Nothing here may open a prompt or start a keyring: the storage must already
// run on the session bus (checked without auto-start), locked keyrings are
// reported instead of unlocked, and every call is cancelled after the timeout.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/credentials.h"
#include "platform/linux/credentials_secret.h"
#include "platform/linux/gobject.h"

namespace vl::platform {
namespace {

constexpr char kSecretsBusName[] = "org.freedesktop.secrets";
constexpr char kKeyAttribute[] = "key";

const std::string kUnavailable = "credential storage unavailable: ";
const std::string kNotRunning = kUnavailable + "no Secret Service is running on the session bus";
const std::string kLocked = kUnavailable + "the keyring is locked";

struct SchemaDeleter {
  void operator()(SecretSchema* s) const {
    if (s) secret_schema_unref(s);
  }
};
struct HashTableDeleter {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};
struct SecretValueDeleter {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};
struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

// Cancels `cancellable` if the call it guards outlives `limit`.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
            expired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

Error from_gerror(const std::string& what, GError* error) {
  return fail(what + (error && error->message ? error->message : "unknown error"));
}

// A failed call of the Secret Service, classified.
Error from_secret_error(GError* error) { return fail(describe_secret_failure(classify_secret_error(error), error)); }

Result<void> as_void(const Result<bool>& r) {
  if (!r) return r.error();
  return {};
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(CredentialStoreSettings settings) : settings_(std::move(settings)) {
    schema_.reset(secret_schema_new((settings_.service + ".session").c_str(), SECRET_SCHEMA_NONE, kKeyAttribute,
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
  }

  Result<std::optional<std::string>> get(std::string_view name) override {
    return guarded<std::optional<std::string>>(
        [&](SecretService* service, GCancellable* cancel) -> Result<std::optional<std::string>> {
          GError* error = nullptr;
          ItemList items(secret_service_search_sync(
              service, schema_.get(), attributes(name).get(),
              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel, &error));
          GErrorPtr owned(error);
          if (error) return from_secret_error(error);
          bool locked = false;
          for (GList* l = items.get(); l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item)) {
              locked = true;
              continue;
            }
            std::unique_ptr<SecretValue, SecretValueDeleter> value(secret_item_get_secret(item));
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            return std::optional<std::string>(std::string(bytes, length));
          }
          if (locked) return fail(kLocked);
          return std::optional<std::string>();
        });
  }

  Result<void> set(std::string_view name, std::string_view secret) override {
    return as_void(guarded<bool>([&](SecretService* service, GCancellable* cancel) -> Result<bool> {
      GError* error = nullptr;
      // The default keyring must exist and be open: creating or unlocking one would prompt.
      GObjectPtr<SecretCollection> collection(
          secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &error));
      GErrorPtr owned(error);
      if (error) return from_secret_error(error);
      if (!collection) return fail(kUnavailable + "there is no default keyring");
      if (secret_collection_get_locked(collection.get())) return fail(kLocked);

      std::unique_ptr<SecretValue, SecretValueDeleter> value(
          secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
      const std::string label = settings_.label + " " + std::string(name);
      const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
      GError* store_error = nullptr;
      secret_service_store_sync(service, schema_.get(), attributes(name).get(), path, label.c_str(), value.get(),
                                cancel, &store_error);
      GErrorPtr owned_store(store_error);
      if (store_error) return from_secret_error(store_error);
      return true;
    }));
  }

  Result<void> remove(std::string_view name) override {
    return as_void(guarded<bool>([&](SecretService* service, GCancellable* cancel) -> Result<bool> {
      GError* error = nullptr;
      ItemList items(secret_service_search_sync(service, schema_.get(), attributes(name).get(), SECRET_SEARCH_ALL,
                                                cancel, &error));
      GErrorPtr owned(error);
      if (error) return from_secret_error(error);
      for (GList* l = items.get(); l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return fail(kLocked);
      if (!items) return true;
      GError* clear_error = nullptr;
      secret_service_clear_sync(service, schema_.get(), attributes(name).get(), cancel, &clear_error);
      GErrorPtr owned_clear(clear_error);
      if (clear_error) return from_secret_error(clear_error);
      return true;
    }));
  }

 private:
  std::unique_ptr<GHashTable, HashTableDeleter> attributes(std::string_view name) const {
    std::unique_ptr<GHashTable, HashTableDeleter> table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup(kKeyAttribute), g_strndup(name.data(), name.size()));
    return table;
  }

  // Runs `op` against the Secret Service, after checking that the service
  // runs (so the bus never starts one), within the timeout. Opening the
  // service negotiates a session for the secrets (a key exchange: about 10 ms),
  // so the opened service is kept for the next call as long as the same
  // process owns the service's name; a call that fails drops it.
  template <class T, class Op>
  Result<T> guarded(Op op) {
    GObjectPtr<GCancellable> cancel(g_cancellable_new());
    Watchdog watchdog(cancel.get(), settings_.timeout);
    Result<T> result = [&]() -> Result<T> {
      GError* error = nullptr;
      GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancel.get(), &error));
      GErrorPtr owned(error);
      if (!bus) return from_gerror(kUnavailable + "no session bus: ", error);

      GError* call_error = nullptr;
      GVariantPtr reply(g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
          g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
          static_cast<int>(settings_.timeout.count()), cancel.get(), &call_error));
      GErrorPtr owned_call(call_error);
      if (g_error_matches(call_error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) return fail(kNotRunning);
      if (!reply) return from_gerror(kUnavailable, call_error);
      const gchar* owner = nullptr;
      g_variant_get(reply.get(), "(&s)", &owner);

      if (!service_ || service_owner_ != owner) {
        service_.reset();
        GError* open_error = nullptr;
        GObjectPtr<SecretService> service(secret_service_open_sync(
            SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancel.get(), &open_error));
        GErrorPtr owned_open(open_error);
        if (!service) return from_secret_error(open_error);
        service_ = std::move(service);
        service_owner_ = owner;
      }
      return op(service_.get(), cancel.get());
    }();
    if (!result) service_.reset();
    if (!result && watchdog.expired())
      return fail(kUnavailable + "no answer within " + std::to_string(settings_.timeout.count()) + " ms");
    return result;
  }

  CredentialStoreSettings settings_;
  std::unique_ptr<SecretSchema, SchemaDeleter> schema_;
  // The service opened by the last call that succeeded, and the unique bus
  // name of the process that answered it. A store is used by one thread.
  GObjectPtr<SecretService> service_;
  std::string service_owner_;
};

}  // namespace

SecretFailure classify_secret_error(const GError* error) {
  if (!error) return SecretFailure::Other;
  // The keyring's own errors arrive as SECRET_ERROR once libsecret has
  // registered its D-Bus error names, which getting the quark does.
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return SecretFailure::Locked;
  // A prompt the user dismissed cancels the call (the watchdog's own
  // cancellation is told apart by the caller).
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return SecretFailure::Locked;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return SecretFailure::NotRunning;
  return SecretFailure::Other;
}

std::string describe_secret_failure(SecretFailure failure, const GError* error) {
  const std::string native = error && error->message ? error->message : "unknown error";
  switch (failure) {
    case SecretFailure::NotRunning:
      return kNotRunning + " (" + native + ")";
    case SecretFailure::Locked:
      return kLocked + " (" + native + ")";
    case SecretFailure::Other:
      break;
  }
  return "credential storage error: " + native;
}

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreSettings settings) {
  return std::make_unique<SecretServiceStore>(std::move(settings));
}

}  // namespace vl::platform

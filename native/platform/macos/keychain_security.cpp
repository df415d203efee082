// Credential storage in the user's keychain: one generic-password item per
// entry, its service the application identifier and its account the entry's
// name, through the Security framework's item functions. The query
// dictionaries are Foundation dictionaries (toll-free bridged to
// CFDictionaryRef). Error texts carry the status's own message, never a secret.
#include "platform/credentials.h"
#include "platform/macos/cocoa.h"
#include "platform/macos/messages.h"
#include "platform/macos/security.h"

namespace vl::platform {
namespace {

using objc::as_id;
namespace msg = objc::msg;

const std::string kUnavailable = "credential storage unavailable: ";

id key(CFStringRef k) { return (id)k; }

// The dictionary naming one entry: class, service, account.
class ItemQuery {
 public:
  ItemQuery(const std::string& service, std::string_view account)
      : dictionary_(msg::dictionary(as_id(objc_getClass("NSMutableDictionary")))) {
    put(kSecClass, (id)kSecClassGenericPassword);
    put(kSecAttrService, objc::ns_string(service));
    put(kSecAttrAccount, objc::ns_string(account));
  }
  void put(CFStringRef k, id value) { msg::setObjectForKey(dictionary_, value, key(k)); }
  [[nodiscard]] CFDictionaryRef get() const { return (CFDictionaryRef)dictionary_; }

 private:
  id dictionary_;  // autoreleased
};

id secret_data(std::string_view secret) {
  return msg::dataWithBytesLength(as_id(objc_getClass("NSData")), secret.data(), secret.size());
}

// "credential storage unavailable: " and the status's message.
Error failure(OSStatus status) {
  std::string text;
  if (CFStringRef message = SecCopyErrorMessageString(status, nullptr)) {
    text = objc::to_string((id)message);
    CFRelease(message);
  }
  if (text.empty()) text = "OSStatus " + std::to_string(status);
  return fail(kUnavailable + text);
}

class KeychainStore final : public CredentialStore {
 public:
  explicit KeychainStore(CredentialStoreSettings settings) : service_(std::move(settings.service)) {}

  Result<std::optional<std::string>> get(std::string_view name) override {
    ItemQuery query(service_, name);
    query.put(kSecReturnData, (id)kCFBooleanTrue);
    query.put(kSecMatchLimit, (id)kSecMatchLimitOne);
    CFTypeRef found = nullptr;
    OSStatus status = SecItemCopyMatching(query.get(), &found);
    if (status == errSecItemNotFound) return std::optional<std::string>();
    if (status != errSecSuccess) return failure(status);
    if (!found) return std::optional<std::string>();
    id data = (id)found;
    std::string secret(static_cast<const char*>(msg::bytes(data)), msg::length(data));
    CFRelease(found);
    return std::optional<std::string>(std::move(secret));
  }

  Result<void> set(std::string_view name, std::string_view secret) override {
    ItemQuery query(service_, name);
    id changes = msg::dictionary(as_id(objc_getClass("NSMutableDictionary")));
    msg::setObjectForKey(changes, secret_data(secret), key(kSecValueData));
    OSStatus status = SecItemUpdate(query.get(), (CFDictionaryRef)changes);
    if (status == errSecItemNotFound) {
      query.put(kSecValueData, secret_data(secret));
      status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) return failure(status);
    return {};
  }

  Result<void> remove(std::string_view name) override {
    ItemQuery query(service_, name);
    OSStatus status = SecItemDelete(query.get());
    if (status != errSecSuccess && status != errSecItemNotFound) return failure(status);
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreSettings settings) {
  return std::make_unique<KeychainStore>(std::move(settings));
}

}  // namespace vl::platform

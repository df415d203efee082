// The operating system's credential storage: small secrets kept by name
// (the Secret Service on Linux, the user's keychain on macOS).
//
//   auto store = platform::make_credential_store({"dev.velbrook.companion", "Velbrook Companion"});
//   if (auto r = store->set("access_token", token); !r) report(r.error().message);
//
// Calls block the calling thread for a bounded time (never on a user prompt):
// run them off the main thread. Error texts never contain a secret.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl::platform {

struct CredentialStoreSettings {
  std::string service;                      // names the application's entries: the application identifier
  std::string label;                        // shown to the user beside each entry's name: the product name
  std::chrono::milliseconds timeout{5000};  // longest wait for the storage to answer
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `name`, or nullopt when there is none.
  [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Stores `secret` under `name`, replacing any earlier one.
  [[nodiscard]] virtual Result<void> set(std::string_view name, std::string_view secret) = 0;
  // Removes the secret under `name`; removing an absent one succeeds.
  [[nodiscard]] virtual Result<void> remove(std::string_view name) = 0;
};

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreSettings settings);

}  // namespace vl::platform

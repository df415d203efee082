// What a failure of the Secret Service means for the user, told from the
// error's domain and code rather than its wording (which varies by keyring).
#pragma once

#include <gio/gio.h>

#include <string>

namespace vl::platform {

enum class SecretFailure {
  NotRunning,  // nothing owns the Secret Service's name on the session bus
  Locked,      // the keyring is locked, or its unlock prompt was dismissed
  Other,       // anything else: the keyring's own text is shown
};

[[nodiscard]] SecretFailure classify_secret_error(const GError* error);

// The error text the credential commands answer with. The first two kinds
// keep fixed beginnings that the page recognises:
//   "credential storage unavailable: no Secret Service is running on the session bus"
//   "credential storage unavailable: the keyring is locked"
[[nodiscard]] std::string describe_secret_failure(SecretFailure failure, const GError* error);

}  // namespace vl::platform

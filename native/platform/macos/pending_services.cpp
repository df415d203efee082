// macOS services that arrive with the next step of the macOS backend (the
// notification center, the global shortcut, the menu-bar icon and the
// keychain). Until then each says plainly that it is not
// available, the way a desktop without the service would, and the
// application runs without it. Launch at login is complete already: a
// per-user launch agent.
#include <cstdlib>
#include <iostream>

#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/hotkeys.h"
#include "platform/login_entries.h"
#include "platform/notifications.h"
#include "platform/tray.h"

namespace vl::platform {
namespace {

constexpr const char* kNotYet = "not available in this macOS build yet";

class NoNotifications final : public NotificationCenter {
 public:
  Result<void> set_response_handler(ResponseHandler) override { return fail(std::string("notifications ") + kNotYet); }
  void request_authorization(AuthorizationDone done) override { done(false, std::string("notifications ") + kNotYet); }
  void add(const std::string&, const NotificationContent&, AddDone done) override {
    done(std::string("notifications ") + kNotYet);
  }
};

class NoHotkeys final : public GlobalHotkeys {
 public:
  Result<void> grab(const KeyChord&, Handler) override {
    return fail(std::string("Unable to register hotkey: global shortcuts ") + kNotYet);
  }
  void ungrab(const KeyChord&) override {}
  void ungrab_all() override {}
};

class NoCredentials final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return fail(std::string("keychain ") + kNotYet); }
  Result<void> set(std::string_view, std::string_view) override { return fail(std::string("keychain ") + kNotYet); }
  Result<void> remove(std::string_view) override { return fail(std::string("keychain ") + kNotYet); }
};

class NoTrayIcon final : public TrayIcon {
 public:
  void set_status_line(const std::string&) override {}
};

}  // namespace

std::unique_ptr<NotificationCenter> make_notification_center(NotificationCenterOptions) {
  return std::make_unique<NoNotifications>();
}
const SystemOpener& system_opener() { return kMacOpener; }

KeyConvention key_convention() { return KeyConvention::MacOS; }
std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<NoHotkeys>(); }

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreSettings) {
  return std::make_unique<NoCredentials>();
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions) {
  std::cerr << "menu-bar icon " << kNotYet << std::endl;
  return std::unique_ptr<TrayIcon>(std::make_unique<NoTrayIcon>());
}

LoginEntry login_entry(const LaunchSettings& settings) {
  const char* home = std::getenv("HOME");
  return {launch_agent_path(home ? home : "/", settings.name), launch_agent_plist(settings)};
}

}  // namespace vl::platform

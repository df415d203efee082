// macOS services that arrive with the next step of the macOS backend (the
// global shortcut, the menu-bar icon and the keychain). Until then each says plainly that it is not
// available, the way a desktop without the service would, and the
// application runs without it.
#include <iostream>

#include "platform/credentials.h"
#include "platform/hotkeys.h"
#include "platform/tray.h"

namespace vl::platform {
namespace {

constexpr const char* kNotYet = "not available in this macOS build yet";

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

class NoTrayIcon final : public TrayIcon {};

}  // namespace

KeyConvention key_convention() { return KeyConvention::MacOS; }
std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<NoHotkeys>(); }

std::unique_ptr<CredentialStore> make_credential_store(CredentialStoreSettings) {
  return std::make_unique<NoCredentials>();
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions) {
  std::cerr << "menu-bar icon " << kNotYet << std::endl;
  return std::unique_ptr<TrayIcon>(std::make_unique<NoTrayIcon>());
}

}  // namespace vl::platform

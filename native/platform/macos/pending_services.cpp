// macOS services that arrive with the next step of the macOS backend (the
// global shortcut and the menu-bar icon). Until then each says plainly that it is not
// available, the way a desktop without the service would, and the
// application runs without it.
#include <iostream>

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

class NoTrayIcon final : public TrayIcon {};

}  // namespace

KeyConvention key_convention() { return KeyConvention::MacOS; }
std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<NoHotkeys>(); }

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions) {
  std::cerr << "menu-bar icon " << kNotYet << std::endl;
  return std::unique_ptr<TrayIcon>(std::make_unique<NoTrayIcon>());
}

}  // namespace vl::platform

// The macOS service that arrives with the next step of the macOS backend:
// the global shortcut. Until then it says plainly that it is not
// available, the way a desktop without the service would, and the
// application runs without it.
#include "platform/hotkeys.h"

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

}  // namespace

KeyConvention key_convention() { return KeyConvention::MacOS; }
std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<NoHotkeys>(); }

}  // namespace vl::platform

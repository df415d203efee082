// The quick-add global shortcut: one system-wide key combination that brings
// up the quick-add panel, chosen at start-up from settings.json (key
// `quick_add_shortcut`) or the default, and changed by the page with the
// `set_quick_add_shortcut` command.
//
//   register_global_shortcut_facility(app);     // start-up step 5
//   register_saved_quick_add_shortcut(app);     // steps 6 and 7
//   apply_quick_add_shortcut(app, "Alt+Space"); // replaces the shortcut
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/hotkeys.h"
#include "quickadd/accelerator.h"

namespace vl {

class App;
class StoreRegistry;

inline constexpr const char* kDefaultQuickAddShortcut = "CommandOrControl+Shift+T";
inline constexpr const char* kSettingsFile = "settings.json";
inline constexpr const char* kShortcutKey = "quick_add_shortcut";

// The global-shortcut facility: accelerator texts registered with the window
// system, each with its handler.
class GlobalShortcutFacility {
 public:
  using Handler = std::function<void(const platform::KeyEvent&)>;

  GlobalShortcutFacility(std::unique_ptr<platform::GlobalHotkeys> hotkeys, AcceleratorSyntax syntax);

  // Parses the text and registers the combination. On failure (a parse error
  // or the window system's refusal) nothing is registered for it.
  [[nodiscard]] Result<void> register_accelerator(std::string_view accelerator, Handler handler);
  // Refuses a text whose chord would take ordinary typing (check_leaves_typing).
  // A text that does not parse passes: registering it reports why.
  [[nodiscard]] Result<void> refuse_typing(std::string_view accelerator) const;
  // Releases every combination registered through the facility.
  void unregister_all();
  // Whether the desktop lets the application register any combination.
  [[nodiscard]] bool available() const { return hotkeys_->available(); }
  // The desktop's words for the combination it bound, where the desktop
  // binds the keys; empty otherwise.
  [[nodiscard]] std::string bound_trigger() const { return hotkeys_->bound_trigger(); }

 private:
  std::unique_ptr<platform::GlobalHotkeys> hotkeys_;
  AcceleratorSyntax syntax_;
};

// Makes `accelerator` the one quick-add shortcut. A chord that would take
// ordinary typing is refused while the previous shortcut stays registered;
// otherwise the previous one is released first and not restored on failure.
[[nodiscard]] Result<void> apply_quick_add_shortcut(App& app, const std::string& accelerator);

// The facility that apply_quick_add_shortcut registers with; start-up gives
// it the window system's (register_global_shortcut_facility), tests their own.
void install_global_shortcut_facility(App& app, std::unique_ptr<GlobalShortcutFacility> facility);

// The accelerator to register at start-up: the saved value if settings.json
// opens and holds a JSON string under `quick_add_shortcut` (an empty string
// included), otherwise the default.
std::string saved_quick_add_shortcut(StoreRegistry& stores);

// The start-up line for a saved accelerator that failed to register.
std::string shortcut_fallback_message(std::string_view accelerator, std::string_view error);

}  // namespace vl

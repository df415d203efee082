#include "quickadd/shortcut.h"

#include <iostream>

#include "core/app.h"
#include "core/facilities.h"
#include "core/store.h"
#include "quickadd/panel.h"

namespace vl {
namespace {

std::unique_ptr<GlobalShortcutFacility>& facility_slot() {
  static std::unique_ptr<GlobalShortcutFacility> facility;
  return facility;
}

}  // namespace

GlobalShortcutFacility::GlobalShortcutFacility(std::unique_ptr<platform::GlobalHotkeys> hotkeys,
                                               AcceleratorSyntax syntax)
    : hotkeys_(std::move(hotkeys)), syntax_(std::move(syntax)) {}

Result<void> GlobalShortcutFacility::register_accelerator(std::string_view accelerator, Handler handler) {
  auto chord = parse_accelerator(accelerator, syntax_);
  if (!chord) return chord.error();
  return hotkeys_->grab(*chord, std::move(handler));
}

Result<void> GlobalShortcutFacility::refuse_typing(std::string_view accelerator) const {
  auto chord = parse_accelerator(accelerator, syntax_);
  if (!chord) return {};
  return check_leaves_typing(*chord, accelerator, syntax_.convention);
}

void GlobalShortcutFacility::unregister_all() { hotkeys_->ungrab_all(); }

bool quick_add_shortcuts_available() {
  const auto& facility = facility_slot();
  return facility && facility->available();
}

Result<void> apply_quick_add_shortcut(App& app, const std::string& accelerator) {
  auto& facility = facility_slot();
  if (!facility) return fail("the global-shortcut facility is not registered");
  if (auto r = facility->refuse_typing(accelerator); !r) return r;
  facility->unregister_all();
  return facility->register_accelerator(accelerator, [&app](const platform::KeyEvent& event) {
    // Each press brings the panel up; the release does nothing, so the
    // shortcut never hides it.
    if (event.state == platform::KeyState::Pressed) show_quick_add(app, event.time);
  });
}

std::string saved_quick_add_shortcut(StoreRegistry& stores) {
  auto settings = stores.open(kSettingsFile);
  if (!settings) return kDefaultQuickAddShortcut;
  auto value = (*settings)->get(kShortcutKey);
  if (!value || !value->is_string()) return kDefaultQuickAddShortcut;
  return value->get<std::string>();
}

std::string shortcut_fallback_message(std::string_view accelerator, std::string_view error) {
  return "Quick-add shortcut '" + std::string(accelerator) + "' failed to register (" + std::string(error) +
         "); using default";
}

// --- start-up and the command ----------------------------------------------------

Result<void> register_global_shortcut_facility(App& app) {
  facility_slot() = std::make_unique<GlobalShortcutFacility>(
      platform::make_global_hotkeys(), AcceleratorSyntax{platform::key_convention(), app.config().issue_tracker});
  // Released while the display is still open.
  app.at_exit([] { facility_slot().reset(); });
  return {};
}

void register_saved_quick_add_shortcut(App& app) {
  if (facility_slot() && !quick_add_shortcuts_available()) {
    // Neither the saved shortcut nor the default can work here: say what does.
    std::cerr << platform::kShortcutsUnavailable << ": bind '" << app.config().package_name
              << " --quick-add' to a key in the desktop's keyboard settings" << std::endl;
    return;
  }
  const std::string accelerator = saved_quick_add_shortcut(app.stores());
  if (auto r = apply_quick_add_shortcut(app, accelerator); !r) {
    std::cerr << shortcut_fallback_message(accelerator, r.error().message) << std::endl;
    (void)apply_quick_add_shortcut(app, kDefaultQuickAddShortcut);  // the outcome is not checked
  }
}

Result<void> set_quick_add_shortcut(App& app, const std::string& accelerator) {
  if (auto r = apply_quick_add_shortcut(app, accelerator); !r) return r;
  auto settings = app.stores().open(kSettingsFile);
  if (!settings) return settings.error();
  (*settings)->set(kShortcutKey, accelerator);
  return (*settings)->save();
}

}  // namespace vl

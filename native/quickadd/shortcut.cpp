#include "quickadd/shortcut.h"

#include <iostream>

#include "core/app.h"
#include "core/facilities.h"
#include "core/store.h"
#include "quickadd/panel.h"

namespace vl {
namespace {

// The facility and the accelerator that holds the quick-add shortcut now.
struct QuickAddShortcut {
  std::unique_ptr<GlobalShortcutFacility> facility;
  std::optional<std::string> accelerator;
};

QuickAddShortcut& quick_add_shortcut() {
  static QuickAddShortcut shortcut;
  return shortcut;
}

void release_quick_add_shortcut() {
  auto& shortcut = quick_add_shortcut();
  if (shortcut.facility) shortcut.facility->unregister_all();
  shortcut.accelerator.reset();
}

// Saves `accelerator` in settings.json at once. A failed save leaves the
// store's value as it was before.
Result<void> save_quick_add_shortcut(StoreRegistry& stores, const std::string& accelerator) {
  auto settings = stores.open(kSettingsFile);
  if (!settings) return settings.error();
  Store& store = **settings;
  const std::optional<json> before = store.get(kShortcutKey);
  store.set(kShortcutKey, accelerator);
  auto saved = store.save();
  if (!saved) {
    if (before)
      store.set(kShortcutKey, *before);
    else
      store.remove(kShortcutKey);
  }
  return saved;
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
  const auto& facility = quick_add_shortcut().facility;
  return facility && facility->available();
}

std::string quick_add_shortcut_trigger() {
  const auto& facility = quick_add_shortcut().facility;
  return facility ? facility->bound_trigger() : std::string();
}

std::optional<std::string> quick_add_shortcut_in_effect() { return quick_add_shortcut().accelerator; }

Result<void> apply_quick_add_shortcut(App& app, const std::string& accelerator) {
  auto& shortcut = quick_add_shortcut();
  if (!shortcut.facility) return fail("the global-shortcut facility is not registered");
  if (auto r = shortcut.facility->refuse_typing(accelerator); !r) return r;
  release_quick_add_shortcut();
  auto registered = shortcut.facility->register_accelerator(accelerator, [&app](const platform::KeyEvent& event) {
    // Each press brings the panel up; the release does nothing, so the
    // shortcut never hides it.
    if (event.state == platform::KeyState::Pressed) show_quick_add(app, event.time);
  });
  if (registered) shortcut.accelerator = accelerator;
  return registered;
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
  install_global_shortcut_facility(app, std::make_unique<GlobalShortcutFacility>(
                                            platform::make_global_hotkeys(),
                                            AcceleratorSyntax{platform::key_convention(), app.config().issue_tracker}));
  return {};
}

void install_global_shortcut_facility(App& app, std::unique_ptr<GlobalShortcutFacility> facility) {
  quick_add_shortcut() = QuickAddShortcut{std::move(facility), std::nullopt};
  // Released while the display is still open.
  app.at_exit([] { quick_add_shortcut() = QuickAddShortcut{}; });
}

void register_saved_quick_add_shortcut(App& app) {
  if (!quick_add_shortcut().facility) return;
  if (quick_add_shortcuts_available()) {
    const std::string accelerator = saved_quick_add_shortcut(app.stores());
    if (auto r = apply_quick_add_shortcut(app, accelerator); !r) {
      std::cerr << shortcut_fallback_message(accelerator, r.error().message) << std::endl;
      (void)apply_quick_add_shortcut(app, kDefaultQuickAddShortcut);  // the outcome is not checked
    }
  }
  // Neither the saved shortcut nor the default can work here (known at once,
  // or once the desktop's portal failed to answer): say what does.
  if (!quick_add_shortcuts_available())
    std::cerr << platform::kShortcutsUnavailable << ": bind '" << app.config().package_name
              << " --quick-add' to a key in the desktop's keyboard settings" << std::endl;
}

Result<void> set_quick_add_shortcut(App& app, const std::string& accelerator) {
  const std::optional<std::string> previous = quick_add_shortcut().accelerator;
  if (auto r = apply_quick_add_shortcut(app, accelerator); !r) return r;
  auto saved = save_quick_add_shortcut(app.stores(), accelerator);
  if (!saved) {
    // The change happens whole or not at all: a shortcut that cannot be saved
    // gives the previous one back, as the saved value and the settings screen
    // still name it.
    if (previous)
      (void)apply_quick_add_shortcut(app, *previous);
    else
      release_quick_add_shortcut();
  }
  return saved;
}

}  // namespace vl

#include "quickadd/panel.h"

#include "core/app.h"
#include "core/facilities.h"
#include "platform/webview.h"
#include "quickadd/qa_log.h"

namespace vl {
namespace {

constexpr std::string_view kBecameKey = "window_did_become_key";
constexpr std::string_view kResignedKey = "window_did_resign_key";

std::unique_ptr<PanelFacility>& facility_slot() {
  static std::unique_ptr<PanelFacility> facility;
  return facility;
}

}  // namespace

platform::PanelDescription quick_add_panel_description() { return platform::PanelDescription{}; }

PanelFacility::PanelFacility(Converter convert, Log log, Prepare prepare)
    : convert_(std::move(convert)), log_(std::move(log)), prepare_(std::move(prepare)) {}

void PanelFacility::log(std::string_view message) const {
  if (log_)
    log_(message);
  else
    qa_log(message);
}

Result<void> PanelFacility::convert_quick_add(App& app) {
  platform::AppWindow* window = app.shell().window(kQuickAddLabel);
  if (!window) return {};
  if (prepare_) {
    if (auto ready = prepare_(); !ready) return ready;
  }

  auto panel = convert_(*window, quick_add_panel_description());
  if (!panel) {
    log("to_panel() failed: " + panel.error().message);
    return {};
  }
  {
    std::lock_guard lock(mutex_);
    panels_[kQuickAddLabel] = *panel;
  }
  // The panel's key-window changes arrive as the shell's focus reports, which
  // also reach the page as "focus-changed" events; here they are only logged.
  app.on_focus_change([this](const std::string& label, bool focused) {
    if (label == kQuickAddLabel) on_delegate_event(focused ? kBecameKey : kResignedKey);
  });
  // A compositing manager that starts or stops while the panel is up changes
  // how the page must draw it (see show_quick_add).
  (*panel)->on_composited_change(
      [&app](bool composited) { app.emit_to(kQuickAddLabel, "quickadd:opaque", !composited); });
  log("converted quick-add window to NSPanel");
  return {};
}

void PanelFacility::on_delegate_event(std::string_view name) {
  if (name == kBecameKey)
    log("panel became key");
  else if (name == kResignedKey)
    log("panel resigned key");
}

std::shared_ptr<platform::Panel> PanelFacility::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = panels_.find(label);
  return it == panels_.end() ? nullptr : it->second;
}

void PanelFacility::show_quick_add(App& app, std::uint32_t event_time) {
  if (auto panel = find(kQuickAddLabel)) {
    panel->assert_placement();
    // Told before each show: without a compositor the see-through corners
    // would be black, so the page fills the window with an opaque card.
    app.emit_to(kQuickAddLabel, "quickadd:opaque", !panel->composited());
    panel->present(event_time);
    log("showed quick-add panel");
    if (app.shell().window(kQuickAddLabel)) app.emit("quickadd:show", nullptr);
    return;
  }
  log("quick-add panel not registered; falling back to window show");
  platform::AppWindow* window = app.shell().window(kQuickAddLabel);
  if (!window) return;
  window->show();
  window->focus();
  app.emit("quickadd:show", nullptr);
}

PanelFacility& panel_facility() {
  auto& slot = facility_slot();
  if (!slot) slot = std::make_unique<PanelFacility>();
  return *slot;
}

void show_quick_add(App& app, std::uint32_t event_time) { panel_facility().show_quick_add(app, event_time); }

// --- start-up and the shell's entry points ---------------------------------------

Result<void> register_panel_facility(App& app) {
  configure_qa_log(app.config());
  facility_slot() = std::make_unique<PanelFacility>();
  return {};
}

Result<void> convert_quick_add_panel(App& app) { return panel_facility().convert_quick_add(app); }

void show_quick_add(App& app) { panel_facility().show_quick_add(app, 0); }

}  // namespace vl

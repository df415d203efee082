// Floating panels: an application window turned into a panel that floats
// above ordinary windows on every workspace, stays out of the task switcher,
// and takes keyboard focus when presented without bringing the application's
// other windows forward.
//
//   auto panel = platform::to_panel(*app.shell().window("quickadd"), panel_description());
//   if (!panel) log("to_panel() failed: " + panel.error().message);
//   (*panel)->assert_placement();
//   (*panel)->present(event_time);
//
// One backend per platform (linux/panel_gtk.cpp now). Main thread only.
//
// A backend keeps the shell's focus reports flowing for the panel's window
// (App::report_focus): whoever wants the panel's key-window changes listens
// there, so they reach the page and the panel's log alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace vl::platform {

class AppWindow;

// What a panel is. The numbers are AppKit's, applied as they stand by the
// macOS backend; the Linux backend gives the same behaviour through the
// window manager hints (undecorated, keep-above, sticky, skip task bar and
// pager).
struct PanelDescription {
  // NSWindowStyleMaskNonactivatingPanel alone: no title bar, no buttons, no
  // resize frame, and showing the panel does not activate the application.
  static constexpr std::uint64_t kNonactivatingPanel = 1u << 7;
  // NSWindowCollectionBehaviorCanJoinAllSpaces | ...FullScreenAuxiliary.
  static constexpr std::uint64_t kCanJoinAllSpaces = 1u << 0;
  static constexpr std::uint64_t kFullScreenAuxiliary = 1u << 8;
  // NSStatusWindowLevel: above normal and floating windows.
  static constexpr std::int64_t kStatusWindowLevel = 25;

  std::uint64_t style_mask = kNonactivatingPanel;
  std::uint64_t collection_behavior = kCanJoinAllSpaces | kFullScreenAuxiliary;
  std::int64_t level = kStatusWindowLevel;
  bool hides_on_deactivate = false;
  bool can_become_key = true;
  bool tracks_pointer_always = true;  // enter/exit/move and cursor updates while not key
};

class Panel {
 public:
  virtual ~Panel() = default;
  // Puts the panel back on every workspace and above other windows (the
  // collection behaviour and level of the description).
  virtual void assert_placement() = 0;
  // Content first responder, to the front regardless of which application is
  // active, key window. `event_time` is the window-system time of the user
  // action that asked for it (0: unknown; the backend asks for the current time).
  virtual void present(std::uint32_t event_time) = 0;
  // Whether the window system blends the panel's see-through parts with what
  // lies beneath. Without a compositing manager (many X11 window managers)
  // they would be drawn opaque black, so the page draws an opaque panel then.
  [[nodiscard]] virtual bool composited() const { return true; }
  // `handler` runs on the main thread with the new value whenever it changes.
  virtual void on_composited_change(std::function<void(bool)> handler) { (void)handler; }
};

// Makes ready what every panel of this platform needs, once per process
// (on macOS the panel delegate's class). An error here means the system lacks
// something the application cannot run without: start-up stops with it.
[[nodiscard]] Result<void> prepare_panels();

// Converts the window into a panel as described. The window keeps its label,
// page and size; the panel lives as long as the window.
[[nodiscard]] Result<std::shared_ptr<Panel>> to_panel(AppWindow& window, const PanelDescription& description);

}  // namespace vl::platform

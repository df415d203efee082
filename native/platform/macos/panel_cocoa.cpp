// AppKit backend of floating panels.
//
// The window becomes an instance of VLPanel, a run-time subclass of NSPanel
// whose instances can become key, then takes the description's style mask,
// collection behaviour and level, a QuickAddPanelDelegate and hides on
// deactivate off. The delegate's listener reports the panel's key changes as
// the shell's focus reports of the window, so they reach the panel's log and
// the page alike.
#include <cstring>

#include "platform/macos/cocoa.h"
#include "platform/macos/cocoa_window.h"
#include "platform/macos/messages.h"
#include "platform/panel.h"

namespace vl::platform {
namespace {

using namespace vl::objc;

constexpr const char* kDelegateClass = "QuickAddPanelDelegate";
constexpr const char* kPanelClass = "VLPanel";
constexpr const char* kListener = "_listener";
constexpr const char* kBecameKey = "window_did_become_key";
constexpr const char* kResignedKey = "window_did_resign_key";

// NSTrackingAreaOptions: enter/exit, moves and cursor updates, at all times,
// over whatever the content view shows.
constexpr NSUInteger kTrackingMouseEnteredAndExited = 0x01, kTrackingMouseMoved = 0x02, kTrackingCursorUpdate = 0x04,
                     kTrackingActiveAlways = 0x80, kTrackingInVisibleRect = 0x200;
constexpr NSUInteger kViewWidthSizable = 1u << 1, kViewHeightSizable = 1u << 4;

using Listener = void (^)(const char* event);

const Msg<void(Listener)> setListener{"setListener:"};

// --- QuickAddPanelDelegate ---------------------------------------------------------

void set_listener(id self, SEL, Listener listener) {
  Listener& slot = ivar<Listener>(self, kListener);
  Listener old = slot;
  slot = nullptr;
  if (listener) slot = Block_copy(listener);
  if (old) Block_release(old);
}

void notify(id self, const char* event) {
  if (Listener listener = ivar<Listener>(self, kListener)) listener(event);
}

void did_become_key(id self, SEL, id) { notify(self, kBecameKey); }
void did_resign_key(id self, SEL, id) { notify(self, kResignedKey); }

// The delegate lives as long as the process; should it ever go, its
// listener goes with it.
void delegate_dealloc(id self, SEL) {
  if (Listener listener = ivar<Listener>(self, kListener)) Block_release(listener);
  msg::dealloc.super(self, objc_getClass("NSObject"));
}

// --- VLPanel --------------------------------------------------------------------------

BOOL panel_can_become_key(id, SEL) { return YES; }

class CocoaPanel final : public Panel {
 public:
  CocoaPanel(id panel, const PanelDescription& d) : panel_(panel), description_(d) {}

  void assert_placement() override {
    msg::setCollectionBehavior(panel_, description_.collection_behavior);
    msg::setLevel(panel_, description_.level);
  }

  // Content first responder, to the front without activating the
  // application, key window. AppKit needs no event time.
  void present(std::uint32_t) override {
    msg::makeFirstResponder(panel_, msg::contentView(panel_));
    msg::orderFrontRegardless(panel_);
    msg::makeKeyWindow(panel_);
  }

 private:
  id panel_;
  PanelDescription description_;
};

}  // namespace

Result<void> prepare_panels() {
  auto cls = declare_class(kDelegateClass, "NSObject", {"NSWindowDelegate"}, [](Class c) {
    return add_ivar<Listener>(c, kListener) && add_method<&set_listener>(c, "setListener:") &&
           add_method<&did_become_key>(c, "windowDidBecomeKey:") &&
           add_method<&did_resign_key>(c, "windowDidResignKey:") && add_method<&delegate_dealloc>(c, "dealloc");
  });
  if (!cls) return cls.error();
  return {};
}

Result<std::shared_ptr<Panel>> to_panel(AppWindow& window, const PanelDescription& d) {
  id win = static_cast<id>(window.native_handle());
  if (!win) return fail("window `" + window.label() + "` has no toolkit window");
  auto panel_class = declare_class(kPanelClass, "NSPanel", {}, [&](Class c) {
    return d.can_become_key ? add_method<&panel_can_become_key>(c, "canBecomeKeyWindow") : true;
  });
  if (!panel_class) return panel_class.error();
  Class delegate_class = objc_getClass(kDelegateClass);
  if (!delegate_class) return fail(std::string("Class with name ") + kDelegateClass + " could not be found");

  // The window object itself becomes the panel.
  object_setClass(win, *panel_class);
  id content = msg::contentView(win);
  msg::setAutoresizingMask(content, kViewWidthSizable | kViewHeightSizable);
  if (d.tracks_pointer_always) {
    id area = msg::initWithRectOptionsOwner(msg::alloc(as_id(objc_getClass("NSTrackingArea"))), msg::bounds(content),
                                            kTrackingMouseEnteredAndExited | kTrackingMouseMoved |
                                                kTrackingCursorUpdate | kTrackingActiveAlways | kTrackingInVisibleRect,
                                            content, nullptr);
    msg::addTrackingArea(content, area);
    msg::release(area);
  }

  msg::setStyleMask(win, d.style_mask);
  msg::setCollectionBehavior(win, d.collection_behavior);
  msg::setLevel(win, d.level);

  // Created once for the panel and kept for the life of the process.
  id delegate = msg::init(msg::alloc(as_id(delegate_class)));
  auto* reporter = dynamic_cast<CocoaWindow*>(&window);
  setListener(delegate, ^(const char* event) {
    if (!reporter) return;
    if (std::strcmp(event, kBecameKey) == 0)
      reporter->report_key_change(true);
    else if (std::strcmp(event, kResignedKey) == 0)
      reporter->report_key_change(false);
  });
  msg::setDelegate(win, delegate);
  msg::setHidesOnDeactivate(win, d.hides_on_deactivate ? YES : NO);
  return std::shared_ptr<Panel>(std::make_shared<CocoaPanel>(win, d));
}

}  // namespace vl::platform

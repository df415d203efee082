// The menu-bar icon: an NSStatusItem of variable length whose button shows the
// 44 × 44 monogram (22 points at twice the resolution) as a template image, so
// the menu bar tints it; a click opens its menu. The menu's items send
// menuAction: to one VLTrayTarget, which passes the chosen item's identifier on.
#include "platform/macos/cocoa.h"
#include "platform/macos/messages.h"
#include "platform/tray.h"

// The monogram's RGBA pixels, from assets/icons/tray-template-44.rgba.
extern "C" const unsigned char vl_tray_template[];

namespace vl::platform {
namespace {

using objc::as_id;
using objc::CGFloat;
using objc::NSInteger;
namespace msg = objc::msg;

constexpr NSInteger kPixels = 44;
constexpr CGFloat kPoints = 22;
constexpr CGFloat kVariableLength = -1;  // NSVariableStatusItemLength

const objc::Msg<void(id)> menuAction{"menuAction:"};

// What the menu's target reaches: the items' identifiers by tag, the handler.
struct TrayState {
  std::vector<std::string> ids;
  std::function<void(const std::string&)> on_menu_event;
};
TrayState& tray_state() {
  static TrayState state;
  return state;
}

// VLTrayTarget menuAction: — the user chose an item of the icon's menu.
void menu_action(id, SEL, id sender) {
  auto& state = tray_state();
  NSInteger tag = msg::tag(sender);
  if (tag < 0 || static_cast<std::size_t>(tag) >= state.ids.size() || !state.on_menu_event) return;
  state.on_menu_event(state.ids[static_cast<std::size_t>(tag)]);
}

id template_image() {
  // The pixels are only read: AppKit draws from the embedded data in place.
  unsigned char* planes[1] = {const_cast<unsigned char*>(vl_tray_template)};
  id rep =
      msg::initWithBitmapDataPlanes(msg::alloc(as_id(objc_getClass("NSBitmapImageRep"))), planes, kPixels, kPixels, 8,
                                    4, objc::YES, objc::NO, objc::ns_string("NSDeviceRGBColorSpace"), kPixels * 4, 32);
  id image = msg::initWithSize(msg::alloc(as_id(objc_getClass("NSImage"))), objc::CGSize{kPoints, kPoints});
  msg::addRepresentation(image, rep);
  msg::release(rep);
  msg::setTemplate(image, objc::YES);
  return image;
}

class StatusItemIcon final : public TrayIcon {
 public:
  StatusItemIcon(id item, id menu) : item_(item), menu_(menu) {}
  ~StatusItemIcon() override {
    msg::removeStatusItem(msg::systemStatusBar(as_id(objc_getClass("NSStatusBar"))), item_);
    msg::release(item_);
  }

  // The line is a disabled item without an action at the top of the menu,
  // there only while it has a text.
  void set_status_line(const std::string& text) override {
    if (text.empty()) {
      if (line_) msg::removeItem(menu_, line_);  // the menu held the only reference
      line_ = nullptr;
      return;
    }
    if (line_) return msg::setTitle(line_, objc::ns_string(text));
    line_ = msg::initWithTitleActionKeyEquivalent(msg::alloc(as_id(objc_getClass("NSMenuItem"))), objc::ns_string(text),
                                                  nullptr, objc::ns_string(""));
    msg::setEnabled(line_, objc::NO);
    msg::insertItemAtIndex(menu_, line_, 0);
    msg::release(line_);
  }

 private:
  id item_;
  id menu_;  // held by the status item
  id line_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options) {
  auto target_class = objc::declare_class("VLTrayTarget", "NSObject", {},
                                          [](Class cls) { return objc::add_method<&menu_action>(cls, "menuAction:"); });
  if (!target_class) return target_class.error();
  tray_state() = {{}, std::move(options.on_menu_event)};
  id target = msg::init(msg::alloc(as_id(*target_class)));  // lives as long as the process, like its menu

  id menu = msg::initWithTitle(msg::alloc(as_id(objc_getClass("NSMenu"))), objc::ns_string(""));
  for (const auto& entry : options.items) {
    id item = msg::initWithTitleActionKeyEquivalent(msg::alloc(as_id(objc_getClass("NSMenuItem"))),
                                                    objc::ns_string(entry.text), menuAction.sel(), objc::ns_string(""));
    msg::setTarget(item, target);
    msg::setTag(item, static_cast<NSInteger>(tray_state().ids.size()));
    tray_state().ids.push_back(entry.id);
    msg::addItem(menu, item);
    msg::release(item);
  }

  id item = msg::retain(
      msg::statusItemWithLength(msg::systemStatusBar(as_id(objc_getClass("NSStatusBar"))), kVariableLength));
  if (!item) return fail("Unable to create the menu-bar icon");
  id image = template_image();
  msg::setImage(msg::button(item), image);
  msg::release(image);
  msg::setMenu(item, menu);  // a click on the icon opens it
  msg::release(menu);
  return std::unique_ptr<TrayIcon>(std::make_unique<StatusItemIcon>(item, menu));
}

}  // namespace vl::platform

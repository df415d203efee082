/*
 * Describes the default menus as plain data and turns such a description into Cocoa menu objects.
 * Each menu hangs under a titled holder item, because a menu bar contains items rather than menus.
 * The role on a menu or an item decides whether the application object is also told about it.
 * Objects made with alloc are released once their parent holds them, so the caller ends up owning
 * just the bar.
 */
#include "platform/macos/app_menu.h"

#include "platform/macos/cocoa.h"
#include "platform/macos/messages.h"

namespace vl::objc {

std::vector<MenuSpec> default_app_menu(const std::string& product) {
  // All fields stay empty or default; build_main_menu takes the empty title as the mark of a
  // separator.
  const MenuItemSpec separator{};
  return {
      {product,
       MenuRole::Plain,
       {{"About " + product, "orderFrontStandardAboutPanel:", ""},
        separator,
        {"Services", "", "", 0, MenuRole::Services},
        separator,
        {"Hide " + product, "hide:", "h"},
        {"Hide Others", "hideOtherApplications:", "h", kOptionKey | kCommandKey},
        separator,
        {"Quit " + product, "terminate:", "q"}}},
      {"File", MenuRole::Plain, {{"Close Window", "performClose:", "w"}}},
      {"Edit",
       MenuRole::Plain,
       {{"Undo", "undo:", "z"},
        {"Redo", "redo:", "z", kShiftKey | kCommandKey},
        separator,
        {"Cut", "cut:", "x"},
        {"Copy", "copy:", "c"},
        {"Paste", "paste:", "v"},
        {"Select All", "selectAll:", "a"}}},
      {"View", MenuRole::Plain, {{"Enter Full Screen", "toggleFullScreen:", "f", kControlKey | kCommandKey}}},
      {"Window",
       MenuRole::Windows,
       {{"Minimize", "performMiniaturize:", "m"},
        {"Maximize", "performZoom:", ""},
        separator,
        {"Close Window", "performClose:", "w"}}},
      {"Help", MenuRole::Help, {}},
  };
}

namespace {

id new_menu(const std::string& title) {
  return msg::initWithTitle(msg::alloc(as_id(objc_getClass("NSMenu"))), ns_string(title));
}

id new_item(const std::string& title, const std::string& action, const std::string& key) {
  // An empty action gives a null selector, as for the bar's holders and the Services item, which
  // open a submenu instead.
  SEL sel = action.empty() ? nullptr : sel_registerName(action.c_str());
  return msg::initWithTitleActionKeyEquivalent(msg::alloc(as_id(objc_getClass("NSMenuItem"))), ns_string(title), sel,
                                               ns_string(key));
}

void hand_over(id app, MenuRole role, id menu) {
  switch (role) {
    case MenuRole::Services:
      msg::setServicesMenu(app, menu);
      break;
    case MenuRole::Windows:
      msg::setWindowsMenu(app, menu);
      break;
    case MenuRole::Help:
      msg::setHelpMenu(app, menu);
      break;
    case MenuRole::Plain:
      break;
  }
}

}  // namespace

id build_main_menu(id app, const std::vector<MenuSpec>& menus) {
  id bar = new_menu("");
  for (const auto& spec : menus) {
    id holder = new_item(spec.title, "", "");
    id menu = new_menu(spec.title);
    for (const auto& item : spec.items) {
      if (item.title.empty()) {
        // separatorItem returns an object this code does not own, so it gets no release, unlike
        // entry below.
        msg::addItem(menu, msg::separatorItem(as_id(objc_getClass("NSMenuItem"))));
        continue;
      }
      id entry = new_item(item.title, item.action, item.key);
      // Redo depends on this mask: its key is z with Shift and Command, and Command alone would be
      // the shortcut of Undo.
      if (!item.key.empty()) msg::setKeyEquivalentModifierMask(entry, item.modifiers);
      if (item.submenu != MenuRole::Plain) {
        id sub = new_menu(item.title);
        msg::setSubmenu(entry, sub);
        hand_over(app, item.submenu, sub);
        msg::release(sub);
      }
      msg::addItem(menu, entry);
      msg::release(entry);
    }
    msg::setSubmenu(holder, menu);
    hand_over(app, spec.role, menu);
    msg::addItem(bar, holder);
    // The holder retains its submenu and the bar retains the holder, so these calls drop just the
    // references from alloc.
    msg::release(menu);
    msg::release(holder);
  }
  return bar;
}

}  // namespace vl::objc

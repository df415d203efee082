// The standard application menu: About, Services, Hide, Hide Others, Quit;
// File; Edit; View; Window; Help. The application runs as an accessory, so
// the menu is never shown in a menu bar; its key equivalents are how the
// standard editing commands (undo, redo, cut, copy, paste, select all) reach
// the web view that has the keyboard, through the responder chain.
#pragma once

#include <string>
#include <vector>

#include "platform/macos/objc.h"

namespace vl::objc {

// NSEventModifierFlags
inline constexpr NSUInteger kShiftKey = 1ul << 17;
inline constexpr NSUInteger kControlKey = 1ul << 18;
inline constexpr NSUInteger kOptionKey = 1ul << 19;
inline constexpr NSUInteger kCommandKey = 1ul << 20;

enum class MenuRole { Plain, Services, Windows, Help };

struct MenuItemSpec {
  std::string title;   // empty: a separator
  std::string action;  // selector sent along the responder chain; empty: a submenu holder
  std::string key;     // key equivalent, "" for none
  NSUInteger modifiers = kCommandKey;
  MenuRole submenu = MenuRole::Plain;  // Services: the system's services submenu
};

struct MenuSpec {
  std::string title;
  MenuRole role = MenuRole::Plain;
  std::vector<MenuItemSpec> items;
};

// The menus in order, the application menu first, named after `product`.
std::vector<MenuSpec> default_app_menu(const std::string& product);

// Builds the menu bar from `menus` as an NSMenu (owned by the caller) and
// hands the services, window and help menus to `app`.
id build_main_menu(id app, const std::vector<MenuSpec>& menus);

}  // namespace vl::objc

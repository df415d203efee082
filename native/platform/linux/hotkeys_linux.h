// The Linux backends behind platform/hotkeys.h, and what they share.
//
// make_global_hotkeys() picks one when it is called: an X11 display grabs
// keys itself (hotkeys_x11.cpp); a Wayland display whose desktop portal
// offers org.freedesktop.portal.GlobalShortcuts has the desktop bind them
// (hotkeys_portal.cpp); anything else registers nothing and says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/hotkeys.h"

namespace vl::platform {

// The X key symbol (as libX11 and xkbcommon number them) that the W3C key
// code name stands for on a US keyboard: KeyT is "t", F5 is F5,
// AudioVolumeUp is XF86AudioRaiseVolume. None for a code it does not know.
[[nodiscard]] std::optional<unsigned long> keysym_for_code(std::string_view code);

// The chord as a desktop-portal shortcut trigger (freedesktop.org's shortcut
// syntax): the modifiers CTRL, ALT, SHIFT, LOGO in that order, then the key's
// xkbcommon key symbol name, joined by "+" (Control+Shift+KeyT is
// "CTRL+SHIFT+t"). A key with no symbol name is an error naming its code.
[[nodiscard]] Result<std::string> portal_trigger(const KeyChord& chord);

// The X11 backend; with no X11 display every grab fails with
// kShortcutsUnavailable.
std::unique_ptr<GlobalHotkeys> make_x11_hotkeys();

// The portal backend, or null when the session bus has no desktop portal
// that offers global shortcuts.
std::unique_ptr<GlobalHotkeys> make_portal_hotkeys();

}  // namespace vl::platform

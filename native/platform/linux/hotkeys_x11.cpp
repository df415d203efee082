// X11 backend of the global hotkeys: passive key grabs on the root window.
//
// A grab is made for the chord's modifiers in the four lock variants (none,
// Caps Lock, Num Lock, both), so that the combination works whatever lock is
// on. Presses arrive through a GDK filter on the root window. Keys are found
// by the symbol their W3C code name stands for on a US keyboard (KeyT: t,
// F5: F5, AudioVolumeUp: XF86AudioRaiseVolume ...), F13-F24 by position.
// A combination that another client holds is refused by the server with
// BadAccess; the error is trapped (untrapped it would end the process) and
// the variants that did succeed are released again, so a failed grab leaves
// nothing behind.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "platform/hotkeys.h"
#include "platform/linux/hotkeys_linux.h"

namespace vl::platform {

KeyConvention key_convention() { return KeyConvention::Linux; }

namespace {

struct CodeSym {
  std::string_view code;
  KeySym sym;
};

constexpr std::array kNamedKeys{
    CodeSym{"Backquote", XK_grave},
    CodeSym{"Backslash", XK_backslash},
    CodeSym{"BracketLeft", XK_bracketleft},
    CodeSym{"BracketRight", XK_bracketright},
    CodeSym{"Comma", XK_comma},
    CodeSym{"Equal", XK_equal},
    CodeSym{"Minus", XK_minus},
    CodeSym{"Period", XK_period},
    CodeSym{"Quote", XK_apostrophe},
    CodeSym{"Semicolon", XK_semicolon},
    CodeSym{"Slash", XK_slash},
    CodeSym{"Backspace", XK_BackSpace},
    CodeSym{"CapsLock", XK_Caps_Lock},
    CodeSym{"Enter", XK_Return},
    CodeSym{"Space", XK_space},
    CodeSym{"Tab", XK_Tab},
    CodeSym{"Delete", XK_Delete},
    CodeSym{"End", XK_End},
    CodeSym{"Home", XK_Home},
    CodeSym{"Insert", XK_Insert},
    CodeSym{"PageDown", XK_Page_Down},
    CodeSym{"PageUp", XK_Page_Up},
    CodeSym{"PrintScreen", XK_Print},
    CodeSym{"ScrollLock", XK_Scroll_Lock},
    CodeSym{"Pause", XK_Pause},
    CodeSym{"Escape", XK_Escape},
    CodeSym{"ArrowUp", XK_Up},
    CodeSym{"ArrowDown", XK_Down},
    CodeSym{"ArrowLeft", XK_Left},
    CodeSym{"ArrowRight", XK_Right},
    CodeSym{"NumLock", XK_Num_Lock},
    CodeSym{"NumpadAdd", XK_KP_Add},
    CodeSym{"NumpadDecimal", XK_KP_Decimal},
    CodeSym{"NumpadDivide", XK_KP_Divide},
    CodeSym{"NumpadEnter", XK_KP_Enter},
    CodeSym{"NumpadEqual", XK_KP_Equal},
    CodeSym{"NumpadMultiply", XK_KP_Multiply},
    CodeSym{"NumpadSubtract", XK_KP_Subtract},
    CodeSym{"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    CodeSym{"AudioVolumeDown", XF86XK_AudioLowerVolume},
    CodeSym{"AudioVolumeMute", XF86XK_AudioMute},
    // Keyboards have one play/pause key; X names it AudioPlay.
    CodeSym{"MediaPlay", XF86XK_AudioPlay},
    CodeSym{"MediaPlayPause", XF86XK_AudioPlay},
    CodeSym{"MediaPause", XF86XK_AudioPause},
    CodeSym{"MediaStop", XF86XK_AudioStop},
    CodeSym{"MediaTrackNext", XF86XK_AudioNext},
    CodeSym{"MediaTrackPrevious", XF86XK_AudioPrev},
};

// The keysym of a W3C key code name.
std::optional<KeySym> keysym_for(std::string_view code) {
  auto suffix_digit = [&](std::string_view prefix) -> int {
    if (code.size() == prefix.size() + 1 && code.substr(0, prefix.size()) == prefix && code.back() >= '0' &&
        code.back() <= '9')
      return code.back() - '0';
    return -1;
  };
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') return XK_a + (code[3] - 'A');
  if (int d = suffix_digit("Digit"); d >= 0) return XK_0 + d;
  if (int d = suffix_digit("Numpad"); d >= 0) return XK_KP_0 + d;
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (k.code == code) return k.sym;
  return std::nullopt;
}

// The modifier masks the keyboard map gives Alt, Super and Num Lock.
struct ModifierMasks {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;
};

ModifierMasks read_modifier_masks(Display* dpy) {
  ModifierMasks masks;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return masks;
  bool alt = false, super = false, num = false;
  for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
      if (!kc) continue;
      KeySym sym = XkbKeycodeToKeysym(dpy, kc, 0, 0);
      unsigned mask = 1u << mod;
      if (!alt && (sym == XK_Alt_L || sym == XK_Alt_R)) masks.alt = mask, alt = true;
      if (!super && (sym == XK_Super_L || sym == XK_Super_R)) masks.super = mask, super = true;
      if (!num && sym == XK_Num_Lock) masks.num_lock = mask, num = true;
    }
  }
  XFreeModifiermap(map);
  return masks;
}

// Keyboard maps often give F13-F24 other symbols (XF86Tools, XF86Launch5 ...):
// those keys are found by their XKB key names, which name positions.
std::optional<std::string> xkb_key_name(std::string_view code) {
  if (code.size() == 3 && code[0] == 'F' && (code[1] == '1' || code[1] == '2')) {
    int n = (code[1] - '0') * 10 + (code[2] - '0');
    if (n >= 13 && n <= 24) return "FK" + std::string(code.substr(1));
  }
  return std::nullopt;
}

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
      display_ = display;
      dpy_ = GDK_DISPLAY_XDISPLAY(display);
      root_ = DefaultRootWindow(dpy_);
      gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
    }
  }
  ~X11Hotkeys() override {
    ungrab_all();
    if (display_) gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
  }

  bool available() const override { return dpy_ != nullptr; }

  Result<void> grab(const KeyChord& chord, Handler handler) override {
    if (!dpy_) return fail(std::string(kShortcutsUnavailable) + " (it has no X11 display)");
    auto sym = keysym_for(chord.code);
    if (!sym) return fail("Unable to register hotkey: no key symbol for " + chord.code);
    KeyCode keycode = XKeysymToKeycode(dpy_, *sym);
    if (!keycode) keycode = keycode_by_key_name(chord.code);
    if (!keycode) return fail("Unable to register hotkey: no key on this keyboard produces " + chord.code);

    ungrab(chord);  // a new grab of the same chord replaces the old one
    const ModifierMasks masks = read_modifier_masks(dpy_);
    const unsigned mods = x_modifiers(chord.modifiers, masks);
    std::vector<unsigned> grabbed;
    for (unsigned variant : lock_variants(masks)) {
      gdk_x11_display_error_trap_push(display_);
      XGrabKey(dpy_, keycode, mods | variant, root_, False, GrabModeAsync, GrabModeAsync);
      if (gdk_x11_display_error_trap_pop(display_) != 0) {
        for (unsigned done : grabbed) XUngrabKey(dpy_, keycode, mods | done, root_);
        // Released at the server before the refusal is reported, not only sent.
        XSync(dpy_, False);
        return fail("Unable to register hotkey: XGrabKey failed for " + chord.code);
      }
      grabbed.push_back(variant);
    }
    grabs_.push_back(Grab{chord, keycode, mods, masks, std::move(grabbed), std::move(handler)});
    return {};
  }

  void ungrab(const KeyChord& chord) override {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->chord == chord) {
        release(*it);
        grabs_.erase(it);
        return;
      }
    }
  }

  void ungrab_all() override {
    for (auto& g : grabs_) release(g);
    grabs_.clear();
  }

 private:
  struct Grab {
    KeyChord chord;
    KeyCode keycode;
    unsigned mods;
    ModifierMasks masks;
    std::vector<unsigned> variants;
    Handler handler;
  };

  KeyCode keycode_by_key_name(std::string_view code) {
    auto name = xkb_key_name(code);
    if (!name) return 0;
    XkbDescPtr desc = XkbGetMap(dpy_, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    KeyCode found = 0;
    if (XkbGetNames(dpy_, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
      for (int kc = desc->min_key_code; kc <= desc->max_key_code && !found; ++kc)
        if (std::string_view(desc->names->keys[kc].name, strnlen(desc->names->keys[kc].name, XkbKeyNameLength)) ==
            *name)
          found = static_cast<KeyCode>(kc);
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
  }

  static unsigned x_modifiers(std::uint8_t m, const ModifierMasks& masks) {
    unsigned x = 0;
    if (m & kShift) x |= ShiftMask;
    if (m & kControl) x |= ControlMask;
    if (m & kAlt) x |= masks.alt;
    if (m & kSuper) x |= masks.super;
    return x;
  }

  static std::vector<unsigned> lock_variants(const ModifierMasks& masks) {
    if (!masks.num_lock) return {0, LockMask};
    return {0, LockMask, masks.num_lock, LockMask | masks.num_lock};
  }

  void release(const Grab& g) {
    if (!dpy_) return;
    gdk_x11_display_error_trap_push(display_);
    for (unsigned v : g.variants) XUngrabKey(dpy_, g.keycode, g.mods | v, root_);
    // Syncs: the keys are free for other clients when this returns. An ungrab
    // of a key that is not grabbed is no error worth reporting.
    [[maybe_unused]] gint ignored = gdk_x11_display_error_trap_pop(display_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* xev = static_cast<XEvent*>(native);
    if (xev->type != KeyPress) return GDK_FILTER_CONTINUE;
    return static_cast<X11Hotkeys*>(self)->on_press(xev->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }

  bool on_press(const XKeyEvent& key) {
    if (key.window != root_) return false;
    for (const auto& g : grabs_) {
      const unsigned relevant = ShiftMask | ControlMask | g.masks.alt | g.masks.super;
      if (g.keycode != key.keycode || (key.state & relevant) != g.mods) continue;
      // The press made the grab active: the whole keyboard is ours until the
      // key goes up. Hand it back now, so that focus moves normally to a
      // window the handler brings up (no grab-time focus changes that read
      // as a lost focus while the keys are held) and the keys that follow
      // reach that window. The release then goes where the focus is, like
      // any other key: handlers hear of presses only.
      XUngrabKeyboard(dpy_, key.time);
      Handler h = g.handler;  // the handler may change the grabs
      guarded("quick-add shortcut", [&] { h(KeyEvent{KeyState::Pressed, static_cast<std::uint32_t>(key.time)}); });
      return true;
    }
    return false;
  }

  GdkDisplay* display_ = nullptr;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::vector<Grab> grabs_;
};

}  // namespace

std::optional<unsigned long> keysym_for_code(std::string_view code) { return keysym_for(code); }

std::unique_ptr<GlobalHotkeys> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace vl::platform

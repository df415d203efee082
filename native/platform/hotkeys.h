// System-wide key combinations: grabbed from the window system so that they
// reach the application whichever application is in front.
//
//   auto hotkeys = platform::make_global_hotkeys();
//   KeyChord chord{kControl | kShift, "KeyT"};
//   if (auto r = hotkeys->grab(chord, [](const KeyEvent& e) { ... }); !r) report(r.error().message);
//   hotkeys->ungrab_all();
//
// Backends: X grabs or the desktop portal on Linux (chosen at run time, see
// linux/hotkeys_linux.h), Carbon hot keys on macOS. All calls, and every
// handler call, happen on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace vl::platform {

// Physical modifier keys. kSuper is the logo key on Linux and the Command key
// on macOS.
enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
};

// Modifiers plus one main key, the key named by its W3C keyboard-event `code`
// ("KeyT", "Digit5", "F5", "ArrowUp", "AudioVolumeMute", ...).
struct KeyChord {
  std::uint8_t modifiers = 0;
  std::string code;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// What the accelerator names "CommandOrControl" and "Command"/"Super" stand for.
enum class KeyConvention {
  // Linux desktops: "CommandOrControl" and its short forms are Control;
  // "Command", "Cmd" and "Super" are the logo (Super) key.
  Linux,
  // macOS: all seven names are the Command key.
  MacOS,
};

// The convention of the platform this binary is built for.
KeyConvention key_convention();

// Every backend reports presses. Releases are reported where the window
// system tells the grabbing application of them (not on X11, where the
// keyboard is handed back at the press so that the keys after it reach the
// window the press brought up).
enum class KeyState { Pressed, Released };

// The error of a grab on a desktop that registers no combination at all.
inline constexpr const char* kShortcutsUnavailable = "Global shortcuts are not available on this desktop";

struct KeyEvent {
  KeyState state = KeyState::Pressed;
  // The window system's time of the event (X server milliseconds on X11), for
  // handing focus to a window without focus-stealing prevention refusing it.
  std::uint32_t time = 0;
};

class GlobalHotkeys {
 public:
  using Handler = std::function<void(const KeyEvent&)>;

  virtual ~GlobalHotkeys() = default;
  // Whether this desktop lets the application register any combination at
  // all (an X11 display, or a desktop portal that binds shortcuts and
  // answers: yes; a Wayland display without one: no). Where it does not,
  // every grab fails with kShortcutsUnavailable.
  [[nodiscard]] virtual bool available() const { return true; }
  // Where the desktop binds the keys itself (the portal), its own words for
  // the combination it bound last ("Ctrl+Shift+T"): the user may have chosen
  // another than the one asked for. Empty where the application grabs the
  // chord it was given, or while nothing is bound.
  [[nodiscard]] virtual std::string bound_trigger() const { return {}; }
  // Registers the chord with the window system. On failure nothing stays
  // registered for it and the error reads "Unable to register hotkey: ...".
  [[nodiscard]] virtual Result<void> grab(const KeyChord& chord, Handler handler) = 0;
  virtual void ungrab(const KeyChord& chord) = 0;
  virtual void ungrab_all() = 0;
};

// The backend of the running display. Needs the toolkit to be initialised.
std::unique_ptr<GlobalHotkeys> make_global_hotkeys();

}  // namespace vl::platform

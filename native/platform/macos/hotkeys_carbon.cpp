// Global shortcuts through the Carbon event manager: each chord is one
// RegisterEventHotKey on the application's event target, and one event
// handler, installed once per process on that target, routes the presses and
// releases to the chord's handler by the hot key's identifier.
#include <array>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/macos/carbon.h"

namespace vl::platform {
namespace {

constexpr OSType kSignature = 0x564C424B;  // 'VLBK': our hot keys' signature

// One row of the key table. The codes follow no computable order (Digit6 is 0x16, Digit5 is 0x17),
// hence a table instead of arithmetic.
struct KeyName {
  std::string_view code;
  UInt32 key;
};

// kVK_* of HIToolbox/Events.h, by W3C `code`. Letters and digits by their
// ANSI positions; F21 to F24 and the media keys have no code on a Mac.
constexpr std::array kKeys = std::to_array<KeyName>({
    {"KeyA", 0x00},
    {"KeyS", 0x01},
    {"KeyD", 0x02},
    {"KeyF", 0x03},
    {"KeyH", 0x04},
    {"KeyG", 0x05},
    {"KeyZ", 0x06},
    {"KeyX", 0x07},
    {"KeyC", 0x08},
    {"KeyV", 0x09},
    {"KeyB", 0x0B},
    {"KeyQ", 0x0C},
    {"KeyW", 0x0D},
    {"KeyE", 0x0E},
    {"KeyR", 0x0F},
    {"KeyY", 0x10},
    {"KeyT", 0x11},
    {"Digit1", 0x12},
    {"Digit2", 0x13},
    {"Digit3", 0x14},
    {"Digit4", 0x15},
    {"Digit6", 0x16},
    {"Digit5", 0x17},
    {"Equal", 0x18},
    {"Digit9", 0x19},
    {"Digit7", 0x1A},
    {"Minus", 0x1B},
    {"Digit8", 0x1C},
    {"Digit0", 0x1D},
    {"BracketRight", 0x1E},
    {"KeyO", 0x1F},
    {"KeyU", 0x20},
    {"BracketLeft", 0x21},
    {"KeyI", 0x22},
    {"KeyP", 0x23},
    {"Enter", 0x24},
    {"KeyL", 0x25},
    {"KeyJ", 0x26},
    {"Quote", 0x27},
    {"KeyK", 0x28},
    {"Semicolon", 0x29},
    {"Backslash", 0x2A},
    {"Comma", 0x2B},
    {"Slash", 0x2C},
    {"KeyN", 0x2D},
    {"KeyM", 0x2E},
    {"Period", 0x2F},
    {"Tab", 0x30},
    {"Space", 0x31},
    {"Backquote", 0x32},
    {"Backspace", 0x33},
    {"Escape", 0x35},
    {"F17", 0x40},
    {"NumpadDecimal", 0x41},
    {"NumpadMultiply", 0x43},
    {"NumpadAdd", 0x45},
    {"AudioVolumeUp", 0x48},
    {"AudioVolumeDown", 0x49},
    {"AudioVolumeMute", 0x4A},
    {"NumpadDivide", 0x4B},
    {"NumpadEnter", 0x4C},
    {"NumpadSubtract", 0x4E},
    {"F18", 0x4F},
    {"F19", 0x50},
    {"NumpadEqual", 0x51},
    {"Numpad0", 0x52},
    {"Numpad1", 0x53},
    {"Numpad2", 0x54},
    {"Numpad3", 0x55},
    {"Numpad4", 0x56},
    {"Numpad5", 0x57},
    {"Numpad6", 0x58},
    {"Numpad7", 0x59},
    {"F20", 0x5A},
    {"Numpad8", 0x5B},
    {"Numpad9", 0x5C},
    {"F5", 0x60},
    {"F6", 0x61},
    {"F7", 0x62},
    {"F3", 0x63},
    {"F8", 0x64},
    {"F9", 0x65},
    {"F11", 0x67},
    {"F13", 0x69},
    {"F16", 0x6A},
    {"F14", 0x6B},
    {"F10", 0x6D},
    {"F12", 0x6F},
    {"F15", 0x71},
    {"Home", 0x73},
    {"PageUp", 0x74},
    {"Delete", 0x75},
    {"F4", 0x76},
    {"End", 0x77},
    {"F2", 0x78},
    {"PageDown", 0x79},
    {"F1", 0x7A},
    {"ArrowLeft", 0x7B},
    {"ArrowRight", 0x7C},
    {"ArrowDown", 0x7D},
    {"ArrowUp", 0x7E},
});

class CarbonHotkeys;
// Set by the constructor and cleared by the destructor. The event handler stays installed after
// the object is gone, so it has to test this for null.
CarbonHotkeys* current = nullptr;  // the one set of hot keys the handler routes to

OSStatus on_hot_key(EventHandlerCallRef, EventRef event, void*);

// Owns the registered hot keys and their handlers. grab registers a chord under a fresh id, Carbon
// hands that id back in each event, and on_hot_key passes it to deliver, which finds the handler.
class CarbonHotkeys final : public GlobalHotkeys {
 public:
  CarbonHotkeys() { current = this; }
  ~CarbonHotkeys() override {
    ungrab_all();
    // A newer object may have taken over the routing; clearing the pointer regardless would cut
    // that one off.
    if (current == this) current = nullptr;
  }

  // The key lookup and the handler check come before anything changes, so a failure there leaves
  // an earlier grab of the chord in place. If the registration itself fails, the earlier grab is
  // already gone and nothing new is stored.
  Result<void> grab(const KeyChord& chord, Handler handler) override {
    auto key = mac_key_code(chord.code);
    if (!key) return fail("Unable to register hotkey: a Mac keyboard has no key " + chord.code);
    if (!handler_installed()) return fail("Unable to register hotkey: InstallEventHandler failed for " + chord.code);
    ungrab(chord);  // a new grab of the same chord replaces the old one
    // The id is used up even when registration fails, so a later grab by this object gets a
    // different one.
    EventHotKeyID hot_key_id{kSignature, next_id_++};
    EventHotKeyRef ref = nullptr;
    OSStatus status =
        RegisterEventHotKey(*key, carbon_modifiers(chord.modifiers), hot_key_id, GetApplicationEventTarget(), 0, &ref);
    if (status != noErr || !ref) return fail("Unable to register hotkey: RegisterEventHotKey failed for " + chord.code);
    keys_.push_back({chord, ref, hot_key_id.id, std::move(handler)});
    return {};
  }

  // Does nothing for a chord that is not grabbed. Stopping at the first match is enough, since
  // grab removes the old entry before it adds another.
  void ungrab(const KeyChord& chord) override {
    for (auto it = keys_.begin(); it != keys_.end(); ++it) {
      if (it->chord == chord) {
        // Has to precede the erase, which destroys the entry holding the reference.
        UnregisterEventHotKey(it->ref);
        keys_.erase(it);
        return;
      }
    }
  }

  void ungrab_all() override {
    for (auto& k : keys_) UnregisterEventHotKey(k.ref);
    keys_.clear();
  }

  // Matches by id, not by chord, so an event carrying the id of a removed or replaced grab finds
  // no entry and is dropped. An empty handler is skipped too.
  void deliver(UInt32 id, KeyState state) const {
    for (const auto& k : keys_)
      if (k.id == id && k.handler) return k.handler(KeyEvent{state, 0});
  }

 private:
  // One successful grab: ref is what unregistering needs, id is what incoming events carry.
  struct HotKey {
    KeyChord chord;
    EventHotKeyRef ref;
    UInt32 id;
    Handler handler;
  };

  // Installed once per process on the application's target, for presses and releases.
  static bool handler_installed() {
    // The static runs the installation on the first call and keeps its result, so a failure is
    // remembered as well: later grabs in the process fail without another attempt.
    static const bool installed = [] {
      static const EventTypeSpec kinds[] = {{kEventClassKeyboard, kEventHotKeyPressed},
                                            {kEventClassKeyboard, kEventHotKeyReleased}};
      // The 2 is the number of entries in kinds and must change with it. No user data is passed,
      // which is why the handler finds its object through current.
      return InstallEventHandler(GetApplicationEventTarget(), &on_hot_key, 2, kinds, nullptr, nullptr) == noErr;
    }();
    return installed;
  }

  std::vector<HotKey> keys_;
  UInt32 next_id_ = 1;
};

// Carbon calls this as a plain function. It reads the hot key's id out of the event and ignores
// the event if that fails, if the signature is not ours, or if no CarbonHotkeys exists.
OSStatus on_hot_key(EventHandlerCallRef, EventRef event, void*) {
  EventHotKeyID hot_key_id{};
  if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof hot_key_id, nullptr,
                        &hot_key_id) != noErr ||
      hot_key_id.signature != kSignature || !current)
    return noErr;
  // Just two event kinds are installed, so whatever is not a release is a press.
  current->deliver(hot_key_id.id, GetEventKind(event) == kEventHotKeyReleased ? KeyState::Released : KeyState::Pressed);
  return noErr;
}

}  // namespace

// Exact, case-sensitive search. KeyA maps to 0x00, so callers must test whether the optional holds
// a value, not whether the code is nonzero. F21 gives nothing.
std::optional<UInt32> mac_key_code(std::string_view code) {
  for (const auto& k : kKeys)
    if (k.code == code) return k.key;
  return std::nullopt;
}

// Translates bit by bit; bits other than these four are dropped. For example, kSuper with kShift
// gives 0x100 | 0x200 = 0x300.
UInt32 carbon_modifiers(std::uint8_t modifiers) {
  UInt32 out = 0;
  if (modifiers & kSuper) out |= cmdKey;
  if (modifiers & kShift) out |= shiftKey;
  if (modifiers & kAlt) out |= optionKey;
  if (modifiers & kControl) out |= controlKey;
  return out;
}

KeyConvention key_convention() { return KeyConvention::MacOS; }
// Creating another set redirects event delivery to it, because its constructor replaces current.
std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<CarbonHotkeys>(); }

}  // namespace vl::platform

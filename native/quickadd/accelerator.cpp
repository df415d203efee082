/*
 * Turns text such as "Ctrl+Shift+K" into a chord of modifier bits and one key code, here control
 * and shift with "KeyK", and judges whether a chord would swallow ordinary typing. The parser
 * splits the text at each plus sign, trims the pieces when there are several, and tries each one
 * as a modifier before trying it as a key. Names match without regard to ASCII case. Bad input
 * comes back as an error that quotes the offending text. The typing check is separate and works on
 * a chord that is already parsed, so a caller that wants both has to call both.
 */
#include "quickadd/accelerator.h"

#include <array>
#include <optional>
#include <vector>

namespace vl {
namespace {

using platform::KeyChord;

// Lookup compares `upper` with an upper-cased token byte for byte, so an entry holding a
// lower-case letter would never match. Several names may share one code. A plus sign cannot be
// listed usefully, because splitting consumes it; the keypad's plus is reached by name.
struct Name {
  std::string_view upper;  // the name, upper-cased
  std::string_view code;   // the W3C `code` value of the key
};

// Main keys that are not letters, digits, F-keys or keypad digits (those are
// recognised by their shape below).
constexpr std::array kKeyNames{
    Name{"`", "Backquote"},
    Name{"BACKQUOTE", "Backquote"},
    Name{"\\", "Backslash"},
    Name{"BACKSLASH", "Backslash"},
    Name{"[", "BracketLeft"},
    Name{"BRACKETLEFT", "BracketLeft"},
    Name{"]", "BracketRight"},
    Name{"BRACKETRIGHT", "BracketRight"},
    Name{",", "Comma"},
    Name{"COMMA", "Comma"},
    Name{"=", "Equal"},
    Name{"EQUAL", "Equal"},
    Name{"-", "Minus"},
    Name{"MINUS", "Minus"},
    Name{".", "Period"},
    Name{"PERIOD", "Period"},
    Name{"'", "Quote"},
    Name{"QUOTE", "Quote"},
    Name{";", "Semicolon"},
    Name{"SEMICOLON", "Semicolon"},
    Name{"/", "Slash"},
    Name{"SLASH", "Slash"},
    Name{"BACKSPACE", "Backspace"},
    Name{"CAPSLOCK", "CapsLock"},
    Name{"ENTER", "Enter"},
    Name{"SPACE", "Space"},
    Name{"TAB", "Tab"},
    Name{"DELETE", "Delete"},
    Name{"END", "End"},
    Name{"HOME", "Home"},
    Name{"INSERT", "Insert"},
    Name{"PAGEDOWN", "PageDown"},
    Name{"PAGEUP", "PageUp"},
    Name{"PRINTSCREEN", "PrintScreen"},
    Name{"SCROLLLOCK", "ScrollLock"},
    Name{"PAUSE", "Pause"},
    Name{"PAUSEBREAK", "Pause"},
    Name{"ESC", "Escape"},
    Name{"ESCAPE", "Escape"},
    Name{"UP", "ArrowUp"},
    Name{"ARROWUP", "ArrowUp"},
    Name{"DOWN", "ArrowDown"},
    Name{"ARROWDOWN", "ArrowDown"},
    Name{"LEFT", "ArrowLeft"},
    Name{"ARROWLEFT", "ArrowLeft"},
    Name{"RIGHT", "ArrowRight"},
    Name{"ARROWRIGHT", "ArrowRight"},
    Name{"NUMLOCK", "NumLock"},
    Name{"NUMADD", "NumpadAdd"},
    Name{"NUMPLUS", "NumpadAdd"},
    Name{"NUMPADADD", "NumpadAdd"},
    Name{"NUMPADPLUS", "NumpadAdd"},
    Name{"NUMDECIMAL", "NumpadDecimal"},
    Name{"NUMPADDECIMAL", "NumpadDecimal"},
    Name{"NUMDIVIDE", "NumpadDivide"},
    Name{"NUMPADDIVIDE", "NumpadDivide"},
    Name{"NUMENTER", "NumpadEnter"},
    Name{"NUMPADENTER", "NumpadEnter"},
    Name{"NUMEQUAL", "NumpadEqual"},
    Name{"NUMPADEQUAL", "NumpadEqual"},
    Name{"NUMMULTIPLY", "NumpadMultiply"},
    Name{"NUMPADMULTIPLY", "NumpadMultiply"},
    Name{"NUMSUBTRACT", "NumpadSubtract"},
    Name{"NUMPADSUBTRACT", "NumpadSubtract"},
    Name{"VOLUMEUP", "AudioVolumeUp"},
    Name{"AUDIOVOLUMEUP", "AudioVolumeUp"},
    Name{"VOLUMEDOWN", "AudioVolumeDown"},
    Name{"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
    Name{"VOLUMEMUTE", "AudioVolumeMute"},
    Name{"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
    Name{"MEDIAPLAY", "MediaPlay"},
    Name{"MEDIAPAUSE", "MediaPause"},
    Name{"MEDIAPLAYPAUSE", "MediaPlayPause"},
    Name{"MEDIASTOP", "MediaStop"},
    Name{"MEDIATRACKNEXT", "MediaTrackNext"},
    Name{"MEDIATRACKPREV", "MediaTrackPrevious"},
    Name{"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
};

// Upper-cases ASCII letters; other bytes (UTF-8 included) stay as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Capitals only: callers pass text that has been through upper().
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// "1".."24" without leading zeros.
bool is_function_number(std::string_view s) {
  // The length limit and the digit check below keep std::stoi from overflowing or throwing. "0"
  // and "05" are refused here, "25" by the range test.
  if (s.empty() || s.size() > 2 || s[0] == '0') return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  int n = std::stoi(std::string(s));
  return n >= 1 && n <= 24;
}

// The `code` of a main-key name, or nothing if the name is not a key.
std::optional<std::string> key_code(std::string_view token) {
  const std::string u = upper(token);
  // A view into u, which must stay alive while v is used; the returned strings are copies.
  const std::string_view v = u;
  // A lone "F" is taken here as the letter, giving "KeyF", so the F-key test below needs at least
  // two characters.
  if (v.size() == 1 && is_letter(v[0])) return "Key" + u;
  if (v.size() == 4 && v.substr(0, 3) == "KEY" && is_letter(v[3])) return "Key" + u.substr(3);
  if (v.size() == 1 && is_digit(v[0])) return "Digit" + u;
  if (v.size() == 6 && v.substr(0, 5) == "DIGIT" && is_digit(v[5])) return "Digit" + u.substr(5);
  // "f12" gives "F12"; "F25" fails this test, finds no table entry either and ends as no key.
  if (v.size() >= 2 && v[0] == 'F' && is_function_number(v.substr(1))) return "F" + u.substr(1);
  if (v.size() == 4 && v.substr(0, 3) == "NUM" && is_digit(v[3])) return "Numpad" + u.substr(3);
  if (v.size() == 7 && v.substr(0, 6) == "NUMPAD" && is_digit(v[6])) return "Numpad" + u.substr(6);
  for (const auto& n : kKeyNames)
    if (n.upper == v) return std::string(n.code);
  return std::nullopt;
}

// The modifier a name stands for, or 0 if the name is not a modifier.
std::uint8_t modifier(std::string_view token, KeyConvention convention) {
  using namespace platform;
  const std::string u = upper(token);
  // Only the combined names depend on the convention; "Cmd" and "Ctrl" mean the same modifier
  // under both.
  const std::uint8_t command_or_control = convention == KeyConvention::MacOS ? kSuper : kControl;
  if (u == "COMMANDORCONTROL" || u == "COMMANDORCTRL" || u == "CMDORCTRL" || u == "CMDORCONTROL")
    return command_or_control;
  if (u == "COMMAND" || u == "CMD" || u == "SUPER") return kSuper;
  if (u == "CONTROL" || u == "CTRL") return kControl;
  if (u == "OPTION" || u == "ALT") return kAlt;
  if (u == "SHIFT") return kShift;
  // The parser reads 0 as "try this token as a key", so every modifier constant has to be
  // non-zero.
  return 0;
}

// Decodes one UTF-8 code point at the start (or end) of `s`; 0 bytes if malformed.
struct CodePoint {
  char32_t value = 0;
  // Tells a real U+0000 (value 0, 1 byte) from empty or malformed input (0 bytes).
  std::size_t bytes = 0;
};

CodePoint first_code_point(std::string_view s) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return {};
  if (b(0) < 0x80) return {b(0), 1};
  // The lead byte's high bits give the sequence length; a stray continuation byte matches no
  // pattern and gives 0.
  std::size_t n = (b(0) & 0xE0) == 0xC0 ? 2 : (b(0) & 0xF0) == 0xE0 ? 3 : (b(0) & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || s.size() < n) return {};
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C2 A0 this leaves 2, and the loop makes (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t cp = b(0) & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return {cp, n};
}

CodePoint last_code_point(std::string_view s) {
  // Tries ever longer suffixes until one decodes as a single code point filling it exactly. For E3
  // 80 80 the one- and two-byte suffixes begin with a continuation byte and fail, and the third
  // try gives U+3000.
  for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    auto cp = first_code_point(s.substr(s.size() - n));
    if (cp.bytes == n) return cp;
  }
  return {};
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  // Empty or malformed text decodes to 0 bytes, which ends both loops; malformed bytes are
  // therefore kept.
  for (auto cp = first_code_point(s); cp.bytes && is_space(cp.value); cp = first_code_point(s))
    s.remove_prefix(cp.bytes);
  for (auto cp = last_code_point(s); cp.bytes && is_space(cp.value); cp = last_code_point(s)) s.remove_suffix(cp.bytes);
  return s;
}

// The pieces are views into `text` and empty ones are kept, so "Ctrl++K" gives "Ctrl", "" and "K",
// and empty text gives one empty piece.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Running to i == text.size() emits the piece after the last plus sign.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '+') {
      tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return tokens;
}

Error unrecognised(std::string_view token, const AcceleratorSyntax& syntax) {
  return fail("Couldn't recognize \"" + std::string(token) +
              "\" as a valid key for hotkey, if you feel like it should be, please report this to " + syntax.report_to);
}

// Keys whose press types or edits text, by their `code`.
bool types_text(std::string_view code) {
  constexpr std::string_view kTypingKeys[] = {
      "Backquote",    "Backslash",   "BracketLeft", "BracketRight",   "Comma",         "Equal",
      "Minus",        "Period",      "Quote",       "Semicolon",      "Slash",         "Space",
      "Enter",        "Tab",         "Backspace",   "Delete",         "NumpadAdd",     "NumpadDecimal",
      "NumpadDivide", "NumpadEnter", "NumpadEqual", "NumpadMultiply", "NumpadSubtract"};
  // The exact length admits "KeyA", "Digit1" and "Numpad7" but not "NumpadAdd", so the longer
  // keypad codes that type are listed above.
  for (std::string_view prefix : {"Key", "Digit", "Numpad"})
    if (code.size() == prefix.size() + 1 && code.starts_with(prefix)) return true;
  for (std::string_view k : kTypingKeys)
    if (k == code) return true;
  return false;
}

}  // namespace

Result<void> check_leaves_typing(const KeyChord& chord, std::string_view text, KeyConvention convention) {
  using namespace platform;
  // Shift is left out of the mask because Shift+K still types a letter; such a chord is refused,
  // while F5 alone passes. `text` serves only the error message.
  if ((chord.modifiers & (kControl | kAlt | kSuper)) != 0 || !types_text(chord.code)) return {};
  const char* hold = convention == KeyConvention::MacOS ? "Command, Control or Option" : "Ctrl, Alt or Super";
  return fail("\"" + std::string(text) + "\" would take ordinary typing in every program: hold " + hold +
              " with it, or use an F-key");
}

Result<KeyChord> parse_accelerator(std::string_view text, const AcceleratorSyntax& syntax) {
  std::vector<std::string_view> tokens = split_plus(text);

  // A lone piece is looked up as it stands, without trimming, and only as a key: " F5" and "Ctrl"
  // are both reported as unrecognised.
  if (tokens.size() == 1) {
    auto code = key_code(tokens[0]);
    if (!code) return unrecognised(tokens[0], syntax);
    return KeyChord{0, std::move(*code)};
  }

  // The reference stores the trimmed view back for the loop below. Checking all pieces first means
  // "Foo++K" reports the empty token, not "Foo".
  for (auto& t : tokens) {
    t = trim(t);
    if (t.empty()) return fail("Found empty token while parsing hotkey: " + std::string(text));
  }

  const Error invalid_format = fail("Invalid hotkey format: \"" + std::string(text) +
                                    "\", an hotkey should have the modifiers first and only one main key, "
                                    "for example: \"Shift + Alt + K\"");
  KeyChord chord;
  bool have_key = false;
  for (std::string_view t : tokens) {
    // Anything after the main key is an error, so "K+Shift" and "A+B" both fail here.
    if (have_key) return invalid_format;
    if (std::uint8_t m = modifier(t, syntax.convention)) {
      // Repeating a modifier changes nothing: "Shift+Shift+K" equals "Shift+K".
      chord.modifiers |= m;
      continue;
    }
    auto code = key_code(t);
    if (!code) return unrecognised(t, syntax);
    chord.code = std::move(*code);
    have_key = true;
  }
  // Reached with modifiers alone, as in "Ctrl+Shift".
  if (!have_key) return invalid_format;
  return chord;
}

}  // namespace vl

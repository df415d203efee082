/*
 * Feeds accelerator texts to parse_accelerator and compares the chord, or the exact error message,
 * with tables of expected values. Parsed chords then go on to check_leaves_typing, which decides
 * whether a chord may be bound at all. Three small builders spell out the parser's error texts, so
 * a changed word in a message fails here. The two syntaxes below differ in their key convention,
 * and that decides which modifier the combined command names stand for.
 */
#include "quickadd/accelerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl {
namespace {

using platform::kAlt;
using platform::kControl;
using platform::KeyChord;
using platform::kShift;
using platform::kSuper;

// Reaches the parser through report_to and the expected text through unrecognised(), so both sides
// must use this one constant.
constexpr const char* kTracker = "https://tracker.example/issues";

// The convention changes the result for the same text: "CmdOrCtrl+K" gives kControl with kLinux
// and kSuper with kMac.
const AcceleratorSyntax kLinux{KeyConvention::Linux, kTracker};
const AcceleratorSyntax kMac{KeyConvention::MacOS, kTracker};

// Takes the whole accelerator as written, not the token at fault: "Shift+T+U" is quoted entire
// although only "U" is one key too many.
std::string invalid_format(const std::string& text) {
  return "Invalid hotkey format: \"" + text +
         "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
}
// The text stands unquoted at the very end, so the blanks and plus signs of the input must come
// through unchanged.
std::string empty_token(const std::string& text) { return "Found empty token while parsing hotkey: " + text; }
// Takes only the token that failed, in the letter case it was written in. For
// "CommandOrControl+F25" that is "F25"; for a text of one token it is the whole text, blanks
// included.
std::string unrecognised(const std::string& token) {
  return "Couldn't recognize \"" + token +
         "\" as a valid key for hotkey, if you feel like it should be, please report this to " + kTracker;
}

// One text with its expected chord: modifiers is a bit mask, 0 for none, and code is the full key
// name even where the text uses a short form.
struct Accepted {
  std::string text;
  std::uint8_t modifiers;
  std::string code;
};

// Pins the exact chord for each spelling. "Ctrl+Alt+Option+Shift+KeyZ" names four modifiers but
// yields three bits, because Alt and Option are the same one. In the row with a no-break space,
// trimming ASCII blanks alone would leave that character on "Space" and the key would not be
// found.
TEST(Accelerator, AcceptsModifiersAndOneKey) {
  const std::vector<Accepted> cases = {
      {"CommandOrControl+Shift+T", kControl | kShift, "KeyT"},
      {"cmdorctrl + shift + t", kControl | kShift, "KeyT"},
      {"Shift+CommandOrControl+T", kControl | kShift, "KeyT"},  // order of modifiers is free
      {"CmdOrControl+CommandOrCtrl+T", kControl, "KeyT"},       // a modifier named twice counts once
      {"Ctrl+Alt+Option+Shift+KeyZ", kControl | kAlt | kShift, "KeyZ"},
      {"Command+Shift+KeyT", kSuper | kShift, "KeyT"},
      {"super+1", kSuper, "Digit1"},
      {"Cmd+Digit0", kSuper, "Digit0"},
      {"F5", 0, "F5"},  // one token: a key without modifiers
      {"f24", 0, "F24"},
      {"\tAlt\t+\u00a0Space ", kAlt, "Space"},  // white space, also Unicode, trimmed around tokens
      {"Alt+`", kAlt, "Backquote"},
      {"Alt+\\", kAlt, "Backslash"},
      {"Alt+[", kAlt, "BracketLeft"},
      {"Alt+]", kAlt, "BracketRight"},
      {"Alt+,", kAlt, "Comma"},
      {"Alt+=", kAlt, "Equal"},
      {"Alt+-", kAlt, "Minus"},
      {"Alt+.", kAlt, "Period"},
      {"Alt+'", kAlt, "Quote"},
      {"Alt+;", kAlt, "Semicolon"},
      {"Alt+/", kAlt, "Slash"},
      {"Alt+Semicolon", kAlt, "Semicolon"},
      {"Alt+PauseBreak", kAlt, "Pause"},
      {"Alt+esc", kAlt, "Escape"},
      {"Alt+PageDown", kAlt, "PageDown"},
      {"Alt+Up", kAlt, "ArrowUp"},
      {"Alt+ArrowLeft", kAlt, "ArrowLeft"},
      {"Alt+Num7", kAlt, "Numpad7"},
      {"Alt+Numpad0", kAlt, "Numpad0"},
      {"Alt+NumPlus", kAlt, "NumpadAdd"},
      {"Alt+numpadenter", kAlt, "NumpadEnter"},
      {"Alt+NumLock", kAlt, "NumLock"},
      {"VolumeUp", 0, "AudioVolumeUp"},
      {"AudioVolumeMute", 0, "AudioVolumeMute"},
      {"MediaPlayPause", 0, "MediaPlayPause"},
      {"Shift+MediaTrackPrev", kShift, "MediaTrackPrevious"},
  };
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text, kLinux);
    // Stops the whole test at the first refused text, since the next line dereferences r. The
    // streamed r.error() is evaluated only when the assertion fails, which is when there is an
    // error to read.
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    // The parentheses around KeyChord keep the comma inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*r, (KeyChord{c.modifiers, c.code})) << c.text;
  }
}

// Uses the macOS convention because only there do all three texts agree: CommandOrControl becomes
// kSuper, the same bit as Command. Under Linux the first two would give kControl and the third
// kSuper.
TEST(Accelerator, EqualTextsGiveTheSameShortcut) {
  auto a = parse_accelerator("CommandOrControl+Shift+T", kMac);
  auto b = parse_accelerator("cmdorctrl + shift + t", kMac);
  auto c = parse_accelerator("Command+Shift+KeyT", kMac);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(*a, (KeyChord{kSuper | kShift, "KeyT"}));
}

// Only the four combined names change with the platform. The other eight keep their bit, so
// Control stays kControl on macOS and is not turned into the command key.
TEST(Accelerator, CommandNamesFollowThePlatform) {
  // The expected values are whole masks, so a stray extra bit fails a row just as a missing one
  // does.
  struct Case {
    std::string name;
    std::uint8_t on_linux;
    std::uint8_t on_mac;
  };
  const std::vector<Case> cases = {
      {"CommandOrControl", kControl, kSuper},
      {"CommandOrCtrl", kControl, kSuper},
      {"CmdOrCtrl", kControl, kSuper},
      {"CmdOrControl", kControl, kSuper},
      {"Command", kSuper, kSuper},
      {"Cmd", kSuper, kSuper},
      {"Super", kSuper, kSuper},
      {"Control", kControl, kControl},
      {"Ctrl", kControl, kControl},
      {"Option", kAlt, kAlt},
      {"Alt", kAlt, kAlt},
      {"Shift", kShift, kShift},
  };
  for (const auto& c : cases) {
    auto linux_chord = parse_accelerator(c.name + "+K", kLinux);
    auto mac_chord = parse_accelerator(c.name + "+K", kMac);
    ASSERT_TRUE(linux_chord && mac_chord) << c.name;
    EXPECT_EQ(linux_chord->modifiers, c.on_linux) << c.name;
    EXPECT_EQ(mac_chord->modifiers, c.on_mac) << c.name;
  }
}

// Shows which message wins when a text could be faulted in more than one way.
// "CommandOrControl+Shift+T+" holds a complete chord, yet the empty token after the last plus
// decides. "Nope+Z" blames "Nope" as an unknown key instead of the format, while "Shift+T+U" is a
// format error because T is a known key with something after it. "CommandOrControl+Shift" lacks a
// main key, but "Shift" alone is read as the main key and is not recognised.
TEST(Accelerator, RejectsBadTextsWithTheirMessages) {
  struct Rejected {
    std::string text;
    std::string message;
  };
  const std::vector<Rejected> cases = {
      {"CommandOrControl+T+Shift", invalid_format("CommandOrControl+T+Shift")},
      {"CommandOrControl+Shift", invalid_format("CommandOrControl+Shift")},  // no main key
      {"Shift+T+U", invalid_format("Shift+T+U")},
      {"CommandOrControl++T", empty_token("CommandOrControl++T")},
      {"CommandOrControl+Shift+T+", empty_token("CommandOrControl+Shift+T+")},  // trailing plus
      {"+T", empty_token("+T")},
      {"Shift+  +T", empty_token("Shift+  +T")},  // blank counts as empty once trimmed
      {"+", empty_token("+")},
      {" F5", unrecognised(" F5")},  // a single token keeps its white space
      {"F5 ", unrecognised("F5 ")},
      {"CommandOrControl+F25", unrecognised("F25")},
      {"Alt+F0", unrecognised("F0")},
      {"Alt+F05", unrecognised("F05")},
      {"Nope+Z", unrecognised("Nope")},     // the key is checked where it stands
      {"Ctrl+NoPe", unrecognised("NoPe")},  // letter case kept
      {"Hyper+K", unrecognised("Hyper")},
      {"Shift", unrecognised("Shift")},  // one token is a key, and a modifier is none
      {"", unrecognised("")},
      {"Alt+KeyTT", unrecognised("KeyTT")},
      {"Alt+Digit10", unrecognised("Digit10")},
      {"Alt+Num10", unrecognised("Num10")},
      {"Alt+é", unrecognised("é")},
  };
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text, kLinux);
    // Must stop here when a text is accepted, because the next line reads r.error(), which needs a
    // failed result.
    ASSERT_FALSE(r) << "'" << c.text << "' was accepted";
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

// Passes an address other than kTracker, so a parser that ignored report_to and had one address
// built in would fail.
TEST(Accelerator, UnrecognisedKeyNamesTheConfiguredTracker) {
  auto r = parse_accelerator("Alt+Foo", AcceleratorSyntax{KeyConvention::Linux, "https://issues.velbrook.test/new"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Couldn't recognize \"Foo\" as a valid key for hotkey, if you feel like it should be, please report this "
            "to https://issues.velbrook.test/new");
}

// Checks that each name is accepted as written and in lower case, and that both give the same
// chord. It does not check which code comes out; the tables of exact chords do that. A key name
// added to the parser is covered here only once it is added to this list.
TEST(Accelerator, EveryDocumentedKeyNameIsAccepted) {
  std::vector<std::string> names;
  // Adds two forms for each letter: 'A' gives "A" and "KeyA".
  for (char c = 'A'; c <= 'Z'; ++c) names.insert(names.end(), {std::string(1, c), std::string("Key") + c});
  // Adds four forms for each digit: '7' gives "7", "Digit7", "Num7" and "Numpad7". The first two
  // mean the main row and the last two the keypad.
  for (char c = '0'; c <= '9'; ++c)
    names.insert(names.end(),
                 {std::string(1, c), std::string("Digit") + c, std::string("Num") + c, std::string("Numpad") + c});
  // Ends at F24, the last function key accepted; F0 and F25 are among the rejected texts above.
  for (int f = 1; f <= 24; ++f) names.push_back("F" + std::to_string(f));
  for (const char* n : {"`",
                        "Backquote",
                        "\\",
                        "Backslash",
                        "[",
                        "BracketLeft",
                        "]",
                        "BracketRight",
                        ",",
                        "Comma",
                        "=",
                        "Equal",
                        "-",
                        "Minus",
                        ".",
                        "Period",
                        "'",
                        "Quote",
                        ";",
                        "Semicolon",
                        "/",
                        "Slash",
                        "Backspace",
                        "CapsLock",
                        "Enter",
                        "Space",
                        "Tab",
                        "Delete",
                        "End",
                        "Home",
                        "Insert",
                        "PageDown",
                        "PageUp",
                        "PrintScreen",
                        "ScrollLock",
                        "Pause",
                        "PauseBreak",
                        "Esc",
                        "Escape",
                        "Up",
                        "ArrowUp",
                        "Down",
                        "ArrowDown",
                        "Left",
                        "ArrowLeft",
                        "Right",
                        "ArrowRight",
                        "NumLock",
                        "NumAdd",
                        "NumPlus",
                        "NumpadAdd",
                        "NumpadPlus",
                        "NumDecimal",
                        "NumpadDecimal",
                        "NumDivide",
                        "NumpadDivide",
                        "NumEnter",
                        "NumpadEnter",
                        "NumEqual",
                        "NumpadEqual",
                        "NumMultiply",
                        "NumpadMultiply",
                        "NumSubtract",
                        "NumpadSubtract",
                        "VolumeUp",
                        "AudioVolumeUp",
                        "VolumeDown",
                        "AudioVolumeDown",
                        "VolumeMute",
                        "AudioVolumeMute",
                        "MediaPlay",
                        "MediaPause",
                        "MediaPlayPause",
                        "MediaStop",
                        "MediaTrackNext",
                        "MediaTrackPrev",
                        "MediaTrackPrevious"})
    names.push_back(n);
  for (const auto& name : names) {
    // The leading "Shift+" makes the name the second token, so it is looked up as a main key after
    // a modifier.
    auto exact = parse_accelerator("Shift+" + name, kLinux);
    EXPECT_TRUE(exact) << name;
    std::string lower = name;
    // The cast matters because std::tolower has undefined behaviour for a negative char other than
    // EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto lowered = parse_accelerator("shift+" + lower, kLinux);
    ASSERT_TRUE(lowered) << lower;
    // The check on exact above does not stop the test, so that the lower-case form is still tried;
    // exact may therefore hold no chord here.
    if (exact) {
      EXPECT_EQ(*exact, *lowered) << name;
    }
  }
}

// --- chords that would take ordinary typing ----------------------------------------

TEST(Accelerator, AKeyThatTypesNeedsAModifierBeyondShift) {
  // The rows vary one thing at a time. "K" and "Shift+K" are both refused, "Ctrl+K" passes, and
  // "Super+Shift+K" passes because Shift is not the only modifier. "Delete" is refused but "Home"
  // is not, since moving the cursor edits nothing.
  struct Case {
    const char* text;
    bool leaves_typing;
  };
  const std::vector<Case> cases = {
      {"K", false},
      {"Shift+K", false},
      {"shift+5", false},
      {"Shift+/", false},
      {"Space", false},
      {"Shift+Space", false},
      {"Enter", false},
      {"Tab", false},
      {"Backspace", false},
      {"Delete", false},
      {"Num7", false},
      {"Shift+NumAdd", false},
      {"Super+Shift+K", true},
      {"Ctrl+K", true},
      {"Alt+Shift+K", true},
      {"CmdOrCtrl+Space", true},
      {"F5", true},
      {"Shift+F5", true},
      {"Up", true},
      {"Home", true},
      {"PageDown", true},
      {"Escape", true},
      {"MediaPlayPause", true},
      {"VolumeMute", true},
  };
  for (const auto& c : cases) {
    // Each row goes through the parser first, so short names such as "Num7" are judged by the code
    // they resolve to.
    auto chord = parse_accelerator(c.text, kLinux);
    ASSERT_TRUE(chord) << c.text;
    auto r = check_leaves_typing(*chord, c.text, KeyConvention::Linux);
    EXPECT_EQ(static_cast<bool>(r), c.leaves_typing) << c.text;
  }
}

// The refusal quotes the text argument and does not rebuild it from the chord: the macOS chord has
// the code "KeyK", but the message says "k". The modifiers it suggests come from the convention
// argument, Ctrl, Alt or Super against Command, Control or Option.
TEST(Accelerator, TheTypingRefusalNamesTheTextAndThePlatformsModifiers) {
  auto linux_chord = parse_accelerator("Shift+K", kLinux);
  ASSERT_TRUE(linux_chord);
  auto r = check_leaves_typing(*linux_chord, "Shift+K", KeyConvention::Linux);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message,
      "\"Shift+K\" would take ordinary typing in every program: hold Ctrl, Alt or Super with it, or use an F-key");
  auto mac = check_leaves_typing(KeyChord{0, "KeyK"}, "k", KeyConvention::MacOS);
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error().message,
            "\"k\" would take ordinary typing in every program: hold Command, Control or Option with it, or use an "
            "F-key");
}

}  // namespace
}  // namespace vl

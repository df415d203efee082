// Accelerator strings: modifier names and one key name joined by "+", as in
// "CommandOrControl+Shift+T", matched without regard to case.
//
//   auto chord = parse_accelerator("cmdorctrl + shift + t", {KeyConvention::Linux, tracker});
//   if (!chord) return chord.error();   // the texts below, shown to the user as they are
//   chord->modifiers == (kControl | kShift) && chord->code == "KeyT"
//
// Grammar:
//   - the text is split at every "+"; "+" itself can never be a key;
//   - one token only: it is the main key, white space included;
//   - two or more: each token is trimmed; an empty token fails the whole text
//     ("Found empty token while parsing hotkey: TEXT"); modifiers come first
//     (a repeated one counts once), then exactly one main key; anything else is
//     "Invalid hotkey format: ...";
//   - an unknown main key is "Couldn't recognize \"TOKEN\" as a valid key ...".
// Keys are named after the W3C keyboard-event `code` values (KeyT, Digit5, F5,
// ArrowUp, NumpadAdd, AudioVolumeUp, MediaPlayPause ...) or their short forms.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/hotkeys.h"

namespace vl {

using platform::KeyConvention;

struct AcceleratorSyntax {
  KeyConvention convention = KeyConvention::Linux;
  // Where users report a key the parser should know (the project's issue tracker).
  std::string report_to;
};

[[nodiscard]] Result<platform::KeyChord> parse_accelerator(std::string_view text, const AcceleratorSyntax& syntax);

// Refuses a chord that would take ordinary typing from every program: a key
// that types or edits text (a letter, digit, punctuation, Space, Enter, Tab,
// Backspace, Delete or a keypad character) with no modifier or with Shift
// alone. F-keys, navigation, lock, media and volume keys may stand alone.
// `text` is the accelerator as written, for the message.
[[nodiscard]] Result<void> check_leaves_typing(const platform::KeyChord& chord, std::string_view text,
                                               KeyConvention convention);

}  // namespace vl

// Accelerator strings, as the settings file or the page hands them over.
// Property: a chord that parses is spelled back (modifier names, then its
// key `code`) into a text that parses to the same chord.
#include <string>

#include "fuzz_support.h"
#include "quickadd/accelerator.h"

namespace {

using vl::platform::KeyChord;
using vl::platform::KeyConvention;

std::string spell(const KeyChord& chord) {
  using namespace vl::platform;
  std::string text;
  if (chord.modifiers & kSuper) text += "Super+";
  if (chord.modifiers & kControl) text += "Control+";
  if (chord.modifiers & kAlt) text += "Alt+";
  if (chord.modifiers & kShift) text += "Shift+";
  return text + chord.code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vl::fuzz::as_text(data, size);
  for (auto convention : {KeyConvention::Linux, KeyConvention::MacOS}) {
    const vl::AcceleratorSyntax syntax{convention, "https://tracker.example/issues"};
    auto chord = vl::parse_accelerator(text, syntax);
    if (!chord) {
      FUZZ_CHECK(!chord.error().message.empty());
      continue;
    }
    FUZZ_CHECK(!chord->code.empty());
    auto again = vl::parse_accelerator(spell(*chord), syntax);
    FUZZ_CHECK(again && *again == *chord);
  }
  return 0;
}

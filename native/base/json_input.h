// JSON that comes from outside the program (store files, HTTP replies, the
// page's calls) and JSON text that goes back out to the page.
//
//   auto manifest = parse_json(body, JsonLimits{kMaxManifestBytes});
//   if (!manifest) return fail("invalid updater response: " + manifest.error().message);
//   std::string text = dump_json(value);  // never throws, whatever bytes the strings hold
//
// Reading is bounded in size and in nesting depth before anything is built,
// so no input can exhaust memory or the stack of code that walks the value
// recursively (copies, comparisons, serialisation).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl {

inline constexpr std::size_t kMaxJsonDepth = 64;

struct JsonLimits {
  std::size_t max_bytes;
  std::size_t max_depth = kMaxJsonDepth;
};

// Parses a whole JSON text. Errors read "the JSON text is too large (N bytes,
// at most M)", "the JSON text is nested more than D levels deep" or the
// parser's description of a syntax error ("parse error at line 1, column 5:
// ..."). Never throws.
Result<nlohmann::json> parse_json(std::string_view text, const JsonLimits& limits);

// The JSON text of `value`; invalid UTF-8 in its strings becomes U+FFFD, so
// the result is always valid JSON. `indent` as nlohmann's dump (-1: compact).
std::string dump_json(const nlohmann::json& value, int indent = -1);

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace vl

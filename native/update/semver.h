// Version precedence for update decisions.
//
//   auto published = parse_release_version("v0.1.18");   // leading "v"s ignored
//   if (compare_versions(*published, installed) > 0) ...  // strictly newer
#pragma once

#include <string>
#include <string_view>

#include "base/config.h"
#include "base/result.h"

namespace vl {

// Semantic-version precedence: major, minor and patch numerically, then the
// pre-release part (absent ranks above present; identifiers compared one by
// one, numeric ones numerically and below alphanumeric ones, a shorter list
// below a longer one it prefixes), then the build metadata as a last
// tie-breaker (absent ranks below present, identifiers compared the same way).
// Returns <0, 0 or >0.
int compare_versions(const SemVer& a, const SemVer& b);

// A published version: any leading "v" characters are dropped, the rest must
// be a semantic version.
Result<SemVer> parse_release_version(std::string_view text);

// "1.2.3-rc.1+build.5"
std::string format_version(const SemVer& v);

}  // namespace vl

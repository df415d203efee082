/*
 * Checks the order of versions and the reading of published version strings. The order is tested
 * on one ascending list, which catches contradictions between distant entries as well as
 * neighbours; the reading is tested by a round trip through format_version.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace vl {
namespace {

// A bad literal is recorded as a failure and replaced by a default version, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : SemVer{};
}

TEST(Semver, OrdersBySemanticPrecedence) {
  // Each version ranks strictly below every later one.
  const std::vector<const char*> ascending = {"0.1.9",
                                              "0.1.10",
                                              "0.1.17",
                                              "0.1.18",
                                              "0.2.0",
                                              "1.0.0-alpha",
                                              "1.0.0-alpha.1",
                                              "1.0.0-alpha.beta",
                                              "1.0.0-beta",
                                              "1.0.0-beta.2",
                                              "1.0.0-beta.11",
                                              "1.0.0-rc.1",
                                              "1.0.0-rc.1+build.1",
                                              "1.0.0",
                                              "1.0.0+1",
                                              "1.0.0+2",
                                              "1.0.0+10",
                                              "1.0.0+a",
                                              "1.0.1",
                                              "1.10.0",
                                              "2.0.0"};
  // Compares each version with itself and each pair in both directions, so a comparison that is
  // right only one way round fails.
  for (size_t i = 0; i < ascending.size(); ++i) {
    EXPECT_EQ(compare_versions(v(ascending[i]), v(ascending[i])), 0) << ascending[i];
    for (size_t j = i + 1; j < ascending.size(); ++j) {
      EXPECT_LT(compare_versions(v(ascending[i]), v(ascending[j])), 0) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(compare_versions(v(ascending[j]), v(ascending[i])), 0) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(Semver, ReleaseVersionsMayCarryLeadingVs) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: refused
  };
  // Only lowercase "v" is dropped, so "V1.0.0" is refused. Leading zeros are refused in the core
  // numbers and in numeric pre-release identifiers.
  const Case cases[] = {
      {"0.1.18", "0.1.18"}, {"v0.1.18", "0.1.18"}, {"vvv1.2.3-rc.1+b.7", "1.2.3-rc.1+b.7"},
      {"V1.0.0", nullptr},  {"0.1", nullptr},      {"x0.1.18", nullptr},
      {"01.0.0", nullptr},  {"1.0.0-01", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parse_release_version(c.text);
    if (c.formatted) {
      // Stops the test here on failure, since the next line reads the parsed value.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
      EXPECT_EQ(format_version(*parsed), c.formatted);
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

}  // namespace
}  // namespace vl

/*
 * Pins down manifest parsing, date checking, key building, package choice and URL expansion using
 * literal inputs, with no network or file access. Error texts are compared too, in full or by
 * prefix, so rewording a message in the parser fails a test here. The tests are independent of
 * each other and share only a constant list of keys.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/semver.h"

namespace vl {
namespace {

// Most specific key first. One test expects target_keys to produce exactly this list, and another
// passes it to select_package, so the two stay in step.
const std::vector<std::string> kLinuxKeys = {"linux-x86_64-deb", "linux-x86_64"};

TEST(Manifest, ReadsEveryField) {
  auto m = parse_manifest(R"({
    "version": "v0.1.18", "notes": "Faster sync", "pub_date": "2026-01-05T09:30:00Z",
    "platforms": {"linux-x86_64": {"url": "https://x/pkg.tar.gz", "signature": "c2ln"}}})");
  // ASSERT leaves the test here on failure, so the lines below never dereference a Result that
  // holds an error.
  ASSERT_TRUE(m) << m.error().message;
  // The leading "v" is accepted on input and doesn't come back when the version is formatted.
  EXPECT_EQ(format_version(m->version), "0.1.18");
  EXPECT_EQ(m->notes, "Faster sync");
  EXPECT_EQ(m->pub_date, "2026-01-05T09:30:00Z");
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->at("linux-x86_64").url, "https://x/pkg.tar.gz");
  EXPECT_EQ(m->raw["notes"], "Faster sync");

  // An absent size is an empty optional, not zero and not an error.
  EXPECT_FALSE(m->platforms->at("linux-x86_64").size);

  // Covers the other shape: "name" stands in for "version", and the top-level fields fill package
  // instead of platforms.
  auto named = parse_manifest(R"({"name": "1.2.3", "url": "u", "signature": "s", "size": 5242880})");
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(format_version(named->version), "1.2.3");
  EXPECT_FALSE(named->notes);
  EXPECT_FALSE(named->pub_date);
  EXPECT_EQ(named->package->size, 5242880u);

  // Size is read by separate calls for platform entries and for the top level, so each place has
  // its own check.
  auto sized = parse_manifest(R"({"version": "1.2.3", "platforms": {"linux-x86_64": {"url": "u", "signature": "s",
      "size": 1000}}})");
  ASSERT_TRUE(sized) << sized.error().message;
  EXPECT_EQ(sized->platforms->at("linux-x86_64").size, 1000u);
}

TEST(Manifest, RefusesInvalidManifestsWithTheirReason) {
  struct Case {
    const char* body;
    // A prefix is enough because some messages go on with details, such as the position the JSON
    // parser reports.
    const char* error;  // prefix of the message
  };
  // Most rows spoil one thing in an otherwise acceptable manifest, so the expected reason can't
  // come from another fault. "0.1" lacks its third number, and the date "2026-01-05" ends where
  // the "T" should be.
  const Case cases[] = {
      {R"({"version": "0.1.18", "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "0.1.18", "url": "u"})", "the `signature` field was not set on the updater response"},
      {R"({"url": "u", "signature": "s"})", "missing field `version`"},
      {R"({"version": "0.1", "url": "u", "signature": "s"})", "invalid value for `version`: "},
      {R"({"version": 18, "url": "u", "signature": "s"})", "invalid value for `version`: invalid type: integer `18`"},
      {R"({"version": "1.0.0", "url": "u", "signature": "s", "pub_date": "2026-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: the 'month' component is out of range"},
      {R"({"version": "1.0.0", "url": "u", "signature": "s", "pub_date": "2026-01-05"})",
       "invalid value for `pub_date`: "},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
       "invalid platform `linux-x86_64` in the updater response: missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": []})", "invalid value for `platforms`: invalid type: sequence"},
      {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u", "signature": "s", "size": -1}}})",
       "invalid platform `linux-x86_64` in the updater response: invalid value for `size`: invalid type: integer `-1`"},
      {R"({"version": "1.0.0", "url": "u", "signature": "s", "size": "5 MB"})",
       "invalid value for `size`: invalid type: string \"5 MB\", expected a whole number of bytes"},
      {R"({"version": "1.0.0",)", "invalid updater response: parse error"},
      {R"(["1.0.0"])", "invalid updater response: invalid type: sequence"},
  };
  // An accepted body ends the test, since there is no error to read. A wrong message is only
  // recorded, and the remaining rows still run.
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m) << c.body;
    EXPECT_TRUE(m.error().message.starts_with(c.error)) << c.body << " -> " << m.error().message;
  }
}

TEST(Manifest, ChecksRfc3339Dates) {
  // Accepted edge cases: 29 February in a leap year, second 60, a fraction, lower-case "t" and
  // "z", and offsets of either sign.
  for (const char* ok :
       {"2026-01-05T09:30:00Z", "2024-02-29T23:59:60.123+05:30", "2026-01-05t09:30:00z", "2026-12-31T00:00:00-08:00"})
    EXPECT_TRUE(check_rfc3339(ok)) << ok;
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each text breaks at one component, and the reason must name it exactly. For "+2:00" the two
  // characters read as the offset hour are "2:", and for "26-01-05" the four read as the year are
  // "26-0".
  const Case bad[] = {
      {"2023-02-29T00:00:00Z", "the 'day' component is out of range"},
      {"2026-01-05T24:00:00Z", "the 'hour' component is out of range"},
      {"2026-01-05T09:60:00Z", "the 'minute' component is out of range"},
      {"2026-01-05T09:30:00", "the 'offset hour' component could not be parsed"},
      {"2026-01-05T09:30:00+2:00", "the 'offset hour' component could not be parsed"},
      {"2026-01-05 09:30:00Z", "a character literal was not valid"},
      {"26-01-05T09:30:00Z", "the 'year' component could not be parsed"},
      {"2026-01-05T09:30:00Zjunk", "unexpected trailing characters"},
  };
  for (const auto& c : bad) {
    auto r = check_rfc3339(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.reason) << c.text;
  }
}

TEST(Manifest, TargetKeysNameTheMachine) {
  EXPECT_EQ(target_keys("darwin", "aarch64", "app"),
            (std::vector<std::string>{"darwin-aarch64-app", "darwin-aarch64"}));
  EXPECT_EQ(target_keys("linux", "x86_64", "deb"), kLinuxKeys);
  // "AMD64" exercises the lower-casing, "arm64" the exact match ahead of the "arm" prefix, and
  // "riscv64" the pass-through of a name that isn't in the tables.
  const std::pair<const char*, const char*> arches[] = {
      {"x86_64", "x86_64"}, {"AMD64", "x86_64"}, {"aarch64", "aarch64"}, {"arm64", "aarch64"},
      {"i686", "x86"},      {"armv7l", "arm"},   {"riscv64", "riscv64"}};
  for (auto [processor, key] : arches) EXPECT_EQ(arch_key(processor), key) << processor;
}

TEST(Manifest, SelectsTheFirstKeyPresent) {
  // The generic entry comes first in the JSON and also sorts first in the map. Only a lookup that
  // follows the order of the keys picks "deb".
  auto both = parse_manifest(R"({"version": "1.0.0", "platforms": {
      "linux-x86_64": {"url": "generic", "signature": "s1"},
      "linux-x86_64-deb": {"url": "deb", "signature": "s2"},
      "darwin-aarch64-app": {"url": "mac", "signature": "s3"}}})");
  ASSERT_TRUE(both);
  auto chosen = select_package(*both, kLinuxKeys);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url, "deb");
  EXPECT_EQ(chosen->signature, "s2");

  // With no installer-specific entry, the second key is the one that matches.
  auto generic =
      parse_manifest(R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "g", "signature": "s"}}})");
  ASSERT_TRUE(generic);
  EXPECT_EQ(select_package(*generic, kLinuxKeys)->url, "g");

  // "platforms" wins over top-level fields, even when it has no entry for us.
  auto other = parse_manifest(R"({"version": "1.0.0", "url": "top", "signature": "s",
      "platforms": {"darwin-aarch64": {"url": "mac", "signature": "s"}}})");
  ASSERT_TRUE(other);
  auto none = select_package(*other, kLinuxKeys);
  ASSERT_FALSE(none);
  // The full text is compared, so the quoting and the order of the listed keys are fixed as well.
  EXPECT_EQ(none.error().message,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");

  // Without "platforms" the keys play no part, and the top-level package is returned for any
  // machine.
  auto top = parse_manifest(R"({"version": "1.0.0", "url": "top", "signature": "sig"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(select_package(*top, kLinuxKeys)->url, "top");
}

TEST(Manifest, ExpandsEndpointPlaceholders) {
  const EndpointValues values{"0.1.17", "linux", "x86_64", "deb"};
  // Besides both spellings, the rows cover a URL without placeholders, one placeholder used twice,
  // and an unknown name that must stay as written.
  const std::pair<const char*, const char*> cases[] = {
      {"https://app/downloads/latest.json", "https://app/downloads/latest.json"},
      {"https://app/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
       "https://app/linux/x86_64/0.1.17?kind=deb"},
      {"https://app/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D",
       "https://app/linux-x86_64/0.1.17/deb"},
      {"https://app/{{arch}}/{{arch}}", "https://app/x86_64/x86_64"},
      {"https://app/{{unknown}}", "https://app/{{unknown}}"},
  };
  for (auto [endpoint, expanded] : cases) EXPECT_EQ(expand_endpoint(endpoint, values), expanded);
}

}  // namespace
}  // namespace vl

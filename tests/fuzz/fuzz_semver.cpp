// Published versions, as an update manifest carries them. Properties: a
// parsed version formats back to a text that parses to the same version, and
// precedence is a total order (antisymmetric, transitive).
#include "fuzz_support.h"
#include "update/semver.h"

namespace {

bool same(const vl::SemVer& a, const vl::SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<vl::SemVer> versions;
  for (std::string_view line : vl::fuzz::split_parts(vl::fuzz::as_text(data, size), 3)) {
    auto v = vl::parse_release_version(line);
    if (!v) continue;
    auto again = vl::parse_semver(vl::format_version(*v));
    FUZZ_CHECK(again && same(*again, *v));
    FUZZ_CHECK(vl::compare_versions(*v, *v) == 0);
    versions.push_back(*v);
  }
  for (const auto& a : versions)
    for (const auto& b : versions) {
      const int ab = sign(vl::compare_versions(a, b));
      FUZZ_CHECK(ab == -sign(vl::compare_versions(b, a)));
      FUZZ_CHECK((ab == 0) == same(a, b));
      for (const auto& c : versions)
        if (ab <= 0 && vl::compare_versions(b, c) <= 0) FUZZ_CHECK(vl::compare_versions(a, c) <= 0);
    }
  return 0;
}

// Update manifests as the manifest server sends them (before any signature
// is checked), the package choice for this machine, the RFC 3339 check and
// the endpoint placeholders. Property: a manifest that parses names a package
// for this machine or fails the choice with its message.
#include "fuzz_support.h"
#include "update/manifest.h"
#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vl::fuzz::as_text(data, size);
  (void)vl::check_rfc3339(text);
  (void)vl::expand_endpoint(std::string(text), {"0.1.17", "linux", "x86_64", "deb"});

  auto manifest = vl::parse_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(manifest->platforms.has_value() != manifest->package.has_value());
  FUZZ_CHECK(vl::parse_semver(vl::format_version(manifest->version)).ok());
  if (manifest->pub_date) FUZZ_CHECK(vl::check_rfc3339(*manifest->pub_date).ok());
  auto package = vl::select_package(*manifest, vl::target_keys("linux", vl::arch_key("x86_64"), "deb"));
  FUZZ_CHECK(package || package.error().message.starts_with("None of the fallback platforms"));
  return 0;
}

// The update manifest and the choice of package for this machine.
//
//   auto manifest = parse_manifest(body);                  // validates every field
//   auto keys = target_keys("linux", arch_key("x86_64"), "deb");
//   auto package = select_package(*manifest, keys);        // url + signature
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/result.h"

namespace vl {

struct PackageRef {
  std::string url;
  std::string signature;              // Base64 of a minisign signature file
  std::optional<std::uint64_t> size;  // "size": the package's bytes, when the manifest gives them
};

struct Manifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // checked RFC 3339 text
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<PackageRef> package;  // top-level url + signature, when there is no "platforms"
  nlohmann::json raw;                 // the manifest as received
};

// Parses and validates a manifest body. Errors read as the page sees them,
// e.g. "the `url` field was not set on the updater response".
Result<Manifest> parse_manifest(std::string_view body);

// Checks an RFC 3339 date-time ("2024-05-01T10:00:00Z", "...+02:00");
// the error is the reason the text is not one.
Result<void> check_rfc3339(std::string_view text);

// The architecture key for a build processor name: "x86_64", "aarch64", "x86"
// or "arm"; any other name is returned lower-cased.
std::string arch_key(std::string_view processor);

// The keys looked up in "platforms", in order: "<os>-<arch>-<installer>", "<os>-<arch>".
std::vector<std::string> target_keys(std::string_view os, std::string_view arch, std::string_view installer);

// The first platform entry whose key is listed, or the top-level package.
Result<PackageRef> select_package(const Manifest& manifest, const std::vector<std::string>& keys);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}",
// plain or percent-encoded ("%7B%7Barch%7D%7D"), in an endpoint URL.
struct EndpointValues {
  std::string current_version;
  std::string target;
  std::string arch;
  std::string bundle_type;
};
std::string expand_endpoint(std::string endpoint, const EndpointValues& values);

}  // namespace vl

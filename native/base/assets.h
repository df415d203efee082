// The page's files, embedded Brotli-compressed, and the lookup behind the
// application's URI scheme.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vl {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;          // compressed size
  std::size_t original_size;  // size after decompression
};

struct AssetResponse {
  std::string path;  // the asset that was chosen
  std::string mime_type;
  std::string body;  // decompressed
};

// Percent-decodes; returns nothing for malformed escapes.
std::optional<std::string> percent_decode(std::string_view text);

// Serving rule: drop one trailing "/", percent-decode, drop a leading "/" (empty -> "index.html"),
// then try the path, path + ".html", path + "/index.html", and finally "index.html".
// Fails with a not-found error only when even "index.html" is missing.
Result<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

std::string mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size);

// The assets compiled into this binary (the Vite build of ui/).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace vl

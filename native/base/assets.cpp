/*
 * Finds the embedded file for a request path and returns it decompressed with its MIME type. The
 * lookup normalises the path, tries several keys against the asset table, and unpacks the first
 * hit. Nothing is cached, so each request decompresses its asset again.
 */
#include "base/assets.h"

#include <brotli/decode.h>

#include <array>

namespace vl {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys come without the leading slash that table paths carry. Comparing lengths first also
// guarantees that path[0] exists.
const EmbeddedAsset* find(std::span<const EmbeddedAsset> assets, std::string_view key) {
  for (const auto& a : assets)
    if (a.path.size() == key.size() + 1 && a.path[0] == '/' && a.path.substr(1) == key) return &a;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape cut off by the end of the text gives -1 here and fails like a wrong digit. For %2F
    // the digits are 2 and 15, giving 47, a slash.
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string mime_type_for(std::string_view path) {
  // The dot is part of each suffix, so .mjs does not match .js and the order of entries does not
  // matter. Matching is case-sensitive.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
  }};
  for (const auto& [ext, type] : kTypes)
    if (ends_with(path, ext)) return std::string(type);
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  // Goes in as the room available and comes back as the bytes written. Output that is too long
  // fails in the decoder, output that is too short fails the comparison below.
  size_t decoded = expected_size;
  auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected_size) return fail("embedded asset is damaged");
  return out;
}

// For /settings/ the keys tried are settings, settings.html, settings/index.html and index.html.
Result<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  auto decoded = percent_decode(p);
  // A malformed escape is no error: the undecoded text is looked up instead.
  std::string path = decoded ? *decoded : std::string(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const EmbeddedAsset* hit = find(assets, path);
  if (!hit) hit = find(assets, path + ".html");
  if (!hit) hit = find(assets, path + "/index.html");
  if (!hit) hit = find(assets, "index.html");
  if (!hit) return fail("asset not found: " + std::string(request_path));

  auto body = brotli_decompress(hit->data, hit->size, hit->original_size);
  if (!body) return body.error();
  // Path and type come from the asset found, not the request: a missing /x.png answered by
  // index.html is served as text/html.
  return AssetResponse{std::string(hit->path), mime_type_for(hit->path), std::move(*body)};
}

}  // namespace vl

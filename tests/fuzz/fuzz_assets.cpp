// Paths that a page asks of the application's URI scheme. Properties: every
// request is answered with one of the embedded files (the page shell for
// anything unknown), and percent-encoding any text decodes back to it.
#include <brotli/encode.h>

#include <array>
#include <string>
#include <vector>

#include "base/assets.h"
#include "fuzz_support.h"

namespace {

// One embedded file in both forms: `content` is the plain text to compare answers with,
// `compressed` the Brotli bytes given to the lookup.
struct Stored {
  std::string path;
  std::string content;
  std::vector<unsigned char> compressed;
};

std::vector<Stored> make_stored() {
  std::vector<Stored> out = {{"/index.html", "<!doctype html><div id=root></div>", {}},
                             {"/assets/index-abc.js", "console.log(1)", {}},
                             {"/docs/index.html", "docs", {}},
                             {"/about.html", "about", {}}};
  for (auto& s : out) {
    // `size` goes into the encoder as the buffer's capacity and comes out as the length written,
    // so the second resize cuts off the unused tail.
    std::size_t size = BrotliEncoderMaxCompressedSize(s.content.size());
    s.compressed.resize(size);
    FUZZ_CHECK(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                     s.content.size(), reinterpret_cast<const std::uint8_t*>(s.content.data()), &size,
                                     s.compressed.data()));
    s.compressed.resize(size);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes into kHex; 0xC3
  // gives "%C3".
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and kept for all inputs, because the asset entries are made from pointers into
  // these buffers; it must be initialised before `assets` and stay unmodified.
  static const std::vector<Stored> stored = make_stored();
  static const std::vector<vl::EmbeddedAsset> assets = [] {
    std::vector<vl::EmbeddedAsset> a;
    for (const auto& s : stored) a.push_back({s.path, s.compressed.data(), s.compressed.size(), s.content.size()});
    return a;
  }();
  const std::string_view path = vl::fuzz::as_text(data, size);

  auto response = vl::lookup_asset(assets, path);
  FUZZ_CHECK(response.ok());
  bool known = false;
  // The paths are distinct, so at most one entry matches, and its body must equal the uncompressed
  // content.
  for (const auto& s : stored)
    if (s.path == response->path) known = s.content == response->body;
  FUZZ_CHECK(known);
  FUZZ_CHECK(!response->mime_type.empty());

  // Even letters and '%' are escaped, so this exercises only the decoder's escape handling.
  auto decoded = vl::percent_decode(percent_encode(path));
  FUZZ_CHECK(decoded && *decoded == path);
  return 0;
}

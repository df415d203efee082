// minisign public keys and signatures, verified over some data. The input is
// a flag character, the public key file, the signature file and the data,
// separated by "\n%%\n". Flag '0' hands both files over Base64-encoded, as the
// configuration and the manifest carry them, so the fuzzer works on the
// files' own lines; any other flag passes the texts as they are, to reach
// the outer Base64 decoding.
#include <vector>

#include "base/encoding.h"
#include "fuzz_support.h"
#include "update/minisign.h"

namespace {

std::string encode(std::string_view text) {
  return vl::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool encoded = data[0] == '0';
  auto parts = vl::fuzz::split_parts(vl::fuzz::as_text(data + 1, size - 1), 3);
  const std::string key = encoded ? encode(parts[0]) : std::string(parts[0]);
  const std::string signature = encoded ? encode(parts[1]) : std::string(parts[1]);
  const std::vector<std::uint8_t> signed_data(parts[2].begin(), parts[2].end());

  auto verified = vl::verify_minisign(key, signature, signed_data);
  if (!verified) FUZZ_CHECK(!verified.error().message.empty());
  return 0;
}

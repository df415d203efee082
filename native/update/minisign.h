// Verification of minisign signatures (libsodium).
//
//   auto ok = verify_minisign(config.updater.pubkey, manifest_signature, package_bytes);
//
// `public_key_b64` is the Base64 text of a minisign public key file (comment
// line, then the key line); `signature_b64` is the Base64 text of a .minisig
// file. Both signature kinds are accepted: "ED" (over the BLAKE2b-512 digest
// of the data) and the legacy "Ed" (over the data itself). The trusted comment
// is verified too.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace vl {

// Errors: "Invalid encoding in minisign data", "Unexpected signature algorithm",
// "The signature was created with a different key than the one provided",
// "The signature verification failed".
Result<void> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                             std::span<const std::uint8_t> data);

}  // namespace vl

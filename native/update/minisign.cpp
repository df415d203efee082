/*
 * Verifies a minisign signature over a block of bytes with libsodium. The key and the signature
 * each arrive as Base64 of a whole minisign text, whose lines hold Base64 again, so both decoders
 * unwrap two layers. verify_minisign then compares key ids, checks the signature over the data,
 * and last the global signature over the trusted comment. The first failure ends the check with an
 * error; an empty Result means that every step passed.
 */
#include "update/minisign.h"

#include "base/encoding.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vl {
namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// Includes the space after the colon, because decode_signature cuts this many characters off to
// get the comment text.
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) { return base64_decode(trim(text)); }

// The rows are views into the given text, so its buffer must outlive them; in the decoders that is
// the local file vector. Blank lines at the end are dropped, so "a\nb\n\n" gives two rows, but a
// blank line in between still counts.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

Result<PublicKey> decode_public_key(std::string_view b64) {
  auto file = base64(b64);
  if (!file) return fail(std::string(kInvalidEncoding));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto rows = lines(text);
  // The key line follows the untrusted comment; a bare key line is accepted too.
  std::string_view key_line;
  if (rows.size() == 2 && rows[0].starts_with(kUntrustedPrefix))
    key_line = rows[1];
  else if (rows.size() == 1)
    key_line = rows[0];
  else
    return fail(std::string(kInvalidEncoding));
  auto raw = base64(key_line);
  // The expected layout is 2 algorithm bytes, 8 key id bytes and a 32-byte key, 42 in all. The
  // copies below use fixed offsets and depend on this exact size.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return fail(std::string(kInvalidEncoding));
  // A key is marked "Ed" for both signature kinds; "ED" occurs only in signatures.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("Unexpected signature algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

Result<Signature> decode_signature(std::string_view b64) {
  auto file = base64(b64);
  if (!file) return fail(std::string(kInvalidEncoding));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto rows = lines(text);
  // The four rows are untrusted comment, signature, trusted comment and global signature. The
  // count is tested first, as the other conditions index into the rows.
  if (rows.size() != 4 || !rows[0].starts_with(kUntrustedPrefix) || !rows[2].starts_with(kTrustedPrefix))
    return fail(std::string(kInvalidEncoding));
  auto sig = base64(rows[1]);
  auto global = base64(rows[3]);
  // The signature row must hold 2 + 8 + 64 = 74 bytes and the global row 64, which the copies
  // below rely on.
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail(std::string(kInvalidEncoding));
  Signature s;
  std::memcpy(s.algorithm.data(), sig->data(), 2);
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, s.signature.size());
  // Copied into a string because the row points into file, which ends with this function. The text
  // isn't trimmed, since its exact bytes are covered by the global signature.
  s.trusted_comment = std::string(rows[2].substr(kTrustedPrefix.size()));
  std::memcpy(s.global_signature.data(), global->data(), s.global_signature.size());
  return s;
}

}  // namespace

Result<void> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64,
                             std::span<const std::uint8_t> data) {
  // A repeated sodium_init returns 1, so only a negative result is a failure and each call may
  // start with it.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  auto key = decode_public_key(public_key_b64);
  if (!key) return key.error();
  auto sig = decode_signature(signature_b64);
  if (!sig) return sig.error();

  // "ED" means that the signature covers a 64-byte BLAKE2b hash of the data, "Ed" that it covers
  // the data itself. Mixing up the two makes a good signature fail.
  bool prehashed = sig->algorithm[0] == 'E' && sig->algorithm[1] == 'D';
  bool legacy = sig->algorithm[0] == 'E' && sig->algorithm[1] == 'd';
  if (!prehashed && !legacy) return fail("Unexpected signature algorithm");
  // Comparing ids first gives a wrong key its own message instead of a general verification
  // failure.
  if (sig->key_id != key->key_id) return fail("The signature was created with a different key than the one provided");

  int bad;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    bad = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data());
  }
  if (bad) return fail("The signature verification failed");

  // The global signature binds the trusted comment to this signature.
  std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
  // The signed message is the 64 signature bytes followed directly by the comment, so a
  // 20-character comment makes 84 bytes. The order must stay as it is for the check to succeed.
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()))
    return fail("The signature verification failed");
  return {};
}

}  // namespace vl

/*
 * Checks verify_minisign against signatures made by the minisign program itself, so that both are
 * held to the same format. The helpers unpack a .minisig text, swap a line or a byte and pack it
 * again, which gives input that differs from a good signature in one known place. One test accepts
 * both signature kinds; the other runs a table of spoiled inputs and compares the error text
 * exactly, so rewording a message in the verifier breaks it.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "facilities/test_https_server.h"
#include "update/package_test_support.h"

namespace vl {
namespace {

using namespace vl::testing;

// The span borrows the string's memory, so the string must outlive the call that reads it.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The .minisig text with one of its four lines replaced.
std::string with_line(const std::string& signature_b64, size_t index, const std::string& line) {
  std::string text = from_base64(signature_b64);
  std::vector<std::string> lines;
  // A final newline adds no empty line: "a\nb\n" gives "a" and "b". Without one, the count `nl -
  // start` is huge and substr stops at the end of the text.
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  // Counted from 0, so 1 is the signature line and 2 the trusted comment; at() throws when the
  // line does not exist.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return to_base64(out);
}

// The decoded second line of a .minisig: algorithm, key id, signature.
std::string signature_bytes(const std::string& signature_b64) {
  std::string text = from_base64(signature_b64);
  size_t start = text.find('\n') + 1;
  return from_base64(text.substr(start, text.find('\n', start) - start));
}

const std::string kData = "package bytes \x01\x02\x00 and more";

TEST(Minisign, AcceptsBothSignatureKinds) {
  for (auto mode : {SignMode::Prehashed, SignMode::Legacy}) {
    std::string sig = minisign_sign(kData, mode);
    EXPECT_EQ(signature_bytes(sig).substr(0, 2), mode == SignMode::Prehashed ? "ED" : "Ed");
    auto ok = verify_minisign(test_public_key_b64(), sig, bytes(kData));
    EXPECT_TRUE(ok) << ok.error().message;
  }
}

TEST(Minisign, RefusesEveryTamperingWithItsMessage) {
  TempDir dir;
  // The secret key is returned as a path inside `dir`, so the folder must still be there when the
  // table below signs with it.
  const KeyPair other = generate_key_pair(dir.path());
  const std::string pub = test_public_key_b64();
  const std::string good = minisign_sign(kData);
  const std::string legacy = minisign_sign(kData, SignMode::Legacy);
  std::string flipped = kData;
  flipped[3] ^= 0x01;
  std::string raw_sig = signature_bytes(good);
  // Turns the algorithm "ED" into "EX" and leaves key id and signature as they were.
  raw_sig[1] = 'X';

  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string data;
    const char* error;
  };
  const Case cases[] = {
      {"another key", pub, minisign_sign(kData, SignMode::Prehashed, other.secret_key), kData,
       "The signature was created with a different key than the one provided"},
      {"key given as another", other.public_key_b64, good, kData,
       "The signature was created with a different key than the one provided"},
      {"flipped byte", pub, good, flipped, "The signature verification failed"},
      {"flipped byte, legacy", pub, legacy, flipped, "The signature verification failed"},
      {"edited trusted comment", pub, with_line(good, 2, "trusted comment: timestamp:0\tfile:evil.tar.gz"), kData,
       "The signature verification failed"},
      {"unknown algorithm", pub, with_line(good, 1, to_base64(raw_sig)), kData, "Unexpected signature algorithm"},
      {"broken signature Base64", pub, good.substr(0, good.size() - 3) + "*==", kData,
       "Invalid encoding in minisign data"},
      {"broken signature line", pub, with_line(good, 1, "not base64!"), kData, "Invalid encoding in minisign data"},
      {"missing trusted comment", pub, with_line(good, 2, "comment: x"), kData, "Invalid encoding in minisign data"},
      {"broken key Base64", "%%%", good, kData, "Invalid encoding in minisign data"},
      {"empty signature", pub, "", kData, "Invalid encoding in minisign data"},
  };
  // The name in the message tells which row failed. ASSERT_FALSE ends the test at a wrongly
  // accepted row, because error() is read next.
  for (const auto& c : cases) {
    auto r = verify_minisign(c.key, c.signature, bytes(c.data));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace vl

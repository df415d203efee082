// Time to verify and unpack an update package of about 5 MB (median of N runs).
//   g++ -std=c++20 -O2 -Inative bench/update_package.cpp native/update/minisign.cpp \
//       native/update/unpack.cpp native/base/encoding.cpp -lsodium -larchive -o /tmp/update_package
//   /tmp/update_package [runs]        (needs `minisign`; signs with the test key)
// The package holds 40 files of incompressible bytes, so it is ~5 MB compressed.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/minisign.h"
#include "update/unpack.h"

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error.
static std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Encodes with the standard alphabet and padding. The length macro counts the terminating NUL: 5
// bytes need 8 characters, so the buffer gets 9.
static std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops the NUL that sodium wrote inside the string, which would otherwise count as part of the
  // signature text.
  out.pop_back();
  return out;
}

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  // A repeated initialisation returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return 1;
  fs::path dir = fs::temp_directory_path() / "vl-bench-update";
  // The early returns below leave this directory behind, so each start clears it first.
  fs::remove_all(dir);
  fs::create_directories(dir);

  // 40 files of 131072 bytes make 5242880 bytes that gzip cannot shrink. The 16 MiB buffer holds
  // them with the tar headers and padding, and it is cut to the written size afterwards.
  std::vector<unsigned char> package(16 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, package.data(), package.size(), &used);
  std::vector<unsigned char> data(128 * 1024);
  for (int i = 0; i < 40; ++i) {
    randombytes_buf(data.data(), data.size());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("Velbrook/lib/part" + std::to_string(i)).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The tar header precedes the data and records its length, so the size must be set before the
    // header is written.
    archive_entry_set_size(e, data.size());
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing flushes the gzip stream and the end of the archive into the buffer. Only then does the
  // used count cover the whole package.
  archive_write_close(a);
  archive_write_free(a);
  package.resize(used);

  fs::path file = dir / "pkg.tar.gz";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(package.data()), package.size());
  // The key is found relative to the path given to the compiler. Built as
  // bench/update_package.cpp, it becomes tests/fixtures/updater/test.key, which resolves only from
  // the directory of the build command.
  std::string key = (fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/updater/test.key").string();
  // With /dev/null as input, a prompt meets end of file instead of holding up the benchmark.
  if (std::system(("minisign -S -s " + key + " -m " + file.string() + " >/dev/null </dev/null").c_str()) != 0) return 1;
  std::string signature = b64(slurp(file.string() + ".minisig"));
  std::string pubkey = slurp(fs::path(key).parent_path() / "test.pub.b64");
  while (!pubkey.empty() && pubkey.back() == '\n') pubkey.pop_back();

  std::vector<double> verify_ms, unpack_ms;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto ok = vl::verify_minisign(pubkey, signature, package);
    auto t1 = std::chrono::steady_clock::now();
    // Each run unpacks into its own directory, so none meets the files of an earlier one. Creating
    // it falls after t1 and counts towards unpacking.
    fs::path dest = dir / ("run" + std::to_string(r));
    fs::create_directories(dest);
    auto unpacked = vl::unpack_package(package, dest);
    auto t2 = std::chrono::steady_clock::now();
    if (!ok || !unpacked) {
      std::fprintf(stderr, "failed: %s\n", !ok ? ok.error().message.c_str() : unpacked.error().message.c_str());
      return 1;
    }
    verify_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    unpack_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Takes its argument by value, so sorting leaves the caller's samples in order. Seven runs give
  // index 3, the middle one; eight give index 4, the upper of the two middle values.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("package %.2f MB, %d runs: verify %.1f ms, unpack %.1f ms (medians)\n", package.size() / 1e6, runs,
              median(verify_ms), median(unpack_ms));
  fs::remove_all(dir);
  return 0;
}

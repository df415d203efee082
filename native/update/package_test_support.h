// Test support (vl_tests only) for update packages: signing with Debian's
// minisign, building gzip tar archives with libarchive, snapshots of folder
// trees to show that a failed install changed nothing, and work done in a
// child process (as another user, or under a file-size limit).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::testing {

namespace fs = std::filesystem;

fs::path updater_fixture(std::string_view name);  // tests/fixtures/updater/NAME
std::string test_public_key_b64();                // the configured test key

enum class SignMode { Prehashed, Legacy };  // minisign's "ED" and "-l" ("Ed")

// Signs `data` with `minisign -S`; returns the Base64 text of the .minisig file.
std::string minisign_sign(std::string_view data, SignMode mode = SignMode::Prehashed,
                          const fs::path& secret_key = updater_fixture("test.key"));

struct KeyPair {
  fs::path secret_key;
  std::string public_key_b64;
};
// A fresh unencrypted key pair in `dir` (minisign -G -W).
KeyPair generate_key_pair(const fs::path& dir);

std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

struct Entry {
  enum Type { File, Dir, Symlink, Hardlink, Fifo } type = File;
  std::string path;
  std::string data;  // file content, or the link target
  int mode = 0644;
};
std::vector<std::uint8_t> make_package(const std::vector<Entry>& entries);

// "path dir", "path file:CONTENT", "path link:TARGET" lines for everything under `dir`, by path.
std::string snapshot(const fs::path& dir);

// An installed program folder `parent`/velbrook: the program "app" (prints
// "v1 ARGS" to $MARKER), lib/only-in-v1 and the install marker `marker_text`.
fs::path install_v1(const fs::path& parent, std::string_view marker_text = "updates=self\n");
// A package of version 2: Velbrook/app (prints "v2 ARG|..." to $MARKER) and lib/only-in-v2.
std::vector<std::uint8_t> package_v2();

// Runs `work` in a forked child and returns the text it returned ("child
// ended abnormally" if it did not return). Unprivileged: as the user "nobody"
// when this process is root, since root passes every permission check.
enum class RunAs { ThisUser, Unprivileged };
// A small disk for the child: a tmpfs of `bytes` mounted over the folder
// `at` in a mount namespace of its own, so that writes past it fail as on a
// full disk (ENOSPC). Needs root, or unprivileged user namespaces.
struct SmallDisk {
  fs::path at;
  std::size_t bytes = 0;
};
std::string in_child(const std::function<std::string()>& work, RunAs who = RunAs::ThisUser,
                     const std::optional<SmallDisk>& disk = std::nullopt);
// Makes `path` and everything under it the unprivileged user's, and lets
// that user pass through `path`'s parents.
void give_to_unprivileged(const fs::path& path);

}  // namespace vl::testing

/*
 * Builds the inputs of update tests and the surroundings they run in. Signatures come from the
 * minisign program run on temporary files, packages from libarchive writing into memory, and an
 * installed version 1 from plain file writes. in_child forks, can mount a small tmpfs and drop
 * root, runs the given work and sends its text back through a pipe. give_to_unprivileged hands a
 * tree to the same user that in_child switches to, since both ask unprivileged(). A failed set-up
 * step in the child comes back as text, not as an exception.
 */
#include "update/package_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "facilities/http.h"
#include "facilities/test_https_server.h"
#include "update/updater.h"

namespace vl::testing {

fs::path updater_fixture(std::string_view name) {
  return fs::path(VL_SOURCE_DIR) / "tests" / "fixtures" / "updater" / std::string(name);
}

std::string test_public_key_b64() {
  // Line ends are stripped so that the result is the bare Base64 text: "abc\r\n" becomes "abc".
  std::string text = read_file(updater_fixture("test.pub.b64"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string minisign_sign(std::string_view data, SignMode mode, const fs::path& secret_key) {
  TempDir dir;
  fs::path file = dir.path() / "package.tar.gz";
  // minisign signs files, not streams, so the data goes through a temporary one; the signature
  // appears beside it with ".minisig" appended.
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S", "-s", secret_key.string(), "-m", file.string()};
  // Without -l the prehashed kind rests on minisign's own default.
  if (mode == SignMode::Legacy) argv.push_back("-l");
  std::string output;
  if (run_command(argv, &output) != 0) throw std::runtime_error("minisign -S failed: " + output);
  return to_base64(read_file(file.string() + ".minisig"));
}

KeyPair generate_key_pair(const fs::path& dir) {
  // The names are fixed and -f overwrites, so a second pair needs a folder of its own.
  fs::path pub = dir / "other.pub", key = dir / "other.key";
  std::string output;
  if (run_command({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", key.string()}, &output) != 0)
    throw std::runtime_error("minisign -G failed: " + output);
  return {key, to_base64(read_file(pub))};
}

std::string to_base64(std::string_view bytes) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string from_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) throw std::runtime_error("bad Base64 in a test");
  return std::string(bytes->begin(), bytes->end());
}

// Writes the entries in the given order and checks neither paths nor link targets, so a test can
// also build archives that an installer has to refuse.
std::vector<std::uint8_t> make_package(const std::vector<Entry>& entries) {
  std::unique_ptr<archive, int (*)(archive*)> out(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(out.get());
  archive_write_set_format_pax_restricted(out.get());
  // The finished archive must fit in these 16 MiB (16777216 bytes); `used` receives the number of
  // bytes written.
  std::vector<std::uint8_t> bytes(16 << 20);
  size_t used = 0;
  if (archive_write_open_memory(out.get(), bytes.data(), bytes.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(out.get()));
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.type) {
      case Entry::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The tar header carries the size, so it has to be set before the header is written.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.data.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is a regular entry that names its target and has no content of its own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.data.c_str());
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(out.get()));
    if (e.type == Entry::File && !e.data.empty()) archive_write_data(out.get(), e.data.data(), e.data.size());
  }
  // Closing flushes the compressor and the end of the archive, so `used` is final only after it.
  archive_write_close(out.get());
  bytes.resize(used);
  return bytes;
}

std::string snapshot(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> entries;  // path, description
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    // symlink_status looks at the link itself, so a link to a folder is recorded as a link and a
    // dangling one does not fail.
    auto status = fs::symlink_status(p);
    std::string what = fs::is_symlink(status)     ? "link:" + fs::read_symlink(p).string()
                       : fs::is_directory(status) ? "dir"
                                                  : "file:" + read_file(p);
    entries.emplace_back(p.lexically_relative(dir).string(), what);
  }
  // Directory iteration has no fixed order; sorting makes two snapshots comparable as strings.
  // Modes, owners and times are not part of them.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& [path, what] : entries) out += path + " " + what + "\n";
  return out;
}

fs::path install_v1(const fs::path& parent, std::string_view marker_text) {
  fs::path folder = parent / "velbrook";
  fs::create_directories(folder / "lib");
  write_file(folder / "app", "#!/bin/sh\necho \"v1 $*\" > \"$MARKER\"\n");
  fs::permissions(folder / "app", fs::perms::owner_all);
  write_file(folder / "lib" / "only-in-v1", "old");
  write_file(folder / std::string(kInstallMarker), marker_text);
  // Mode 0750, which shuts out other users.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return folder;
}

// Leaves out lib/only-in-v1, so that file is still present after an update if the folders were
// merged instead of replaced. The shell's printf repeats its format for further arguments: "a" and
// "b" give "v2 a|v2 b|". There is no entry for Velbrook/lib, so the installer has to create that
// parent itself.
std::vector<std::uint8_t> package_v2() {
  return make_package({{Entry::Dir, "Velbrook/", "", 0755},
                       {Entry::File, "Velbrook/app", "#!/bin/sh\nprintf 'v2 %s|' \"$@\" > \"$MARKER\"\n", 0755},
                       {Entry::File, "Velbrook/lib/only-in-v2", "new"}});
}

namespace {

struct Unprivileged {
  uid_t uid;
  gid_t gid;
};

Unprivileged unprivileged() {
  const passwd* nobody = getpwnam("nobody");
  return nobody ? Unprivileged{nobody->pw_uid, nobody->pw_gid} : Unprivileged{65534, 65534};
}

// In the child: a private mount namespace with a tmpfs over `disk.at`.
bool mount_small_disk(const SmallDisk& disk) {
  // Read before unshare: in a new user namespace without a mapping, these calls return the
  // overflow id instead.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    // Unprivileged: a user namespace in which this user is root.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      int fd = open(file, O_WRONLY);
      bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    // The kernel refuses an unprivileged gid_map until setgroups is denied, hence the order. With
    // uid 1000 the map reads "0 1000 1": one id, 0 inside and 1000 outside.
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  // Makes the mounts private first, since on a shared root the tmpfs would spread to the parent
  // namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Mode 0777 lets the child write there after it has given up root.
  const std::string options = "size=" + std::to_string(disk.bytes) + ",mode=0777";
  return mount("tmpfs", disk.at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace

std::string in_child(const std::function<std::string()>& work, RunAs who, const std::optional<SmallDisk>& disk) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipefd[0]);
    // Mounting needs the privileges that the next step drops, so it comes first.
    bool ready = !disk || mount_small_disk(*disk);
    if (ready && who == RunAs::Unprivileged && geteuid() == 0) {
      Unprivileged u = unprivileged();
      // Groups go before the user: after setuid the process may no longer change them.
      ready = setgroups(0, nullptr) == 0 && setgid(u.gid) == 0 && setuid(u.uid) == 0;
    }
    std::string text = ready ? work() : "could not prepare the child";
    // A pipe can take less than asked for, so the rest is sent in further rounds.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(pipefd[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Skips the exit handlers and stdio buffers copied from the test program, which belong to the
    // parent.
    _exit(0);
  }
  // While the parent holds this end open, its read loop would not reach end-of-file.
  close(pipefd[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  // Reaped after the pipe is drained; waiting first would hang on a text larger than the pipe's
  // buffer, with the child stuck in write.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
  return text;
}

void give_to_unprivileged(const fs::path& path) {
  if (geteuid() != 0) return;  // already unprivileged
  Unprivileged u = unprivileged();
  // lchown changes a link itself, so files outside the tree that links point to keep their owner.
  if (lchown(path.c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed: " + path.string());
  if (fs::is_directory(fs::symlink_status(path)))
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
      if (lchown(it->path().c_str(), u.uid, u.gid) != 0) throw std::runtime_error("chown failed");
  // Adds just the search bit to the parents: the user can pass through them but gains no right to
  // list them.
  for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  }
}

}  // namespace vl::testing

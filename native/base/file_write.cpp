/*
 * Replaces a file by writing a temporary beside it and renaming that over the target. The order in
 * replace_file matters: write, flush, close, rename, then flush the folder, with the temporary
 * unlinked if a step up to the rename fails. remove_stale_temporaries reads the process id back
 * out of the names temporary_for builds, so the two must agree on the format.
 */
#include "base/file_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace vl {
namespace {

namespace fs = std::filesystem;

std::string describe(int err) { return std::error_code(err, std::generic_category()).message(); }

// ".settings.json.<pid>-<n>.tmp": unique among the writers of this process and
// of every other process, and recognisable by remove_stale_temporaries.
fs::path temporary_for(const fs::path& path) {
  // Atomic, so threads writing the same path at once get different names.
  static std::atomic<unsigned long> counter{0};
  return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)) + ".tmp");
}

// Owns one descriptor and closes it once; a negative value means there is none. Copying is
// disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may take only part of the text, so the loop goes on with the rest and retries after a
// signal. On false, errno still holds the cause.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_folder(const fs::path& dir) {
  // A bare file name has an empty parent path, which means the current folder.
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // durability of the rename; nothing to report if it fails
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view text) {
  const fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create the folder " + dir.string() + ": " + ec.message());
  }

  struct stat old {};
  const bool keep_mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  const fs::path tmp = temporary_for(path);
  // O_NOFOLLOW makes the open fail if a symbolic link already has this name, instead of writing
  // through it.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    int err = errno;
    return fail("cannot create " + tmp.string() + ": " + describe(err));
  }
  // errno is saved before the message is built: building it may allocate.
  auto abandon = [&tmp](int err, const std::string& what) {
    ::unlink(tmp.c_str());
    return fail(what + ": " + describe(err));
  };
  // The mode given to open is cut by the umask: an old 0666 file under umask 022 would come back
  // as 0644 without this.
  if (keep_mode) ::fchmod(fd.get(), old.st_mode & 07777);
  if (!write_all(fd.get(), text)) {
    int err = errno;
    return abandon(err, "cannot write " + tmp.string());
  }
  // Without this flush, a crash after the rename could leave the new name on a file whose data
  // never reached the disk.
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    return abandon(err, "cannot flush " + tmp.string());
  }
  // Some file systems report a failed write only at close. release comes first so that the
  // destructor does not close the number again.
  if (::close(fd.release()) != 0) {
    int err = errno;
    return abandon(err, "cannot write " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return abandon(err, "cannot replace " + path.string());
  }
  sync_folder(dir);
  return {};
}

void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  const std::string suffix = ".tmp";
  std::error_code ec;
  fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // The strict size test leaves at least one character between prefix and suffix.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // For ".settings.json.412-7.tmp" this is "412-7", from which from_chars reads 412 and stops at
    // the "-".
    std::string_view middle(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    auto [end, err] = std::from_chars(middle.data(), middle.data() + middle.size(), pid);
    if (err != std::errc() || end == middle.data() || end == middle.data() + middle.size() || *end != '-') continue;
    // This process may be writing its own temporaries right now, and kill treats 0 and negative
    // ids as process groups.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 only tests whether the process exists. EPERM means it does, under another user, so
    // only ESRCH lets the file go.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still be at work
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) ::unlink(it->path().c_str());
  }
}

}  // namespace vl

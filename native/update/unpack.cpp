#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vl {
namespace {

namespace fs = std::filesystem;

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// libarchive's message for the last failure; it sets none for some damaged
// headers.
std::string error_text(archive* a) {
  const char* message = archive_error_string(a);
  return message ? message : "damaged archive";
}

Error refused(std::string_view path, std::string_view why) {
  return fail("Refused package entry `" + std::string(path) + "`: " + std::string(why));
}

std::string writer_error(archive* out) {
  std::string text = archive_error_string(out) ? archive_error_string(out) : "unknown error";
  if (int err = archive_errno(out); err > 0) {
    std::string reason = std::strerror(err);
    if (text.find(reason) == std::string::npos) text += ": " + reason;
  }
  return text;
}

// Every file has the size the archive gives it, and all of it is on the
// disk: a file system that reports a full disk only when the data is flushed
// (network and copy-on-write file systems do) shows it here, before the
// swap, and a power cut after the swap cannot leave an empty program. One
// flush of the whole file system costs a fraction of one per file.
Result<void> check_complete(const fs::path& root, const std::map<std::string, la_int64_t>& sizes) {
  for (const auto& [path, size] : sizes) {
    struct stat st {};
    if (::lstat((root / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail("The unpacked update is incomplete: `" + path + "` is missing");
    if (st.st_size != size)
      return fail("The unpacked update is incomplete: `" + path + "` holds " + std::to_string(st.st_size) + " of " +
                  std::to_string(size) + " bytes");
  }
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("failed to open " + root.string() + ": " + std::strerror(errno));
  int synced = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) return fail("failed to write the update to disk: " + std::string(std::strerror(err)));
  return {};
}

}  // namespace

Result<std::string> package_entry_path(std::string_view archive_path) {
  if (archive_path.empty()) return refused(archive_path, "empty path");
  if (archive_path.front() == '/') return refused(archive_path, "absolute path");
  auto parts = split(archive_path);
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return refused(archive_path, "path leaves the application folder");
    if (i == 0) continue;  // the application's own folder name
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

bool link_target_inside(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  size_t depth = split(entry_path).size();
  if (depth == 0) return false;
  --depth;  // the folder holding the link
  // ".." only before any other component: once the target has gone down into
  // a folder, that folder may itself be a link, and ".." would then climb out
  // of wherever it leads rather than back to where it was read.
  bool descended = false;
  for (auto part : split(target)) {
    if (part != "..") {
      descended = true;
    } else {
      if (descended || depth == 0) return false;
      --depth;
    }
  }
  return true;
}

Result<void> unpack_package(std::span<const std::uint8_t> bytes, const fs::path& dest) {
  // The writer refuses paths through symbolic links, the folder's own
  // ancestors included: work on the resolved path.
  std::error_code root_ec;
  const fs::path root = fs::canonical(dest, root_ec);
  if (root_ec) return fail("failed to open " + dest.string() + ": " + root_ec.message());

  std::unique_ptr<archive, ReadCloser> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("failed to read the update package: ") + error_text(in.get()));

  // Besides the checks below, the writer refuses ".." and writing through a
  // symbolic link that an earlier entry created.
  std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // The writer reports a failed write as a mere warning (and then pads the
  // file to its size): anything short of ARCHIVE_OK fails the unpack.
  auto write_failed = [&](const std::string& name) {
    return fail("failed to unpack `" + name + "`: " + writer_error(out.get()));
  };

  std::optional<std::string> top;                // the application's folder name
  std::map<std::string, la_int64_t> file_sizes;  // regular files as the archive gives them
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(std::string("failed to read the update package: ") + error_text(in.get()));

    const char* raw_path = archive_entry_pathname(entry);
    std::string name = raw_path ? raw_path : "";
    auto inner = package_entry_path(name);
    if (!inner) return inner.error();
    mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    // One top-level folder and nothing beside it.
    auto parts = split(name);
    if (parts.empty()) continue;  // "./": the archive's own root
    if (parts.size() == 1 && (type != AE_IFDIR || hardlink))
      return refused(name, "a file beside the application's folder");
    if (!top) top = std::string(parts[0]);
    if (parts[0] != *top) return refused(name, "a second top-level folder beside `" + *top + "`");
    if (inner->empty()) continue;  // the application folder itself

    if (hardlink) {
      auto target = package_entry_path(hardlink);
      // Only to a regular file already unpacked: a hard link to a symbolic
      // link would move that link into another folder, where its relative
      // target means something else.
      std::error_code ec;
      if (!target || target->empty() || !fs::is_regular_file(fs::symlink_status(root / *target, ec)))
        return refused(name, "hard link points outside the application folder");
      archive_entry_set_hardlink(entry, (root / *target).c_str());
      file_sizes[*inner] = file_sizes.count(*target) ? file_sizes[*target] : 0;
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_target_inside(*inner, target))
        return refused(name, "symbolic link points outside the application folder");
      file_sizes.erase(*inner);
    } else if (type == AE_IFREG) {
      file_sizes[*inner] = archive_entry_size(entry);
    } else if (type == AE_IFDIR) {
      file_sizes.erase(*inner);
    } else {
      return refused(name, "device files, FIFOs and sockets are not allowed");
    }

    fs::path target = root / *inner;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);  // 0777, less the umask
    if (ec) return fail("failed to create " + target.parent_path().string() + ": " + ec.message());
    archive_entry_set_pathname(entry, target.c_str());
    archive_entry_set_uid(entry, getuid());
    archive_entry_set_gid(entry, getgid());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 07777 & ~(S_ISUID | S_ISGID));

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return write_failed(name);
    if (archive_entry_size(entry) > 0 && !hardlink) {
      const void* block;
      size_t size;
      la_int64_t offset;
      while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) return write_failed(name);
      }
      if (rc != ARCHIVE_EOF) return fail("failed to unpack `" + name + "`: " + error_text(in.get()));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return write_failed(name);
  }
  if (!top) return fail("Refused update package: it is empty");
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail("failed to unpack the update package: " + writer_error(out.get()));
  if (fs::is_empty(root, root_ec)) return fail("Refused update package: its folder `" + *top + "` is empty");
  return check_complete(root, file_sizes);
}

}  // namespace vl

#include "update/updater.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "base/file_write.h"
#include "base/paths.h"
#include "facilities/fetch_process.h"
#include "update/minisign.h"
#include "update/process.h"
#include "update/semver.h"
#include "update/unpack.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoInstallFolder = "Failed to determine updater package extract path.";

bool is_success(long status) { return status >= 200 && status < 300; }

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

bool starts_with_https(std::string_view url) {
  return url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://",
                                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A GET with the updater's headers; redirects followed, never from https down
// to http. No overall time-out (a large package on a slow line takes its
// time), but a server that goes silent or trickles is given up.
Exchange updater_request(const UpdaterSettings& settings, const std::string& url, const char* accept) {
  Exchange e;
  e.url = url;
  e.headers = {{"Accept", accept}, {"User-Agent", settings.user_agent}};
  e.protocols = "http,https";
  e.redirect_protocols = starts_with_https(url) ? "https" : "http,https";
  e.max_redirects = 10;
  e.connect_seconds = settings.stall.seconds;
  e.low_speed_limit = settings.stall.bytes_per_second;
  e.low_speed_seconds = settings.stall.seconds;
  e.extra_ca_file = settings.trust.extra_ca_file;
  return e;
}

// The worker gives up on a stalled server itself, after `seconds`; a worker
// silent for much longer than that is stuck.
ExchangeControl silent_at_most(long seconds) { return {nullptr, std::chrono::seconds(seconds + 30), {}}; }

struct Fetched {
  long status = 0;
  std::string body;
};

Result<Fetched> fetch_manifest(const UpdaterSettings& settings, const std::string& url) {
  Exchange request = updater_request(settings, url, "application/json");
  request.total_seconds = settings.manifest_seconds;
  Fetched out;
  bool too_large = false;
  ExchangeHandlers on{[&](const ExchangeHead& head) {
                        out.status = head.status;
                        return Next::Continue;
                      },
                      [&](std::span<const std::uint8_t> bytes) {
                        if (out.body.size() + bytes.size() > kMaxManifestBytes) {
                          too_large = true;
                          return Next::Stop;
                        }
                        out.body.append(bytes.begin(), bytes.end());
                        return Next::Continue;
                      }};
  auto end = run_exchange(request, on, silent_at_most(std::max(settings.manifest_seconds, settings.stall.seconds)));
  if (!end) return end.error();
  if (too_large)
    return fail("The update manifest at " + url + " is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
  return out;
}

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    constexpr std::string_view kName = "content-length";
    if (name.size() != kName.size() || !std::equal(kName.begin(), kName.end(), name.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc{} && end == value.data() + value.size() && !value.empty()) return n;
  }
  return std::nullopt;
}

// Removes `path` and everything under it. Folders of ours that forbid
// writing (a package may ship one read-only) are opened up first, so that the
// previous version never stays behind for want of a permission bit.
Result<void> remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Result<void>() : fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) {
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), st.st_mode | S_IRWXU);
    std::optional<Error> first;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      if (auto r = remove_tree(it->path()); !r && !first) first = r.error();
    if (ec && !first) first = fail(path.string() + ": " + ec.message());
    if (::rmdir(path.c_str()) != 0) return first ? *first : fail(path.string() + ": " + os_error(errno));
    return {};
  }
  if (::unlink(path.c_str()) != 0) return fail(path.string() + ": " + os_error(errno));
  return {};
}

// An install's temporary folder, locked while the install runs so that the
// start-up recovery of another instance leaves it alone.
struct TempFolder {
  fs::path path;
  int lock = -1;
};

// Creates, locks and (however the install ends) removes the temporary folders.
class TempFolders {
 public:
  TempFolders() = default;
  TempFolders(const TempFolders&) = delete;
  TempFolders& operator=(const TempFolders&) = delete;
  ~TempFolders() {
    for (const auto& f : folders_) {
      if (f.path.empty()) continue;  // kept
      if (auto r = remove_tree(f.path); !r)
        std::cerr << "Could not remove " << f.path.string() << " (" << r.error().message
                  << "); it is removed at the next start" << std::endl;
    }
    for (const auto& f : folders_) ::close(f.lock);
  }

  // `err` receives the errno of a failure.
  Result<fs::path> make(const fs::path& parent, const std::string& prefix, int* err = nullptr) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
      if (err) *err = errno;
      return fail("failed to create a temporary folder in " + parent.string() + ": " + os_error(errno));
    }
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    folders_.push_back({pattern, fd});
    return fs::path(pattern);
  }
  void keep(const fs::path& path) {
    for (auto& f : folders_)
      if (f.path == path) f.path.clear();
  }

 private:
  std::vector<TempFolder> folders_;
};

// True while an install (of any instance) still works in `folder`.
bool in_use(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

// "." + NAME + ".new-" / ".old-" + six characters: the updater's temporary folders.
std::optional<std::string_view> temp_folder_kind(std::string_view entry, std::string_view name) {
  for (std::string_view kind : {".new-", ".old-"}) {
    const size_t head = 1 + name.size() + kind.size();
    if (entry.size() == head + 6 && entry[0] == '.' && entry.substr(1, name.size()) == name &&
        entry.substr(1 + name.size(), kind.size()) == kind)
      return kind;
  }
  return std::nullopt;
}

constexpr std::string_view kSelfUpdates = "updates=self";
constexpr std::string_view kPackageManagerUpdates = "updates=package-manager";

// Who the marker in `folder` says installs updates; nothing without a marker.
std::optional<Installer::Kind> marker_kind(const fs::path& folder) {
  const fs::path marker = folder / std::string(kInstallMarker);
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 4096) return std::nullopt;
  auto text = read_text_file(marker);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == kSelfUpdates) return Installer::Kind::Updater;
    if (line == kPackageManagerUpdates) return Installer::Kind::PackageManager;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return Installer::Kind::PackageManager;  // ours, but it does not say the updater may replace it
}

// A macOS bundle is the application's own by its layout: "X.app" whose
// Info.plist names this very executable and carries our identifier.
bool is_own_bundle(const fs::path& folder, const fs::path& program) {
  if (folder.extension() != ".app" || program.parent_path() != fs::path("Contents") / "MacOS") return false;
  const fs::path info = folder / "Contents" / "Info.plist";
  struct stat st {};
  if (::lstat(info.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxPlistBytes)
    return false;
  auto plist = read_text_file(info);
  return plist && plist_string(*plist, "CFBundleExecutable") == program.filename().string() &&
         plist_string(*plist, "CFBundleIdentifier") == kBundleIdentifier;
}

bool refused(int err) { return err == EACCES || err == EPERM; }

// Exchanges two folders in one step: 0, or the errno.
int exchange_paths(const fs::path& a, const fs::path& b) {
#if defined(__linux__)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
#elif defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0 ? 0 : errno;
#else
  return ENOTSUP;
#endif
}

// Like `touch`: the system notices the changed bundle. The outcome does not matter.
void touch(const fs::path& path) { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

constexpr std::string_view kAdministratorFailed = "Failed to move the new app into place";

// The swap as an administrator, for an installed folder this user may not
// move. The previous version waits in a temporary folder of this user's.
Result<void> swap_as_administrator(const fs::path& fresh, const fs::path& install_folder,
                                   const AdministratorRun& administrator, TempFolders& temps) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(std::string(kAdministratorFailed));
  auto aside = temps.make(temp, "." + install_folder.filename().string() + ".old-");
  if (!aside) return aside.error();
  if (auto ran = administrator(administrator_swap_script(install_folder, fresh, *aside / "current_app")); !ran) {
    std::cerr << "The administrator's swap of " << install_folder.string() << " did not happen: " << ran.error().message
              << std::endl;
    return fail(std::string(kAdministratorFailed));
  }
  touch(install_folder);
  return {};
}

// The folder is the application's own: the marker, or a bundle's layout.
std::optional<Installer::Kind> own_folder_kind(const fs::path& folder, const fs::path& program) {
  if (auto kind = marker_kind(folder)) return kind;
  if (is_own_bundle(folder, program)) return Installer::Kind::Updater;
  return std::nullopt;
}

// The program's folder and the executable's path inside it.
std::optional<std::pair<fs::path, fs::path>> program_folder(const fs::path& executable) {
  if (executable.empty() || !executable.is_absolute() || !executable.has_parent_path()) return std::nullopt;
  fs::path folder = executable.parent_path();
  fs::path contents = folder.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" && contents.parent_path().extension() == ".app")
    folder = contents.parent_path();
  if (folder.empty() || folder == folder.root_path()) return std::nullopt;
  return std::pair{folder, executable.lexically_relative(folder)};
}

}  // namespace

Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  std::optional<Manifest> manifest;
  std::optional<Error> last_error;
  for (const auto& endpoint : settings.endpoints) {
    last_error.reset();
    std::string url = expand_endpoint(endpoint, settings.endpoint_values);
    auto reply = fetch_manifest(settings, url);
    if (!reply) {
      last_error = reply.error();
      continue;
    }
    if (reply->status == 204) return std::optional<Update>();
    if (!is_success(reply->status)) continue;
    auto parsed = parse_manifest(reply->body);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) {
    if (last_error) return *last_error;
    return fail("Could not fetch a valid release JSON from the remote");
  }
  // The package is chosen before the versions are compared, so a manifest
  // without this machine's package fails the check either way.
  auto package = select_package(*manifest, settings.target_keys);
  if (!package) return package.error();
  if (compare_versions(manifest->version, settings.current_version) <= 0) return std::optional<Update>();
  return std::optional<Update>(Update{settings.current_version_text, format_version(manifest->version),
                                      manifest->pub_date, manifest->notes, manifest->raw, std::move(*package)});
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings, const Update& update,
                                                  const DownloadListener& listener) {
  // The manifest's size for the package, if it gives one, but never more
  // than the ceiling: the manifest is not signed.
  const bool announced = update.package.size && *update.package.size < settings.max_package_bytes;
  const std::uint64_t max_bytes = announced ? *update.package.size : settings.max_package_bytes;
  long status = 0;
  std::optional<std::uint64_t> length;
  bool started = false;
  bool too_large = false;
  std::vector<std::uint8_t> bytes;
  ExchangeHandlers on{[&](const ExchangeHead& head) {
                        status = head.status;
                        length = content_length(head.headers);
                        // A package announced larger than allowed is not downloaded at all.
                        too_large = is_success(status) && length && *length > max_bytes;
                        return too_large ? Next::Stop : Next::Continue;
                      },
                      [&](std::span<const std::uint8_t> chunk) {
                        if (!is_success(status)) return Next::Continue;  // an error reply's body is not the package
                        if (bytes.size() + chunk.size() > max_bytes) {
                          too_large = true;
                          return Next::Stop;
                        }
                        if (!started) {
                          started = true;
                          if (length) bytes.reserve(*length);
                          if (listener.started) listener.started(length);
                        }
                        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                        if (listener.progress) listener.progress(chunk.size());
                        return Next::Continue;
                      }};
  auto end = run_exchange(updater_request(settings, update.package.url, "application/octet-stream"), on,
                          silent_at_most(settings.stall.seconds));
  if (!end) return end.error();
  if (too_large)
    return fail("The update package is larger than " + std::to_string(max_bytes) + " bytes" +
                (announced ? ", the size its manifest gives" : ", the most an update may weigh"));
  if (!is_success(status)) return fail("Download request failed with status: " + std::to_string(status));
  if (listener.finished) listener.finished();
  if (auto ok = verify_minisign(settings.pubkey, update.package.signature, bytes); !ok) return ok.error();
  return bytes;
}

Installer find_installer(const fs::path& executable) {
  auto place = program_folder(executable);
  if (!place) return Installer{Installer::Kind::Nobody, {}, {}, std::string(kNoInstallFolder)};
  Installer found{Installer::Kind::Nobody, place->first, place->second, {}};
  const std::string folder = found.folder.string();
  auto kind = own_folder_kind(found.folder, found.program);
  if (!kind) {
    found.reason = "Refusing to update " + folder + ": it was not laid out by a Velbrook installer (it holds no " +
                   std::string(kInstallMarker) +
                   "), and an update replaces the whole folder. Install the new version by hand.";
    return found;
  }
  found.kind = *kind;
  if (found.kind == Installer::Kind::PackageManager) {
    found.reason = folder + " is managed by the system's package manager, which installs new versions";
    return found;
  }
  // The swap renames the folder (which writes its ".." entry) inside its
  // parent. A bundle that this user may not change is swapped by an
  // administrator, with the system asking for approval.
  if (found.folder.extension() == ".app") return found;
  for (const fs::path& f : {found.folder, found.folder.parent_path()}) {
    if (::access(f.c_str(), W_OK | X_OK) != 0) {
      found.kind = Installer::Kind::PackageManager;
      found.reason = folder + " cannot be changed by this user (" + f.string() + ": " + os_error(errno) +
                     "); the system's package manager or an administrator installs new versions";
      return found;
    }
  }
  return found;
}

int move_path(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

AdministratorRun system_administrator() {
#ifdef __APPLE__
  return [](const std::string& script) -> Result<void> {
    auto status = run_program("/usr/bin/osascript", {"-e", script});
    if (!status) return status.error();
    if (*status != 0) return fail("osascript ended with status " + std::to_string(*status));
    return {};
  };
#else
  return {};
#endif
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string administrator_swap_script(const fs::path& installed, const fs::path& fresh, const fs::path& backup) {
  const std::string i = shell_quoted(installed.string()), n = shell_quoted(fresh.string()),
                    b = shell_quoted(backup.string());
  const std::string command = "mv -f " + i + " " + b + " && { if mv -f " + n + " " + i + "; then rm -rf " + b +
                              "; else mv -f " + b + " " + i + "; exit 1; fi; }";
  return "do shell script " + applescript_string(command) + " with administrator privileges";
}

Result<void> install_update(std::span<const std::uint8_t> package, const fs::path& install_folder,
                            const fs::path& program, Swap swap, const SwapSteps& steps) {
  struct stat installed {};
  if (install_folder.empty() || ::stat(install_folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return fail(std::string(kNoInstallFolder));
  const fs::path parent = install_folder.parent_path();
  const std::string name = install_folder.filename().string();
  const fs::path marker = install_folder / std::string(kInstallMarker);
  const std::optional<std::string> marker_text = read_text_file(marker);

  // The new folder sits beside the installed one, on the same file system,
  // so that the swap is a rename.
  TempFolders temps;
  int err = 0;
  auto fresh = temps.make(parent, "." + name + ".new-", &err);
  if (!fresh && refused(err) && steps.administrator) {
    // Where this user may not write, the administrator moves it from the temporary folder.
    std::error_code ec;
    if (fs::path temp = fs::temp_directory_path(ec); !ec) fresh = temps.make(temp, "." + name + ".new-");
  }
  if (!fresh) return fresh.error();

  if (auto ok = unpack_package(package, *fresh); !ok) return ok.error();
  struct stat exe {};
  if (::lstat((*fresh / program).c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || !(exe.st_mode & S_IXUSR))
    return fail("Refused update package: its folder holds no program `" + program.string() + "`");
  if (marker_text) {
    if (auto ok = replace_file(*fresh / std::string(kInstallMarker), *marker_text); !ok) return ok.error();
  }
  ::chmod(fresh->c_str(), installed.st_mode & 07777);  // mkdtemp made it private

  if (swap == Swap::Exchange) {
    // One step: the program is never missing, and the previous version ends
    // up in the temporary folder, which goes.
    err = exchange_paths(*fresh, install_folder);
    if (err == 0) {
      touch(install_folder);
      return {};
    }
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EXDEV && !refused(err)) return fail(os_error(err));
  }

  // Where the file system cannot exchange (or this user may not): aside, then in.
  auto aside = temps.make(parent, "." + name + ".old-", &err);
  if (aside) err = steps.move(install_folder, *aside / "current_app");
  if (err != 0 && refused(err) && steps.administrator)
    return swap_as_administrator(*fresh, install_folder, steps.administrator, temps);
  if (!aside) return aside.error();
  if (err != 0) return fail(os_error(err));
  const fs::path previous = *aside / "current_app";
  if (int moved = steps.move(*fresh, install_folder); moved != 0) {
    // Put the previous version back before reporting; if even that fails,
    // keep it on disk and say where.
    if (int back = move_path(previous, install_folder); back != 0) {
      temps.keep(*aside);
      return fail(os_error(moved) + "; the previous version could not be restored (" + os_error(back) +
                  ") and is kept at " + previous.string());
    }
    return fail(os_error(moved));
  }
  touch(install_folder);
  return {};
}

Result<void> download_and_install(const UpdaterSettings& settings, const Update& update,
                                  const DownloadListener& listener, const Installer& target, Swap swap,
                                  const SwapSteps& steps) {
  if (target.kind != Installer::Kind::Updater) return fail(target.reason);
  auto package = download_update(settings, update, listener);
  if (!package) return package.error();
  return install_update(*package, target.folder, target.program, swap, steps);
}

Result<void> recover_interrupted_install(const fs::path& executable) {
  auto place = program_folder(executable);
  if (!place) return {};
  const auto& [folder, program] = *place;
  const fs::path parent = folder.parent_path();
  const std::string name = folder.filename().string();

  std::vector<fs::path> news, olds;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    auto kind = temp_folder_kind(entry, name);
    struct stat st {};
    if (!kind || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        in_use(it->path()))
      continue;
    (*kind == ".new-" ? news : olds).push_back(it->path());
  }
  if (news.empty() && olds.empty()) return {};

  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    // Stopped between the two moves of a swap: put the previous version back.
    if (olds.size() != 1 || !own_folder_kind(olds[0] / "current_app", program)) return {};
    if (int back = move_path(olds[0] / "current_app", folder); back != 0)
      return fail("Could not restore " + folder.string() + " from " + (olds[0] / "current_app").string() + ": " +
                  os_error(back));
  } else if (!own_folder_kind(folder, program)) {
    return {};  // not a folder of ours: whatever lies beside it is not ours to remove either
  }
  std::string stayed;
  for (const auto& leftovers : {news, olds})
    for (const auto& f : leftovers)
      if (auto r = remove_tree(f); !r) stayed += (stayed.empty() ? "" : "; ") + r.error().message;
  if (!stayed.empty()) return fail("Could not remove what an earlier update left: " + stayed);
  return {};
}

}  // namespace vl

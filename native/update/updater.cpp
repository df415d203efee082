#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "shell/guarded.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/unpack.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoInstallFolder = "Failed to determine updater package extract path.";

bool is_success(long status) { return status >= 200 && status < 300; }

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

struct Fetched {
  long status = 0;
  std::string body;
};

// curl's callbacks below keep exceptions from crossing curl: a callback that
// fails takes less than it was given, which ends the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* user) {
  return guarded_or("reading the update manifest", size_t{0}, [&] {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  });
}

// GET with the updater's headers; redirects followed, never from https down to http.
Result<CurlHandle> updater_request(const UpdaterSettings& settings, const std::string& url, const char* accept,
                                   CurlHeaders& headers, char* error) {
  auto curl = new_curl(settings.trust);
  if (!curl) return curl.error();
  CURL* c = curl->get();
  bool https = url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) == b;
               });
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_slist* list = curl_slist_append(nullptr, (std::string("Accept: ") + accept).c_str());
  list = curl_slist_append(list, ("User-Agent: " + settings.user_agent).c_str());
  headers.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  return curl;
}

Result<Fetched> fetch_manifest(const UpdaterSettings& settings, const std::string& url) {
  char error[CURL_ERROR_SIZE] = "";
  CurlHeaders headers;
  auto curl = updater_request(settings, url, "application/json", headers, error);
  if (!curl) return curl.error();
  Fetched out;
  curl_easy_setopt(curl->get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &out.body);
  if (CURLcode rc = curl_easy_perform(curl->get()); rc != CURLE_OK) return fail(transport_error(url, rc, error));
  curl_easy_getinfo(curl->get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

struct Download {
  CURL* curl = nullptr;
  const DownloadListener* listener = nullptr;
  std::optional<std::uint64_t> content_length;
  bool started = false;
  std::vector<std::uint8_t> bytes;
};

size_t take_download_header(Download* d, std::string_view line) {
  if (line.starts_with("HTTP/")) d->content_length.reset();  // a new response: forget the last one's
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    std::string_view v = line.substr(kName.size());
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc{} && end == v.data() + v.size() && !v.empty()) d->content_length = n;
  }
  return line.size();
}

size_t take_download_chunk(Download* d, char* data, size_t n) {
  long status = 0;
  curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return n;  // an error reply's body is not the package
  if (!d->started) {
    d->started = true;
    if (d->listener->started) d->listener->started(d->content_length);
  }
  d->bytes.insert(d->bytes.end(), data, data + n);
  if (d->listener->progress) d->listener->progress(n);
  return n;
}

size_t on_download_header(char* data, size_t size, size_t count, void* user) {
  return guarded_or("downloading the update", size_t{0}, [&] {
    return take_download_header(static_cast<Download*>(user), std::string_view(data, size * count));
  });
}

size_t on_download_chunk(char* data, size_t size, size_t count, void* user) {
  return guarded_or("downloading the update", size_t{0},
                    [&] { return take_download_chunk(static_cast<Download*>(user), data, size * count); });
}

// A folder the application shares with others: never replaced wholesale.
bool is_shared_folder(const fs::path& folder) {
  static constexpr std::array<std::string_view, 17> kShared = {
      "/",          "/bin",       "/sbin",          "/usr",
      "/usr/bin",   "/usr/sbin",  "/usr/lib",       "/usr/libexec",
      "/usr/games", "/usr/local", "/usr/local/bin", "/usr/local/sbin",
      "/opt",       "/etc",       "/home",          "/tmp",
      "/var"};
  std::string f = folder.lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (std::find(kShared.begin(), kShared.end(), f) != kShared.end()) return true;
  if (const char* home = std::getenv("HOME"); home && *home) {
    fs::path h = fs::path(home).lexically_normal();
    for (const fs::path& p : {h, h / ".local", h / ".local/bin", h / "bin"})
      if (fs::path(f) == p.lexically_normal()) return true;
  }
  return false;
}

Result<fs::path> make_temp_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    return fail("failed to create a temporary folder in " + parent.string() + ": " + os_error(errno));
  return fs::path(pattern);
}

// Removes the temporary folders however the install ends.
struct TempFolders {
  std::vector<fs::path> folders;
  ~TempFolders() {
    for (const auto& f : folders) {
      std::error_code ec;
      fs::remove_all(f, ec);
    }
  }
};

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
  char error[CURL_ERROR_SIZE] = "";
  CurlHeaders headers;
  auto curl = updater_request(settings, update.package.url, "application/octet-stream", headers, error);
  if (!curl) return curl.error();
  Download d{curl->get(), &listener};
  curl_easy_setopt(d.curl, CURLOPT_HEADERFUNCTION, on_download_header);
  curl_easy_setopt(d.curl, CURLOPT_HEADERDATA, &d);
  curl_easy_setopt(d.curl, CURLOPT_WRITEFUNCTION, on_download_chunk);
  curl_easy_setopt(d.curl, CURLOPT_WRITEDATA, &d);
  if (CURLcode rc = curl_easy_perform(d.curl); rc != CURLE_OK)
    return fail(transport_error(update.package.url, rc, error));
  long status = 0;
  curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return fail("Download request failed with status: " + std::to_string(status));
  if (listener.finished) listener.finished();
  if (auto ok = verify_minisign(settings.pubkey, update.package.signature, d.bytes); !ok) return ok.error();
  return std::move(d.bytes);
}

Result<fs::path> locate_install_folder(const fs::path& executable) {
  if (executable.empty() || !executable.is_absolute() || !executable.has_parent_path())
    return fail(std::string(kNoInstallFolder));
  fs::path folder = executable.parent_path();
  fs::path contents = folder.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" && contents.parent_path().extension() == ".app")
    folder = contents.parent_path();
  if (folder.empty() || folder == folder.root_path()) return fail(std::string(kNoInstallFolder));
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = folder;
  if (is_shared_folder(resolved) || is_shared_folder(folder))
    return fail("Refusing to replace " + folder.string() +
                ": it is a shared system folder, not the application's own (update it with the package manager)");
  return folder;
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<void> install_update(std::span<const std::uint8_t> package, const fs::path& install_folder,
                            const MoveStep& final_move) {
  std::error_code ec;
  struct stat installed {};
  if (install_folder.empty() || ::stat(install_folder.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
    return fail(std::string(kNoInstallFolder));
  const fs::path parent = install_folder.parent_path();
  const std::string name = install_folder.filename().string();

  // Both folders sit beside the installed one, on the same file system, so
  // every move below is a rename.
  TempFolders temps;
  auto fresh = make_temp_folder(parent, "." + name + ".new-");
  if (!fresh) return fresh.error();
  temps.folders.push_back(*fresh);
  auto aside = make_temp_folder(parent, "." + name + ".old-");
  if (!aside) return aside.error();
  temps.folders.push_back(*aside);

  if (auto ok = unpack_package(package, *fresh); !ok) return ok.error();
  ::chmod(fresh->c_str(), installed.st_mode & 07777);  // mkdtemp made it private

  const fs::path previous = *aside / "current_app";
  if (auto moved = move_path(install_folder, previous); !moved) return moved.error();
  if (fs::exists(fs::symlink_status(install_folder, ec))) fs::remove_all(install_folder, ec);

  if (auto moved = final_move(*fresh, install_folder); !moved) {
    // Put the previous version back before reporting; if even that fails,
    // keep it on disk and say where.
    fs::remove_all(install_folder, ec);
    if (auto back = move_path(previous, install_folder); !back) {
      temps.folders.pop_back();
      return fail(moved.error().message + "; the previous version could not be restored (" + back.error().message +
                  ") and is kept at " + previous.string());
    }
    return moved.error();
  }
  ::utimensat(AT_FDCWD, install_folder.c_str(), nullptr, 0);  // like `touch`; the outcome does not matter
  return {};
}

Result<void> download_and_install(const UpdaterSettings& settings, const Update& update,
                                  const DownloadListener& listener, const fs::path& install_folder,
                                  const MoveStep& final_move) {
  auto package = download_update(settings, update, listener);
  if (!package) return package.error();
  return install_update(*package, install_folder, final_move);
}

}  // namespace vl

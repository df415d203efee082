#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "facilities/test_https_server.h"
#include "update/package_test_support.h"
#include "update/process.h"

namespace vl {
namespace {

using namespace vl::testing;
using E = Entry;

const char* kJson = "application/json";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the test HTTPS server did not start"; }

  UpdaterSettings settings(std::vector<std::string> endpoints = {}) const {
    UpdaterSettings s;
    s.endpoints = endpoints.empty() ? std::vector<std::string>{server_.url("localhost", "/latest.json")} : endpoints;
    s.pubkey = test_public_key_b64();
    s.current_version_text = "0.1.17";
    s.current_version = *parse_semver("0.1.17");
    s.target_keys = {"linux-x86_64-deb", "linux-x86_64"};
    s.endpoint_values = {"0.1.17", "linux", "x86_64", "deb"};
    s.user_agent = "velbrook-updater/0.1.17";
    s.trust.extra_ca_file = test_certs().ca;
    return s;
  }

  void serve_manifest(const std::string& body, int status = 200) {
    server_.route("/latest.json", {status, {{"Content-Type", kJson}}, body});
  }

  // A manifest for version `version` whose package is served at /pkg.tar.gz.
  static std::string manifest(const std::string& version, const std::string& signature = "c2ln") {
    return nlohmann::json{
        {"version", version},
        {"notes", "Notes"},
        {"pub_date", "2026-01-05T09:30:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", "https://localhost:{port}/pkg.tar.gz"}, {"signature", signature}}}}}}
        .dump();
  }

  TestServer server_;
};

TEST_F(UpdaterTest, CheckDecidesByVersionAndReply) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* version;  // nullptr: no update
    const char* error;    // nullptr: no error
  };
  const std::string fallback =
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  const Case cases[] = {
      {"equal version", 200, manifest("0.1.17"), nullptr, nullptr},
      {"lower version", 200, manifest("0.1.9"), nullptr, nullptr},
      {"leading v, newer", 200, manifest("v0.1.18"), "0.1.18", nullptr},
      {"pre-release of the installed version", 200, manifest("0.1.17-rc.1"), nullptr, nullptr},
      {"no content", 204, "", nullptr, nullptr},
      {"not found", 404, "missing", nullptr, "Could not fetch a valid release JSON from the remote"},
      {"server error", 500, manifest("0.1.18"), nullptr, "Could not fetch a valid release JSON from the remote"},
      {"invalid JSON", 200, "{\"version\": ", nullptr, "invalid updater response: parse error"},
      {"no package for this machine, not newer", 200,
       R"({"version": "0.1.17", "platforms": {"darwin-aarch64": {"url": "u", "signature": "s"}}})", nullptr,
       fallback.c_str()},
      {"no package for this machine, newer", 200,
       R"({"version": "0.2.0", "platforms": {"darwin-aarch64-app": {"url": "u", "signature": "s"}}})", nullptr,
       fallback.c_str()},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body, c.status);
    auto r = check_for_update(settings());
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    ASSERT_EQ(r->has_value(), c.version != nullptr) << c.name;
    if (c.version) {
      const Update& u = **r;
      EXPECT_EQ(u.version, c.version);
      EXPECT_EQ(u.current_version, "0.1.17");
      EXPECT_EQ(u.body, "Notes");
      EXPECT_EQ(u.date, "2026-01-05T09:30:00Z");
      EXPECT_EQ(u.raw["version"], "v0.1.18");
      EXPECT_EQ(u.package.url, server_.url("localhost", "/pkg.tar.gz"));
    }
  }
}

TEST_F(UpdaterTest, CheckSendsTheUpdaterHeadersToTheExpandedEndpoint) {
  server_.route("/linux/x86_64/0.1.17/deb.json", {200,
                                                  {{"Content-Type", kJson}},
                                                  R"({"version": "0.2.0", "platforms": {
                      "linux-x86_64": {"url": "generic", "signature": "s"},
                      "linux-x86_64-deb": {"url": "deb", "signature": "s"}}})"});
  auto r = check_for_update(
      settings({server_.url("localhost", "/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}.json")}));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->package.url, "deb");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/linux/x86_64/0.1.17/deb.json");
  EXPECT_EQ(header_of(requests[0], "Accept"), "application/json");
  EXPECT_EQ(header_of(requests[0], "User-Agent"), "velbrook-updater/0.1.17");
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  server_.route("/missing.json", {404, {}, "no"});
  server_.route("/broken.json", {200, {}, "not json"});
  serve_manifest(manifest("0.1.18"));
  const std::string missing = server_.url("localhost", "/missing.json"),
                    broken = server_.url("localhost", "/broken.json"), good = server_.url("localhost", "/latest.json");

  auto found = check_for_update(settings({missing, good}));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(*found);

  // An error is only reported when it came from the last endpoint tried.
  auto after_error = check_for_update(settings({broken, missing}));
  ASSERT_FALSE(after_error);
  EXPECT_EQ(after_error.error().message, "Could not fetch a valid release JSON from the remote");
  auto last_error = check_for_update(settings({missing, broken}));
  ASSERT_FALSE(last_error);
  EXPECT_TRUE(last_error.error().message.starts_with("invalid updater response")) << last_error.error().message;

  UpdaterSettings empty = settings();
  empty.endpoints.clear();
  auto no_endpoints = check_for_update(empty);
  ASSERT_FALSE(no_endpoints);
  EXPECT_EQ(no_endpoints.error().message, "Updater does not have any endpoints set.");
}

TEST_F(UpdaterTest, CertificatesAreChecked) {
  serve_manifest(manifest("0.1.18"));
  UpdaterSettings untrusted = settings();
  untrusted.trust.extra_ca_file.reset();
  auto r = check_for_update(untrusted);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message.starts_with("error sending request for url (" + server_.url("localhost", "/latest.json")))
      << r.error().message;
}

struct Recorded {
  std::vector<std::string> events;
  size_t bytes = 0;
  DownloadListener listener() {
    return {
        [this](std::optional<std::uint64_t> n) { events.push_back("Started " + (n ? std::to_string(*n) : "null")); },
        [this](size_t n) {
          bytes += n;
          if (events.back() != "Progress") events.push_back("Progress");
        },
        [this] { events.push_back("Finished"); }};
  }
};

TEST_F(UpdaterTest, DownloadReportsProgressThenVerifies) {
  TempDir dir;
  auto package = make_package({{E::File, "Velbrook/app", std::string(200000, 'x')}});
  std::string bytes(package.begin(), package.end());
  write_file(dir.path() / "pkg.tar.gz", bytes);

  for (bool chunked : {true, false}) {
    server_.route("/pkg.tar.gz", {200, {}, "", dir.path() / "pkg.tar.gz", chunked});
    Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), minisign_sign(bytes)}};
    Recorded rec;
    auto r = download_update(settings(), update, rec.listener());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::string(r->begin(), r->end()), bytes);
    EXPECT_EQ(rec.events,
              (std::vector<std::string>{chunked ? "Started null" : "Started " + std::to_string(bytes.size()),
                                        "Progress", "Finished"}));
    EXPECT_EQ(rec.bytes, bytes.size());
  }
  EXPECT_EQ(header_of(server_.requests().back(), "Accept"), "application/octet-stream");
}

TEST_F(UpdaterTest, DownloadFailsOnAnErrorStatusWithoutEvents) {
  server_.route("/pkg.tar.gz", {403, {}, "forbidden"});
  Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), "c2ln"}};
  Recorded rec;
  auto r = download_update(settings(), update, rec.listener());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Download request failed with status: 403");
  EXPECT_TRUE(rec.events.empty());
}

// An installed folder: the application "v1".
fs::path install_v1(const fs::path& parent) {
  fs::path folder = parent / "velbrook";
  fs::create_directories(folder / "lib");
  write_file(folder / "app", "#!/bin/sh\necho \"v1 $*\" > \"$MARKER\"\n");
  fs::permissions(folder / "app", fs::perms::owner_all);
  write_file(folder / "lib" / "only-in-v1", "old");
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return folder;
}

std::vector<std::uint8_t> package_v2() {
  return make_package({{E::Dir, "Velbrook/", "", 0755},
                       {E::File, "Velbrook/app", "#!/bin/sh\nprintf 'v2 %s|' \"$@\" > \"$MARKER\"\n", 0755},
                       {E::File, "Velbrook/lib/only-in-v2", "new"}});
}

TEST_F(UpdaterTest, BadSignaturesLeaveTheInstalledFolderAlone) {
  TempDir dir, keys;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  auto package = package_v2();
  std::string bytes(package.begin(), package.end());
  write_file(keys.path() / "pkg.tar.gz", bytes);
  server_.route("/pkg.tar.gz", {200, {}, "", keys.path() / "pkg.tar.gz", true});

  std::string tampered_comment = from_base64(minisign_sign(bytes));
  tampered_comment.insert(tampered_comment.find("\ntrusted comment: ") + 18, "x");
  std::string other_bytes = bytes;
  other_bytes[other_bytes.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"another key", minisign_sign(bytes, SignMode::Prehashed, generate_key_pair(keys.path()).secret_key),
       "The signature was created with a different key than the one provided"},
      {"signature of other bytes", minisign_sign(other_bytes, SignMode::Legacy), "The signature verification failed"},
      {"edited trusted comment", to_base64(tampered_comment), "The signature verification failed"},
      {"broken Base64", "!!not base64!!", "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), c.signature}};
    Recorded rec;
    auto r = download_and_install(settings(), update, rec.listener(), folder);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(rec.events.back(), "Finished") << c.name;  // the page heard Finished before the refusal
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

TEST_F(UpdaterTest, InstallReplacesTheFolderAndRestartRunsTheNewProgram) {
  TempDir dir, served;
  const fs::path folder = install_v1(dir.path());
  auto package = package_v2();
  std::string bytes(package.begin(), package.end());
  write_file(served.path() / "pkg.tar.gz", bytes);
  server_.route("/pkg.tar.gz", {200, {}, "", served.path() / "pkg.tar.gz"});
  Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), minisign_sign(bytes)}};
  Recorded rec;
  auto r = download_and_install(settings(), update, rec.listener(), folder);
  ASSERT_TRUE(r) << r.error().message;

  EXPECT_EQ(snapshot(folder),
            "app file:#!/bin/sh\nprintf 'v2 %s|' \"$@\" > \"$MARKER\"\n\nlib dir\nlib/only-in-v2 file:new\n");
  // Nothing else is left beside it: the temporary folders and the old version are gone.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"velbrook"}));
  // The folder keeps the permissions of the one it replaced.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  // The path recorded at start now holds the new program; a restart starts it.
  const fs::path marker = dir.path() / "marker";
  setenv("MARKER", marker.c_str(), 1);
  auto pid = spawn_detached(restart_executable(folder / "app", read_text_file), {"--hidden", "two words"});
  unsetenv("MARKER");
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(*pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  EXPECT_EQ(read_file(marker), "v2 --hidden|v2 two words|");
}

TEST(Install, AFailedFinalMoveRestoresThePreviousVersion) {
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  auto package = package_v2();

  bool called = false;
  auto r = install_update(package, folder, [&](const fs::path& from, const fs::path& to) -> Result<void> {
    called = true;
    EXPECT_TRUE(fs::exists(from / "lib" / "only-in-v2"));
    EXPECT_FALSE(fs::exists(to));  // the installed version has been moved aside
    return fail("Permission denied (os error 13)");
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(called);
  EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(snapshot(dir.path()), before);
}

TEST(Install, ARefusedPackageLeavesTheInstalledFolderAlone) {
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  for (const auto& entries :
       std::vector<std::vector<Entry>>{{{E::File, "Velbrook/app", "v2"}, {E::File, "Velbrook/../../escaped", "x"}},
                                       {{E::File, "Velbrook/app", "v2"}, {E::Symlink, "Velbrook/lib", "/etc"}},
                                       {{E::File, "/abs/app", "v2"}}}) {
    auto r = install_update(make_package(entries), folder);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Refused package entry")) << r.error().message;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(InstallFolder, IsTheExecutablesFolderOrItsBundle) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  struct Case {
    std::string executable;
    std::string folder;  // empty: refused
    const char* error;
  };
  const Case cases[] = {
      {"/srv/apps/velbrook/velbrook-desktop", "/srv/apps/velbrook", nullptr},
      {"/Applications/Velbrook.app/Contents/MacOS/velbrook", "/Applications/Velbrook.app", nullptr},
      {"/srv/x/Contents/MacOS/velbrook", "/srv/x/Contents/MacOS", nullptr},  // not a bundle
      {"", "", "Failed to determine updater package extract path."},
      {"velbrook-desktop", "", "Failed to determine updater package extract path."},
      {"/velbrook-desktop", "", "Failed to determine updater package extract path."},
      {"/usr/bin/velbrook-desktop", "", "Refusing to replace /usr/bin: it is a shared system folder"},
      {"/opt/velbrook-desktop", "", "Refusing to replace /opt: it is a shared system folder"},
      {home + "/velbrook-desktop", "", "Refusing to replace"},
  };
  for (const auto& c : cases) {
    auto r = locate_install_folder(c.executable);
    if (c.error) {
      ASSERT_FALSE(r) << c.executable;
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.executable << ": " << r.error().message;
    } else {
      ASSERT_TRUE(r) << c.executable << ": " << r.error().message;
      EXPECT_EQ(*r, c.folder);
    }
  }
}

}  // namespace
}  // namespace vl

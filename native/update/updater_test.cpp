/*
 * Exercises update checks, downloads, signature verification, folder replacement and recovery
 * against a local HTTPS server, real package archives and temporary folders. The fixture's
 * settings trust that server's certificate and the test key, and single tests change one setting
 * or route to provoke a failure. Install tests compare a snapshot of the folder tree taken before
 * with one taken after, which shows that a refused or failed update changed nothing. Cases that
 * depend on permissions or disk space run in a child process that returns its outcome as text, for
 * the parent to check.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "facilities/test_https_server.h"
#include "update/minisign.h"
#include "update/package_test_support.h"
#include "update/process.h"

namespace vl {
namespace {

using namespace vl::testing;
using E = Entry;

const char* kJson = "application/json";

// gtest builds a new fixture for each test, so routes and the log of requests do not carry over
// from one test to the next. Within a test, setting a route again replaces its reply.
class UpdaterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
  // reported once and not as a string of failed requests.
  void SetUp() override { ASSERT_TRUE(server_.running()) << "the test HTTPS server did not start"; }

  // An empty list stands for the default endpoint. A test that wants no endpoints at all has to
  // clear the field afterwards, as EndpointsAreTriedInOrder does.
  UpdaterSettings settings(std::vector<std::string> endpoints = {}) const {
    UpdaterSettings s;
    s.endpoints = endpoints.empty() ? std::vector<std::string>{server_.url("localhost", "/latest.json")} : endpoints;
    s.pubkey = test_public_key_b64();
    s.current_version_text = "0.1.17";
    s.current_version = *parse_semver("0.1.17");
    // The order is the order of preference: the key for the bundle type comes before the generic
    // one, and the first that the manifest holds is used.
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
    // The package is listed under the generic key alone, so a lookup has to pass over
    // "linux-x86_64-deb" first. The url holds a literal `{port}`, which the check test expects to
    // come out as the running server's port.
    return nlohmann::json{
        {"version", version},
        {"notes", "Notes"},
        {"pub_date", "2026-01-05T09:30:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", "https://localhost:{port}/pkg.tar.gz"}, {"signature", signature}}}}}}
        .dump();
  }

  TestServer server_;
};

// Each row serves one reply and names either an error or a version. A row with neither expects a
// successful check that found no update, which is a different result from a failure.
TEST_F(UpdaterTest, CheckDecidesByVersionAndReply) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* version;  // nullptr: no update
    const char* error;    // nullptr: no error
  };
  // The message lists the keys in the order they were tried. The string has to outlive `cases`,
  // whose rows keep a pointer into it.
  const std::string fallback =
      "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  // Versions compare as numbers, so 0.1.9 is lower than 0.1.17 although it sorts after it as text,
  // and 0.1.17-rc.1 comes before 0.1.17. The status is judged before the body: the 500 reply
  // carries a good, newer manifest and still fails. A manifest without a package for this machine
  // is an error even when its version is not newer, so a maintainer must not move the version
  // comparison ahead of the platform lookup.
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
      // Compares the start of the message, since the JSON parser adds its own details after "parse
      // error".
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << c.name << ": " << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    // `r` holds the outcome of the check and `*r` the optional update, so both layers are looked
    // at before the update is read.
    ASSERT_EQ(r->has_value(), c.version != nullptr) << c.name;
    if (c.version) {
      const Update& u = **r;
      EXPECT_EQ(u.version, c.version);
      EXPECT_EQ(u.current_version, "0.1.17");
      EXPECT_EQ(u.body, "Notes");
      EXPECT_EQ(u.date, "2026-01-05T09:30:00Z");
      // `version` loses its leading v, while `raw` keeps the manifest as the server sent it.
      EXPECT_EQ(u.raw["version"], "v0.1.18");
      EXPECT_EQ(u.package.url, server_.url("localhost", "/pkg.tar.gz"));
    }
  }
}

// Checks the request as the server saw it: the address after its placeholders were filled in, and
// the two headers.
TEST_F(UpdaterTest, CheckSendsTheUpdaterHeadersToTheExpandedEndpoint) {
  server_.route("/linux/x86_64/0.1.17/deb.json", {200,
                                                  {{"Content-Type", kJson}},
                                                  R"({"version": "0.2.0", "platforms": {
                      "linux-x86_64": {"url": "generic", "signature": "s"},
                      "linux-x86_64-deb": {"url": "deb", "signature": "s"}}})"});
  // Placeholders are filled in whether their braces are written plainly or percent-encoded, as
  // `arch` has them here. The values come from `endpoint_values`, which gives
  // /linux/x86_64/0.1.17/deb.json.
  auto r = check_for_update(
      settings({server_.url("localhost", "/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}.json")}));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(*r);
  // The reply lists the generic key first, yet the deb package is chosen: the order of
  // `target_keys` decides, not that of the manifest.
  EXPECT_EQ((*r)->package.url, "deb");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/linux/x86_64/0.1.17/deb.json");
  EXPECT_EQ(header_of(requests[0], "Accept"), "application/json");
  EXPECT_EQ(header_of(requests[0], "User-Agent"), "velbrook-updater/0.1.17");
}

// One endpoint answers 404, one answers 200 with a body that is not JSON, and one is good. Pairing
// them in different orders shows which outcome wins.
TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  server_.route("/missing.json", {404, {}, "no"});
  server_.route("/broken.json", {200, {}, "not json"});
  serve_manifest(manifest("0.1.18"));
  const std::string missing = server_.url("localhost", "/missing.json"),
                    broken = server_.url("localhost", "/broken.json"), good = server_.url("localhost", "/latest.json");

  // The 404 does not end the check; the next endpoint is asked and its update is returned.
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

  // Cleared after the call, because passing an empty list to settings() would bring back the
  // default endpoint.
  UpdaterSettings empty = settings();
  empty.endpoints.clear();
  auto no_endpoints = check_for_update(empty);
  ASSERT_FALSE(no_endpoints);
  EXPECT_EQ(no_endpoints.error().message, "Updater does not have any endpoints set.");
}

// The manifest is good and newer, but without the extra CA file the server's certificate has no
// trusted issuer. The check has to fail as a request that could not be made, not as a bad reply.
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

// Records what a download tells its listener. The callbacks hold `this`, so the object must stay
// where it is until the download has returned.
struct Recorded {
  std::vector<std::string> events;
  size_t bytes = 0;
  DownloadListener listener() {
    return {
        [this](std::optional<std::uint64_t> n) { events.push_back("Started " + (n ? std::to_string(*n) : "null")); },
        [this](size_t n) {
          // How many chunks arrive depends on the transfer, so a run of them is stored as one
          // "Progress" and the sizes are summed apart. Reading events.back() relies on Started
          // having been recorded first.
          bytes += n;
          if (events.back() != "Progress") events.push_back("Progress");
        },
        [this] { events.push_back("Finished"); }};
  }
};

// Serves the same file with and without an announced length. A chunked reply carries no
// Content-Length, so its Started event has none either, and the page then cannot show a
// percentage.
TEST_F(UpdaterTest, DownloadReportsProgressThenVerifies) {
  TempDir dir;
  auto package = make_package({{E::File, "Velbrook/app", std::string(200000, 'x')}});
  std::string bytes(package.begin(), package.end());
  write_file(dir.path() / "pkg.tar.gz", bytes);

  for (bool chunked : {true, false}) {
    server_.route("/pkg.tar.gz", {200, {}, "", dir.path() / "pkg.tar.gz", chunked});
    // The empty braces are release details that a download makes no use of; what counts is the url
    // and a signature made over the exact bytes served.
    Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), minisign_sign(bytes)}};
    Recorded rec;
    auto r = download_update(settings(), update, rec.listener());
    ASSERT_TRUE(r) << r.error().message;
    // The archive comes back as it was served, still packed; unpacking belongs to the install
    // step.
    EXPECT_EQ(std::string(r->begin(), r->end()), bytes);
    EXPECT_EQ(rec.events,
              (std::vector<std::string>{chunked ? "Started null" : "Started " + std::to_string(bytes.size()),
                                        "Progress", "Finished"}));
    EXPECT_EQ(rec.bytes, bytes.size());
  }
  EXPECT_EQ(header_of(server_.requests().back(), "Accept"), "application/octet-stream");
}

// The status is judged before Started is sent, so a page is not told of a download that never
// began, and the text of the error page is not counted as package bytes.
TEST_F(UpdaterTest, DownloadFailsOnAnErrorStatusWithoutEvents) {
  server_.route("/pkg.tar.gz", {403, {}, "forbidden"});
  Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), "c2ln"}};
  Recorded rec;
  auto r = download_update(settings(), update, rec.listener());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Download request failed with status: 403");
  EXPECT_TRUE(rec.events.empty());
}

// The limit is the smaller of the updater's own maximum and the size given in the manifest. It has
// to hold for bodies that announce no length as well as for those that do.
TEST_F(UpdaterTest, DownloadStopsAtTheSizeCap) {
  TempDir dir;
  write_file(dir.path() / "pkg.tar.gz", std::string(200000, 'p'));
  const std::string url = server_.url("localhost", "/pkg.tar.gz");
  struct Case {
    const char* name;
    Route route;
    std::optional<std::uint64_t> manifest_size;
    const char* error;
  };
  // In these routes the fifth value asks for a chunked reply and the sixth for a body without end.
  // A manifest size of 1 << 40 does not raise the limit of 1048576, while one of 1000 lowers it,
  // and the message says which of the two was exceeded.
  const Case cases[] = {
      {"endless body",
       {200, {}, "", {}, false, true},
       {},
       "The update package is larger than 1048576 bytes, the most an update may weigh"},
      {"endless body, a larger size in the manifest",
       {200, {}, "", {}, false, true},
       1ull << 40,
       "The update package is larger than 1048576 bytes, the most an update may weigh"},
      {"announced larger than the manifest's size",
       {200, {}, "", dir.path() / "pkg.tar.gz"},
       1000,
       "The update package is larger than 1000 bytes, the size its manifest gives"},
      {"chunked, larger than the manifest's size",
       {200, {}, "", dir.path() / "pkg.tar.gz", true},
       1000,
       "The update package is larger than 1000 bytes, the size its manifest gives"},
  };
  for (const auto& c : cases) {
    server_.route("/pkg.tar.gz", c.route);
    UpdaterSettings s = settings();
    // 1 << 20 is 1048576, the number in the expected messages.
    s.max_package_bytes = 1 << 20;
    Update update{"0.1.17", "0.1.18", {}, {}, {}, {url, "c2ln", c.manifest_size}};
    Recorded rec;
    auto r = download_update(s, update, rec.listener());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    if (c.manifest_size == 1000u) EXPECT_TRUE(rec.events.empty()) << c.name;  // refused before the first chunk
    // What the listener was told stays within the limit too: a chunk that would pass it is not
    // reported as progress.
    EXPECT_LE(rec.bytes, 1u << 20) << c.name;
  }
}

// A server that keeps the connection open without sending would otherwise hold a worker thread for
// good. Both the check and the download have to give up, and a body without end has to be cut off
// as well.
TEST_F(UpdaterTest, ASilentServerIsGivenUp) {
  // A manifest and a package whose server sends a little, then nothing.
  const std::string manifest_body = manifest("0.1.18");
  // The last value of these routes is how many bytes are sent before the server falls silent: 10
  // of the manifest, 100 of the package.
  server_.route("/latest.json", {200, {}, manifest_body, {}, false, false, 10});
  server_.route("/pkg.tar.gz", {200, {}, std::string(100000, 'p'), {}, false, false, 100});
  UpdaterSettings s = settings();
  // Fewer than 1024 bytes a second for 1 second counts as stalled, which keeps the test short.
  s.stall = {1024, 1};
  const std::string stalled = "Operation too slow. Less than 1024 bytes/sec transferred the last 1 seconds";

  auto check = check_for_update(s);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().message,
            "error sending request for url (" + server_.url("localhost", "/latest.json") + "): " + stalled);

  Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), "c2ln"}};
  Recorded rec;
  auto download = download_update(s, update, rec.listener());
  ASSERT_FALSE(download);
  EXPECT_EQ(download.error().message,
            "error sending request for url (" + server_.url("localhost", "/pkg.tar.gz") + "): " + stalled);
  EXPECT_EQ(rec.bytes, 100u);  // what came before the silence

  // An endless manifest ends at its own cap.
  server_.route("/latest.json", {200, {}, "", {}, false, true});
  // Uses the ordinary settings again. Data keeps flowing here, so it is the limit on the
  // manifest's size, 1048576 bytes, that must end the request.
  auto endless = check_for_update(settings());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message,
            "The update manifest at " + server_.url("localhost", "/latest.json") + " is larger than 1048576 bytes");
}

// Names in `dir`, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator promises no order, and the tests compare the result with a fixed list.
  // Names that begin with a dot are included, which is how leftover temporary folders are noticed.
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kMarker(kInstallMarker);

// Runs the whole download and install with signatures that must not be accepted. The package
// itself is in order, so the signature is the sole reason for each refusal.
TEST_F(UpdaterTest, BadSignaturesLeaveTheInstalledFolderAlone) {
  // The package and the extra key are kept in a second folder, so that they do not appear in the
  // snapshots of the first.
  TempDir dir, keys;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  auto package = package_v2();
  std::string bytes(package.begin(), package.end());
  write_file(keys.path() / "pkg.tar.gz", bytes);
  server_.route("/pkg.tar.gz", {200, {}, "", keys.path() / "pkg.tar.gz", true});

  std::string tampered_comment = from_base64(minisign_sign(bytes));
  // The search text begins with a line break so that it does not match inside "untrusted comment:
  // " on the first line. It is 18 characters long, so the x lands at the start of the trusted
  // comment's own text.
  tampered_comment.insert(tampered_comment.find("\ntrusted comment: ") + 18, "x");
  std::string other_bytes = bytes;
  // Flips one bit in the middle: the length stays the same and the contents differ.
  other_bytes[other_bytes.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string signature;
    const char* error;
  };
  // The first row is signed correctly but by a newly made key. The second covers the legacy mode,
  // with a signature for different bytes. In the third the signature over the package is still
  // right, but minisign also signs the trusted comment, so the edit has to be noticed.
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
    auto r = download_and_install(settings(), update, rec.listener(), find_installer(folder / "app"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(rec.events.back(), "Finished") << c.name;  // the page heard Finished before the refusal
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
  }
}

// Goes from download to a running new version. The folder must end up holding the new files at the
// path it had, because a restart starts the program by the path recorded before the update.
TEST_F(UpdaterTest, InstallReplacesTheFolderAndRestartRunsTheNewProgram) {
  TempDir dir, served;
  const fs::path folder = install_v1(dir.path());
  auto package = package_v2();
  std::string bytes(package.begin(), package.end());
  write_file(served.path() / "pkg.tar.gz", bytes);
  server_.route("/pkg.tar.gz", {200, {}, "", served.path() / "pkg.tar.gz"});
  Update update{"0.1.17", "0.1.18", {}, {}, {}, {server_.url("localhost", "/pkg.tar.gz"), minisign_sign(bytes)}};
  Recorded rec;
  auto r = download_and_install(settings(), update, rec.listener(), find_installer(folder / "app"));
  ASSERT_TRUE(r) << r.error().message;

  // The marker is carried over: the new folder is as much ours as the old.
  EXPECT_EQ(snapshot(folder),
            "app file:#!/bin/sh\nprintf 'v2 %s|' \"$@\" > \"$MARKER\"\n\nlib dir\nlib/only-in-v2 file:new\n" + kMarker +
                " file:updates=self\n\n");
  // Nothing else is left beside it: the temporary folders and the old version are gone.
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"velbrook"}));
  // The folder keeps the permissions of the one it replaced.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  // The path recorded at start now holds the new program; a restart starts it.
  const fs::path marker = dir.path() / "marker";
  // Set before the spawn so that the new program inherits it: the v2 script writes its arguments
  // to the file that MARKER names.
  setenv("MARKER", marker.c_str(), 1);
  auto exe = restart_executable(folder / "app", read_text_file);
  ASSERT_TRUE(exe) << exe.error().message;
  // The second argument contains a space and must arrive as one argument.
  auto pid = spawn_detached(*exe, {"--hidden", "two words"});
  unsetenv("MARKER");
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  // The started program is a child of this process, so waitpid can tell when it has ended. The
  // wait is limited to 1000 times 10 ms, or 10 seconds.
  for (int i = 0; i < 1000 && waitpid(*pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  // The script's printf repeats `v2 %s|` for each argument, hence two entries for two arguments.
  EXPECT_EQ(read_file(marker), "v2 --hidden|v2 two words|");
}

// The swap takes two moves: the installed folder goes aside, then the new one takes its place. If
// the second fails there is no program at the installed path, so the first has to be undone.
TEST(Install, AFailedFinalMoveRestoresThePreviousVersion) {
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  auto package = package_v2();

  int calls = 0;
  // A move step returns 0 or an errno value. The first call really moves the folder; the second
  // finds the new version unpacked and the destination free, and then reports EACCES, which is
  // error 13 in the message.
  SwapSteps steps{[&](const fs::path& from, const fs::path& to) -> int {
                    if (++calls == 1) return move_path(from, to);  // the installed version aside
                    EXPECT_TRUE(fs::exists(from / "lib" / "only-in-v2"));
                    EXPECT_FALSE(fs::exists(to));
                    return EACCES;
                  },
                  [](const std::string&) -> Result<void> {
                    ADD_FAILURE() << "only a refused move aside asks an administrator";
                    return {};
                  }};
  auto r = install_update(package, folder, "app", Swap::MoveAside, steps);
  ASSERT_FALSE(r);
  // Putting the old folder back does not go through this step, so the count stays at 2 although a
  // third move was needed to match the snapshot.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.error().message, "Permission denied (os error 13)");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// A path passes through two languages on its way to the administrator: it is quoted for the shell,
// and the shell command is then escaped as an AppleScript string.
TEST(Install, AdministratorCommandsQuoteEveryPath) {
  // Inside single quotes the shell treats everything but a single quote as plain text. A quote in
  // the path closes the string, is added escaped, and opens the string again.
  EXPECT_EQ(shell_quoted("it's"), R"('it'\''s')");
  EXPECT_EQ(shell_quoted("$(x) `y` \\ \n"), "'$(x) `y` \\ \n'");
  EXPECT_EQ(applescript_string("a\"b\\c\nd\re\tf"), R"("a\"b\\c\nd\re\tf")");
  // The command moves the installed bundle aside and, if that worked, moves the new one in.
  // Success deletes the old bundle; failure moves it back and exits with 1, so that the caller
  // sees the failure even though the old version is in place again.
  EXPECT_EQ(administrator_swap_script("/Applications/V.app", "/tmp/.V.app.new-1", "/tmp/.V.app.old-2/current_app"),
            R"(do shell script "mv -f '/Applications/V.app' '/tmp/.V.app.old-2/current_app' && { if mv -f )"
            R"('/tmp/.V.app.new-1' '/Applications/V.app'; then rm -rf '/tmp/.V.app.old-2/current_app'; else mv -f )"
            R"('/tmp/.V.app.old-2/current_app' '/Applications/V.app'; exit 1; fi; }" with administrator privileges)");
}

// The shell command of `do shell script "..." with administrator privileges`,
// read as AppleScript reads its string; nothing when the script is not that.
std::optional<std::string> administrator_command(std::string_view script) {
  // Reverses the escaping strictly, so that a script which real AppleScript would read differently
  // gives nothing instead of a command that happens to work.
  constexpr std::string_view kHead = "do shell script \"", kTail = "\" with administrator privileges";
  if (!script.starts_with(kHead) || !script.ends_with(kTail)) return std::nullopt;
  std::string_view body = script.substr(kHead.size(), script.size() - kHead.size() - kTail.size());
  std::string command;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"' || body[i] == '\n' || body[i] == '\r') return std::nullopt;  // the string would end there
    if (body[i] != '\\') {
      command += body[i];
      continue;
    }
    // A backslash in last place would escape the closing quote, so the string would not end where
    // the tail begins.
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '\\':
      case '"':
        command += body[i];
        break;
      case 'n':
        command += '\n';
        break;
      case 'r':
        command += '\r';
        break;
      case 't':
        command += '\t';
        break;
      default:
        // The updater's escaping writes no other sequence, so anything else is treated as a
        // malformed script.
        return std::nullopt;
    }
  }
  return command;
}

// Has the move aside refused, so that the swap goes through the administrator's command, and runs
// that command in a real shell. The folder's name is full of characters that mean something to a
// shell or to AppleScript.
TEST(Install, ARefusedMoveIsDoneByTheAdministratorWhateverThePathHolds) {
  // What the system's administrator prompt would run, in `cwd`: a command
  // substitution in a badly quoted path would leave a file there.
  auto run_in = [](const fs::path& cwd) {
    // The folder and the command are handed to sh as `$0` and `$1` and not pasted into its script,
    // so this helper adds no quoting of its own that could hide a mistake in the updater's. A
    // non-zero status becomes an error, as a failed prompt would.
    return [cwd](const std::string& script) -> Result<void> {
      auto command = administrator_command(script);
      if (!command) return fail("not a shell script as administrator: " + script);
      auto ran = run_program("/bin/sh", {"-c", "cd \"$0\" && eval \"$1\"", cwd.string(), *command});
      if (!ran) return ran.error();
      return *ran == 0 ? Result<void>() : fail("status " + std::to_string(*ran));
    };
  };
  auto refuse_aside = [](const fs::path& from, const fs::path& to) -> int {
    // Refuses just the move aside, recognised by its destination `current_app`, and carries out
    // the others.
    return to.filename() == "current_app" ? EPERM : move_path(from, to);
  };
  TempDir dir;
  // If any part of this name were executed, files named pwned, pwned2 or pwned3 would appear. The
  // command runs in `dir`, so its snapshot or list of entries would show them.
  const fs::path folder = dir.path() / "Velbrook's $(touch pwned) `touch pwned2` \\ \"q\"\n; touch pwned3 #.app";
  fs::rename(install_v1(dir.path()), folder);
  const std::string before = snapshot(dir.path());
  auto package = package_v2();
  auto leftovers = [] {
    // The administrator's backup waits in the temporary folder: none stays.
    int n = 0;
    // The system's temporary folder is shared with other programs, so this counts just the names
    // that begin like this test's bundle.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      n += e.path().filename().string().starts_with(".Velbrook's");
    return n;
  };

  struct Case {
    const char* name;
    AdministratorRun administrator;
    const char* error;
  };
  // With no way to ask an administrator, the error of the refused move itself is reported, EPERM
  // being error 1. Once the administrator's command has been tried and has failed, the message is
  // the general one.
  const Case refusals[] = {
      {"no administrator", {}, "Operation not permitted (os error 1)"},
      {"cancelled", [](const std::string&) -> Result<void> { return fail("User canceled. (-128)"); },
       "Failed to move the new app into place"},
      // The installed bundle goes aside, the new one (gone missing) cannot
      // follow: the installed one is put back.
      {"failed half-way",
       [&, run = run_in(dir.path())](const std::string& script) {
         // Removes the unpacked new version just before the command runs. Its first mv then
         // succeeds and its second fails, which takes it through the branch that moves the old
         // bundle back.
         for (const auto& e : fs::directory_iterator(dir.path()))
           if (e.path().filename().string().find(".new-") != std::string::npos) fs::remove_all(e.path());
         return run(script);
       },
       "Failed to move the new app into place"},
  };
  for (const auto& c : refusals) {
    auto r = install_update(package, folder, "app", Swap::MoveAside, SwapSteps{refuse_aside, c.administrator});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    // Also holds for the row that failed half-way, where the installed bundle really was moved
    // before it was put back.
    EXPECT_EQ(snapshot(dir.path()), before) << c.name;
    EXPECT_EQ(leftovers(), 0) << c.name;
  }

  auto r = install_update(package, folder, "app", Swap::MoveAside, SwapSteps{refuse_aside, run_in(dir.path())});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(fs::exists(folder / "lib" / "only-in-v2"));
  EXPECT_FALSE(fs::exists(folder / "lib" / "only-in-v1"));
  // The bundle being the one entry left shows both that the temporary folders are gone and that
  // nothing in its name was executed.
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{folder.filename().string()}));
  EXPECT_EQ(leftovers(), 0);
}

// A bundle as the macOS build lays it out, its program printing `version`.
fs::path make_bundle(const fs::path& parent, std::string_view version) {
  // The bundle's name and its program's name contain a space, so the packaging script and the
  // installer have to cope with one. Info.plist must name this program and carry our identifier,
  // or find_installer would not accept the bundle.
  const fs::path bundle = parent / "Velbrook Companion.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  write_file(bundle / "Contents" / "MacOS" / "Velbrook Companion", "#!/bin/sh\necho " + std::string(version) + "\n");
  fs::permissions(bundle / "Contents" / "MacOS" / "Velbrook Companion", fs::perms::owner_all);
  write_file(bundle / "Contents" / "Info.plist",
             "<dict><key>CFBundleExecutable</key><string>Velbrook Companion</string>"
             "<key>CFBundleIdentifier</key><string>" +
                 std::string(kBundleIdentifier) + "</string></dict>");
  return bundle;
}

// Joins the two ends that have to agree: the script that packs and signs a release, and the code
// that verifies and installs it.
TEST(UpdatePackage, TheSignedArchiveOfABundleInstallsOverTheInstalledOne) {
  TempDir built, installed, keys;
  make_bundle(built.path(), "v2");
  const fs::path archive = built.path() / "update.app.tar.gz";
  KeyPair key = generate_key_pair(keys.path());
  std::string output;
  // cmake takes the -D values into account for a script just when they stand before -P, so the
  // order of these arguments matters. What the script printed is shown if it fails.
  ASSERT_EQ(run_command({"cmake", "-DFOLDER=" + (built.path() / "Velbrook Companion.app").string(),
                         "-DARCHIVE=" + archive.string(), "-DSECRET_KEY=" + key.secret_key.string(), "-P",
                         std::string(VL_SOURCE_DIR) + "/tools/package-update.cmake"},
                        &output),
            0)
      << output;
  const std::string bytes = read_file(archive);
  // A view into `bytes`, which has to live as long as the package is in use.
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // The script writes the signature beside the archive as an ordinary .minisig file, while
  // verify_minisign takes it in Base64, as a manifest carries it. Hence the conversion here.
  auto verified = verify_minisign(key.public_key_b64, to_base64(read_file(archive.string() + ".minisig")), package);
  ASSERT_TRUE(verified) << verified.error().message;

  const fs::path bundle = make_bundle(installed.path(), "v1");
  // The program lies three levels down, yet the folder to replace is the bundle itself; `program`
  // holds the rest of the path. install_update needs both, to know what to swap and which program
  // the new version must contain.
  Installer target = find_installer(bundle / "Contents" / "MacOS" / "Velbrook Companion");
  ASSERT_EQ(target.kind, Installer::Kind::Updater) << target.reason;
  auto done = install_update(package, target.folder, target.program);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "Velbrook Companion"), "#!/bin/sh\necho v2\n");
  EXPECT_EQ(entries_of(installed.path()), (std::vector<std::string>{"Velbrook Companion.app"}));
}

// Calls install_update directly, without a signature, to show that the contents of a package are
// checked on their own.
TEST(Install, ARefusedPackageLeavesTheInstalledFolderAlone) {
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  const std::string before = snapshot(dir.path());
  // The first rows try to reach outside the folder through `..`, a link or an absolute path, and
  // are refused although a proper program comes with them. The next ones break the rule of exactly
  // one top folder. The last three lack a usable program: it is absent, is not executable (0644),
  // or is a symbolic link to one.
  const std::pair<std::vector<Entry>, const char*> cases[] = {
      {{{E::File, "Velbrook/app", "v2", 0755}, {E::File, "Velbrook/../../escaped", "x"}}, "Refused package entry"},
      {{{E::File, "Velbrook/app", "v2", 0755}, {E::Symlink, "Velbrook/lib", "/etc"}}, "Refused package entry"},
      {{{E::File, "/abs/app", "v2", 0755}}, "Refused package entry"},
      {{}, "Refused update package: it is empty"},
      {{{E::File, "app", "v2", 0755}}, "Refused package entry `app`: a file beside the application's folder"},
      {{{E::File, "Velbrook/app", "v2", 0755}, {E::File, "Other/x", "x"}}, "Refused package entry `Other/x`"},
      {{{E::File, "Velbrook/lib/only-in-v2", "new"}}, "Refused update package: its folder holds no program `app`"},
      {{{E::File, "Velbrook/app", "not executable", 0644}}, "Refused update package: its folder holds no program"},
      {{{E::Symlink, "Velbrook/app", "lib/app"}, {E::File, "Velbrook/lib/app", "v2", 0755}},
       "Refused update package: its folder holds no program"},
  };
  for (const auto& [entries, error] : cases) {
    auto r = install_update(make_package(entries), folder, "app");
    ASSERT_FALSE(r) << error;
    EXPECT_TRUE(r.error().message.starts_with(error)) << r.error().message;
    // The same installed folder serves all the rows, so a change made by one would also spoil
    // those after it.
    EXPECT_EQ(snapshot(dir.path()), before) << error;
  }
}

TEST(Install, AFullDiskLeavesTheInstalledFolderAlone) {
  TempDir dir;
  // The file is 512 KiB when unpacked, twice the size of the disk. The program comes before it and
  // is small, so the disk fills up part of the way through unpacking, with a new folder already
  // begun.
  auto package = make_package(
      {{E::File, "Velbrook/app", "#!/bin/sh\n", 0755}, {E::File, "Velbrook/lib/big", std::string(512 * 1024, 'b')}});
  // The installed folder lies on a 256 KiB disk, where the new one cannot fit.
  std::string outcome = in_child(
      [&] {
        // Installed inside the child, because the small disk is there for the child alone.
        const fs::path folder = install_v1(dir.path());
        const std::string before = snapshot(dir.path());
        auto r = install_update(package, folder, "app");
        if (r) return std::string("installed");
        // A failed expectation in a child process would not reach this one's results, so the error
        // and the comparison are joined into one string and checked outside.
        return r.error().message + (snapshot(dir.path()) == before ? "" : " (the folder changed)");
      },
      RunAs::ThisUser, SmallDisk{dir.path(), 256 * 1024});
  EXPECT_EQ(outcome, "failed to unpack `Velbrook/lib/big`: Write failed: No space left on device");
}

TEST(Install, RemovesAPreviousVersionThatForbidsWriting) {
  // A read-only sub-folder in the version being replaced (as a package may
  // ship it), as a user who may not write in it until permitted.
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  fs::create_directory(folder / "lib" / "locked");
  write_file(folder / "lib" / "locked" / "data", "old");
  // Without write permission on a folder, its owner cannot delete what is in it. Removing the old
  // version therefore has to grant that permission first.
  fs::permissions(folder / "lib" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  give_to_unprivileged(dir.path());
  auto package = package_v2();
  // Root is not held back by these permission bits, so the install has to run as an ordinary user
  // for the test to prove anything.
  std::string outcome = in_child(
      [&] {
        auto r = install_update(package, folder, "app");
        return r ? std::string("installed") : r.error().message;
      },
      RunAs::Unprivileged);
  EXPECT_EQ(outcome, "installed");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"velbrook"}));
  EXPECT_TRUE(fs::exists(folder / "lib" / "only-in-v2"));
}

// An update replaces a whole folder, so the decision which folders qualify is what protects a
// user's files. The test lists folders of ours, folders that merely look like ours, and paths with
// no usable folder.
TEST(InstallFolder, OnlyAFolderAnInstallerOfOursLaidOutIsReplaced) {
  TempDir dir;
  const fs::path self = install_v1(dir.path() / "self");
  const fs::path managed = install_v1(dir.path() / "managed", "updates=package-manager\n");
  // A program saved among the user's files.
  const fs::path downloads = dir.path() / "Downloads";
  fs::create_directories(downloads);
  write_file(downloads / "velbrook-desktop", "#!/bin/sh\n");
  write_file(downloads / "holiday.jpg", "photo");
  // A marker that is only a link to one.
  const fs::path linked = dir.path() / "linked";
  fs::create_directories(linked);
  // The link leads to a valid marker that says this updater may act, yet the folder must still be
  // refused: the marker has to be a real file in the folder itself.
  fs::create_symlink(self / kMarker, linked / kMarker);
  // A macOS bundle of ours (its Info.plist names its executable and carries
  // our identifier), one that names another executable, and another
  // application's bundle.
  const std::string ours(kBundleIdentifier);
  // All three are later asked about a program called velbrook. Other.app fails because its
  // Info.plist names another executable, Stranger.app because of its identifier.
  for (auto [bundle, exe, id] : {std::tuple{"Velbrook.app", "velbrook", ours}, std::tuple{"Other.app", "other", ours},
                                 std::tuple{"Stranger.app", "velbrook", std::string("com.example.stranger")}}) {
    fs::create_directories(dir.path() / bundle / "Contents" / "MacOS");
    write_file(dir.path() / bundle / "Contents" / "Info.plist",
               std::string("<dict><key>CFBundleExecutable</key><string>") + exe +
                   "</string><key>CFBundleIdentifier</key><string>" + id + "</string></dict>");
  }

  using K = Installer::Kind;
  struct Case {
    fs::path executable;
    K kind;
    fs::path folder;
    const char* reason;  // the start of it
  };
  // A folder is reported for refused copies too, so that the message can name it. The last three
  // paths, an empty one, a bare name and a program directly under the root, yield no folder at
  // all.
  const Case cases[] = {
      {self / "app", K::Updater, self, ""},
      {managed / "app", K::PackageManager, managed,
       "is managed by the system's package manager, which installs new versions"},
      {downloads / "velbrook-desktop", K::Nobody, downloads, "Refusing to update"},
      {linked / "velbrook-desktop", K::Nobody, linked, "Refusing to update"},
      {dir.path() / "Velbrook.app/Contents/MacOS/velbrook", K::Updater, dir.path() / "Velbrook.app", ""},
      {dir.path() / "Other.app/Contents/MacOS/velbrook", K::Nobody, dir.path() / "Other.app", "Refusing to update"},
      {dir.path() / "Stranger.app/Contents/MacOS/velbrook", K::Nobody, dir.path() / "Stranger.app",
       "Refusing to update"},
      {"", K::Nobody, "", "Failed to determine updater package extract path."},
      {"velbrook-desktop", K::Nobody, "", "Failed to determine updater package extract path."},
      {"/velbrook-desktop", K::Nobody, "", "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    Installer found = find_installer(c.executable);
    EXPECT_EQ(found.kind, c.kind) << c.executable;
    EXPECT_EQ(found.folder, c.folder) << c.executable;
    // An empty `reason` matches any text, so for the accepted rows this line proves nothing about
    // the reason.
    EXPECT_NE(found.reason.find(c.reason), std::string::npos) << c.executable << ": " << found.reason;
    // The two parts must join up to the path that was asked about, or the install would look for
    // the program in the wrong place.
    if (c.kind == K::Updater) EXPECT_EQ(found.folder / found.program, c.executable);
  }
  EXPECT_EQ(find_installer(downloads / "velbrook-desktop").reason,
            "Refusing to update " + downloads.string() + ": it was not laid out by a Velbrook installer (it holds no " +
                kMarker + "), and an update replaces the whole folder. Install the new version by hand.");

  // A folder of ours that this user may not change (as the system's package
  // manager lays one out): the package manager's business.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  // To reach a folder, a user needs search permission on each one above it, so the parents are
  // opened as well. No write permission is granted, which is the point of the case.
  fs::permissions(self.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(self, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  std::string as_user = in_child(
      [&] {
        Installer found = find_installer(self / "app");
        // Kind and reason travel back from the child as one string, with the kind as its number.
        return std::to_string(static_cast<int>(found.kind)) + " " + found.reason;
      },
      RunAs::Unprivileged);
  EXPECT_TRUE(as_user.starts_with(std::to_string(static_cast<int>(K::PackageManager)) + " " + self.string() +
                                  " cannot be changed by this user"))
      << as_user;
  // A bundle of ours that this user may not change: an administrator swaps it.
  fs::permissions(dir.path() / "Velbrook.app", fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  std::string bundle_as_user = in_child(
      [&] {
        Installer found = find_installer(dir.path() / "Velbrook.app/Contents/MacOS/velbrook");
        return std::to_string(static_cast<int>(found.kind)) + " " + found.reason;
      },
      RunAs::Unprivileged);
  // Nothing follows the space because an accepted folder has no reason. The same lack of write
  // permission that rules out a plain folder is accepted for a bundle.
  EXPECT_EQ(bundle_as_user, std::to_string(static_cast<int>(K::Updater)) + " ");
}

// An install can be cut off at any moment, and what it leaves behind has to be recognised by name
// at the next start. The test runs through a missing program, mere leftovers, and a folder that is
// not ours.
TEST(Recovery, AnInterruptedInstallIsTidiedAtStart) {
  TempDir dir;
  const fs::path folder = install_v1(dir.path());
  const std::string v1 = snapshot(folder);

  // Stopped between the two moves: the program is missing, the previous
  // version waits aside and the new one half unpacked.
  fs::create_directories(dir.path() / ".velbrook.old-Ab12Cd");
  // `current_app` inside the .old- folder is where the swap parks the installed version, so this
  // is the state just after the first move.
  fs::rename(folder, dir.path() / ".velbrook.old-Ab12Cd" / "current_app");
  fs::create_directories(dir.path() / ".velbrook.new-Ef34Gh" / "lib");
  write_file(dir.path() / "notes.txt", "the user's");
  // The path asked about does not exist at this point, so recovery has to work from the path's
  // name and from what lies beside it.
  auto restored = recover_interrupted_install(folder / "app");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(snapshot(folder), v1);
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"notes.txt", "velbrook"}));

  // The program in place, an old version left behind with a sub-folder that
  // forbids writing, and a half-unpacked new one: both go, nothing else.
  fs::create_directories(dir.path() / ".velbrook.old-Ij56Kl" / "current_app" / "locked");
  write_file(dir.path() / ".velbrook.old-Ij56Kl" / "current_app" / "locked" / "data", "old");
  fs::permissions(dir.path() / ".velbrook.old-Ij56Kl" / "current_app" / "locked",
                  fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directories(dir.path() / ".velbrook.new-Mn78Op");
  // The updater's suffixes have six characters, as in Mn78Op; `longer1` has seven. The folder is
  // therefore not taken for a leftover and must still be there at the end.
  fs::create_directories(dir.path() / ".velbrook.new-longer1");  // not a name the updater makes
  // Done after everything has been created, so that the new files and folders are handed over too.
  give_to_unprivileged(dir.path());
  std::string outcome = in_child(
      [&] {
        auto r = recover_interrupted_install(folder / "app");
        return r ? std::string("tidied") : r.error().message;
      },
      RunAs::Unprivileged);
  EXPECT_EQ(outcome, "tidied");
  EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{".velbrook.new-longer1", "notes.txt", "velbrook"}));
  EXPECT_EQ(snapshot(folder), v1);

  // Beside a folder that is not ours, nothing is touched.
  TempDir other;
  fs::create_directories(other.path() / "Downloads");
  // The name fits the pattern of a version set aside, and the program is missing, just as in the
  // first case. But nothing here carries the marker, so neither a restore nor a clean-up may
  // happen.
  fs::create_directories(other.path() / ".Downloads.old-Qr90St" / "current_app");
  write_file(other.path() / ".Downloads.old-Qr90St" / "current_app" / "holiday.jpg", "photo");
  auto untouched = recover_interrupted_install(other.path() / "Downloads" / "velbrook-desktop");
  // Having nothing to do counts as success, so an ordinary start from such a folder reports no
  // error.
  EXPECT_TRUE(untouched);
  EXPECT_EQ(entries_of(other.path()), (std::vector<std::string>{".Downloads.old-Qr90St", "Downloads"}));
}

}  // namespace
}  // namespace vl

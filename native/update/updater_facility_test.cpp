// The updater and process commands as the page calls them. The commands act
// on the folder of the executable that record_launch names: a temporary one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/facilities.h"
#include "facilities/facility_test_harness.h"
#include "facilities/test_https_server.h"
#include "update/manifest.h"
#include "update/package_test_support.h"
#include "update/process.h"
#include "update/updater.h"

namespace vl {
namespace {

using namespace vl::testing;

// The version is given twice, as text and parsed, and the two have to agree: settings_for copies
// both into the updater's settings. The endpoint is the caller's, and packages must be signed with
// the test key to be accepted.
Config updater_config(const std::string& endpoint) {
  Config c;
  c.version_text = "0.1.17";
  c.version = *parse_semver("0.1.17");
  c.testing = true;
  c.updater.endpoints = {endpoint};
  c.updater.pubkey = test_public_key_b64();
  return c;
}

// Follows one update from check to download, with the `rid` from the first reply carrying it to
// the second call. It stops short of installing and ends with two calls that are refused while
// their arguments are read.
TEST(UpdaterCommands, CheckThenDownloadWithProgress) {
  TestServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  auto package = make_package({{Entry::File, "Velbrook/app", std::string(100000, 'a')}});
  std::string bytes(package.begin(), package.end());
  write_file(dir.path() / "pkg.tar.gz", bytes);
  server.route("/pkg.tar.gz", {200, {}, "", dir.path() / "pkg.tar.gz"});
  // This machine's generic key: the commands pick the keys from the build.
  const nlohmann::json manifest = {
      {"version", "0.1.18"},
      {"notes", "Better uploads"},
      {"pub_date", "2026-02-01T08:00:00+01:00"},
      {"platforms",
       {{"linux-" + arch_key(VELBROOK_TARGET_ARCH),
         {{"url", server.url("localhost", "/pkg.tar.gz")}, {"signature", minisign_sign(bytes)}}}}}};
  server.route("/latest.json", {200, {}, manifest.dump()});

  // The facility builds its trust settings once, while it registers, and shares them with its
  // later calls. The variable therefore has to be set before registration and can be removed
  // straight after it.
  setenv("VELBROOK_CA_FILE", test_certs().ca.c_str(), 1);
  FacilityHarness h(updater_config(server.url("localhost", "/latest.json")));
  ASSERT_TRUE(register_updater_facility(h.app));
  unsetenv("VELBROOK_CA_FILE");
  // The commands look up the recorded executable on each call, so it may be recorded after
  // registration. This folder comes from install_v1, which makes the copy one that may replace
  // itself: "self", with a null note.
  record_launch(0, nullptr, install_v1(dir.path()) / "app");

  auto check = h.call("updater.check");
  ASSERT_TRUE(check.ok) << check.error;
  ASSERT_TRUE(check.value["rid"].is_number_unsigned()) << check.value;
  EXPECT_EQ(check.value["currentVersion"], "0.1.17");
  EXPECT_EQ(check.value["installer"], "self");
  EXPECT_EQ(check.value["installNote"], nullptr);
  EXPECT_EQ(check.value["version"], "0.1.18");
  EXPECT_EQ(check.value["date"], "2026-02-01T08:00:00+01:00");
  EXPECT_EQ(check.value["body"], "Better uploads");
  EXPECT_EQ(check.value["rawJson"], manifest);

  // 7 is just a channel number of the page's choosing; every message must come back marked with
  // it.
  auto download = h.call("updater.download", {{"rid", check.value["rid"]}, {"onEvent", 7}});
  ASSERT_TRUE(download.ok) << download.error;
  // The worker sends its events before it resolves the reply, so the list is complete once the
  // call has returned.
  auto messages = h.caller->messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["message"],
            (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
  EXPECT_EQ(messages.back()["message"], (nlohmann::json{{"event", "Finished"}}));
  size_t total = 0;
  // Skips the first and last messages, Started and Finished. What lies between must be Progress,
  // and its chunk lengths must add up to the whole package.
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["message"]["event"], "Progress");
    total += messages[i]["message"]["data"]["chunkLength"].get<size_t>();
  }
  for (const auto& m : messages) EXPECT_EQ(m["channel"], 7);
  EXPECT_EQ(total, bytes.size());

  // The `rid` is valid, so it is the next argument read, `onEvent`, that ends the call, before any
  // thread is started.
  auto missing_channel = h.call("updater.download_and_install", {{"rid", check.value["rid"]}});
  EXPECT_EQ(missing_channel.error, "command updater.download_and_install missing required key onEvent");
  // No check handed out 999, so the lookup fails before the command asks whether a package was
  // downloaded.
  auto unknown = h.call("updater.install", {{"rid", 999}});
  EXPECT_EQ(unknown.error, "resource id 999 is invalid");
  record_launch(0, nullptr);  // back to this test program
}

// Runs the same calls for two copies that may not replace themselves. Both can still check for
// updates, but both download commands must fail with the note the check gave, without fetching the
// package or changing a file.
TEST(UpdaterCommands, AFolderThatIsNotOursIsNeitherDownloadedForNorReplaced) {
  TestServer server;
  ASSERT_TRUE(server.running());
  TempDir dir;
  auto package = package_v2();
  std::string bytes(package.begin(), package.end());
  write_file(dir.path() / "pkg.tar.gz", bytes);
  server.route("/pkg.tar.gz", {200, {}, "", dir.path() / "pkg.tar.gz"});
  // Here the url and signature stand at the top level instead of under `platforms`, so the
  // manifest needs no key for this machine's architecture.
  server.route("/latest.json", {200,
                                {},
                                nlohmann::json{{"version", "0.1.18"},
                                               {"url", server.url("localhost", "/pkg.tar.gz")},
                                               {"signature", minisign_sign(bytes)}}
                                    .dump()});
  // The program saved among the user's files, and a folder of ours that the
  // package manager updates.
  const fs::path downloads = dir.path() / "Downloads";
  fs::create_directories(downloads);
  write_file(downloads / "app", "#!/bin/sh\n");
  write_file(downloads / "holiday.jpg", "photo");
  const fs::path managed = install_v1(dir.path() / "usr-lib", "updates=package-manager\n");

  setenv("VELBROOK_CA_FILE", test_certs().ca.c_str(), 1);
  FacilityHarness h(updater_config(server.url("localhost", "/latest.json")));
  ASSERT_TRUE(register_updater_facility(h.app));
  unsetenv("VELBROOK_CA_FILE");
  for (auto [program, installer] :
       {std::pair{downloads / "app", "none"}, std::pair{managed / "app", "package-manager"}}) {
    // Covers the whole temporary folder, so a stray file beside the program would show up as well
    // as a change inside its folder.
    const std::string before = snapshot(dir.path());
    record_launch(0, nullptr, program);
    auto check = h.call("updater.check");
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(check.value["installer"], installer);
    const std::string note = check.value["installNote"].get<std::string>();
    EXPECT_EQ(note, find_installer(program).reason);
    for (const char* command : {"updater.download_and_install", "updater.download"}) {
      auto r = h.call(command, {{"rid", check.value["rid"]}, {"onEvent", 1}});
      // The error is the installer's reason word for word, because self_install_target fails with
      // the same text that update_record puts in `installNote`.
      EXPECT_EQ(r.error, note) << command;
    }
    record_launch(0, nullptr);
    EXPECT_EQ(snapshot(dir.path()), before) << program;
  }
  // The worker looks at the install target before it calls download_update, so the server must
  // have seen no request for the package.
  for (const auto& request : server.requests()) EXPECT_NE(request["path"], "/pkg.tar.gz");
}

// Registration succeeds without endpoints; the problem is reported when a check is made.
TEST(UpdaterCommands, ReportsTheConfiguredEndpointsProblems) {
  Config none = updater_config("unused");
  none.updater.endpoints.clear();
  FacilityHarness h(none);
  ASSERT_TRUE(register_updater_facility(h.app));
  EXPECT_EQ(h.call("updater.check").error, "Updater does not have any endpoints set.");
}

// The harness's shell records exit codes instead of ending the process, which is what lets the
// test look at them.
TEST(ProcessCommands, ExitEndsWithTheGivenStatus) {
  FacilityHarness h(Config{});
  ASSERT_TRUE(register_process_facility(h.app));
  auto ok = h.call("process.exit", {{"code", 3}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(h.shell->exits, std::vector<int>{3});
  EXPECT_EQ(h.call("process.exit", nlohmann::json::object()).error, "command process.exit missing required key code");
  // 1 << 40 is 1099511627776, far above the i32 maximum of 2147483647. It has to be refused rather
  // than cut down: its low 32 bits are all zero, so a narrowed value would read as a successful
  // exit.
  EXPECT_EQ(h.call("process.exit", {{"code", 1LL << 40}}).error,
            "invalid args `code` for command `process.exit`: invalid value: integer `1099511627776`, expected i32");
  EXPECT_EQ(h.shell->exits, std::vector<int>{3});
}

// A shell script plays the restarted program and writes down the arguments and the environment
// variable it was given. Cleanup must run once and the exit status must be 0.
TEST(ProcessCommands, RestartCleansUpStartsTheRecordedProgramAgainAndEnds) {
  TempDir dir;
  const fs::path script = dir.path() / "velbrook-desktop";
  const fs::path marker = dir.path() / "marker";
  // The script writes to a .tmp file and then renames it, so the polling below cannot read a
  // half-written marker. printf repeats its format for each argument, which puts a `|` after every
  // value.
  write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" \"$VELBROOK_RESTART_AFTER\" > \"" + marker.string() +
                         ".tmp\"\nmv \"" + marker.string() + ".tmp\" \"" + marker.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  char prog[] = "velbrook-desktop", flag[] = "--minimized";
  char* argv[] = {prog, flag, nullptr};
  record_launch(2, argv, script);

  FacilityHarness h(Config{});
  int cleanups = 0;
  h.app.at_exit([&] { ++cleanups; });
  ASSERT_TRUE(register_process_facility(h.app));
  auto r = h.call("process.restart");
  record_launch(0, nullptr);  // back to this test program
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(h.shell->exits, std::vector<int>{0});
  // The new program runs on its own, so its marker is awaited for up to 500 times 10 ms, or 5
  // seconds. The name in argv[0] is not among the arguments it receives.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) usleep(10000);
  // The new program learns which process to wait for.
  EXPECT_EQ(read_file(marker), "--minimized|" + std::to_string(getpid()) + "|");
}

// If the new program cannot be started, the old one has to go on running, so neither the cleanup
// nor the exit may have happened by then.
TEST(ProcessCommands, ARestartThatCannotStartLeavesTheApplicationAsItWas) {
  TempDir dir;
  const fs::path broken = dir.path() / "velbrook-desktop";
  write_file(broken,
             "\x7f"
             "ELF truncated");  // executable, yet no program the system can start
  fs::permissions(broken, fs::perms::owner_all);
  char prog[] = "velbrook-desktop";
  char* argv[] = {prog, nullptr};
  // The two cases fail at different points: the first is an executable file and is turned down by
  // the system when started, the second is missing and is turned down before that.
  const std::pair<fs::path, std::string> cases[] = {
      {broken, "failed to restart: failed to start " + broken.string() + ": Exec format error"},
      {dir.path() / "gone", "failed to restart: " + (dir.path() / "gone").string() + " is not an executable file"},
  };
  for (const auto& [program, error] : cases) {
    record_launch(1, argv, program);
    // A new harness for each case, so that the list of exits and the cleanup count start empty.
    FacilityHarness h(Config{});
    int cleanups = 0;
    h.app.at_exit([&] { ++cleanups; });
    ASSERT_TRUE(register_process_facility(h.app));
    auto r = h.call("process.restart");
    record_launch(0, nullptr);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(cleanups, 0) << program;  // the shortcut and the exit save are still there
    EXPECT_TRUE(h.shell->exits.empty()) << program;
  }
}

}  // namespace
}  // namespace vl

/*
 * These tests pin down how a restart finds the program to start, starts it, and makes the new
 * process wait for the old one. The choice of executable is tested against property lists held in
 * memory, while the other tests use real processes, pipes and files in temporary folders. The
 * handover travels through the environment variable VELBROOK_RESTART_AFTER, which belongs to the
 * whole test process, so that test also checks that it is gone after the wait.
 */
#include "update/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "facilities/test_https_server.h"

namespace vl {
namespace {

using namespace vl::testing;

TEST(Restart, StartsTheBundleExecutableNamedByItsPropertyList) {
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>Velbrook &amp; Co</string>
  <key>CFBundleExecutable</key>
  <string>velbrook-companion</string>
</dict></plist>)";
  // Builds only the key and its value, without the surrounding plist, so that a case can join two
  // of them or put other bytes before or after.
  auto exe = [](const char* value) {
    return "<key>CFBundleExecutable</key><string>" + std::string(value) + "</string>";
  };
  // Apart from the first, each entry spoils one thing. Huge holds a valid name, but its padding
  // alone is kMaxPlistBytes long, so the total exceeds that figure and only the size can explain a
  // refusal.
  std::map<fs::path, std::string> files = {
      {"/Applications/Velbrook.app/Contents/Info.plist", plist},
      {"/Applications/Evil.app/Contents/Info.plist", exe("../../../bin/sh")},
      {"/Applications/Up.app/Contents/Info.plist", exe("..")},
      {"/Applications/Slash.app/Contents/Info.plist", exe("sub/velbrook")},
      {"/Applications/Odd.app/Contents/Info.plist", "<key>CFBundleExecutable</key><integer>1</integer>"},
      {"/Applications/Twice.app/Contents/Info.plist", exe("velbrook") + exe("other")},
      {"/Applications/Markup.app/Contents/Info.plist", exe("velbrook<!-- x -->")},
      {"/Applications/Entity.app/Contents/Info.plist", exe("velbrook&#47;sh")},
      {"/Applications/Binary.app/Contents/Info.plist", "bplist00" + exe("velbrook")},
      {"/Applications/Huge.app/Contents/Info.plist", exe("velbrook") + std::string(kMaxPlistBytes, ' ')},
  };
  // A path that is not in the map gives nullopt, which stands for an unreadable file; the Gone.app
  // case relies on this.
  auto read = [&](const fs::path& p) -> std::optional<std::string> {
    auto it = files.find(p);
    return it == files.end() ? std::nullopt : std::optional(it->second);
  };
  // Turns success and failure into one string, and the prefix keeps an error from passing for a
  // path.
  auto restart = [&](const char* running) {
    auto r = restart_executable(running, read);
    return r ? r->string() : "error: " + r.error().message;
  };
  // The folder comes from the running path but the file name from the property list, so old-name
  // gives way to velbrook-companion.
  EXPECT_EQ(restart("/Applications/Velbrook.app/Contents/MacOS/old-name"),
            "/Applications/Velbrook.app/Contents/MacOS/velbrook-companion");
  // This path is not inside an application bundle, so it comes back unchanged, although the map
  // holds no property list for it.
  EXPECT_EQ(restart("/srv/velbrook/velbrook-desktop"), "/srv/velbrook/velbrook-desktop");
  EXPECT_EQ(restart("/Applications/Gone.app/Contents/MacOS/velbrook"),
            "error: cannot read /Applications/Gone.app/Contents/Info.plist");
  EXPECT_EQ(
      restart("/Applications/Evil.app/Contents/MacOS/velbrook"),
      "error: /Applications/Evil.app/Contents/Info.plist names the CFBundleExecutable `../../../bin/sh`, which is "
      "not a file in /Applications/Evil.app/Contents/MacOS");
  for (const char* bundle : {"Up", "Slash"})
    EXPECT_TRUE(restart(("/Applications/" + std::string(bundle) + ".app/Contents/MacOS/velbrook").c_str())
                    .ends_with("which is not a file in /Applications/" + std::string(bundle) + ".app/Contents/MacOS"))
        << bundle;
  // Wrong type, duplicate key, markup in the value, numeric character reference, binary format and
  // excess size all end in the same message: the name is refused rather than guessed.
  for (const char* bundle : {"Odd", "Twice", "Markup", "Entity", "Binary", "Huge"}) {
    const std::string info = "/Applications/" + std::string(bundle) + ".app/Contents/Info.plist";
    EXPECT_EQ(restart(("/Applications/" + std::string(bundle) + ".app/Contents/MacOS/velbrook").c_str()),
              "error: " + info + " names no CFBundleExecutable that can be read")
        << bundle;
  }
  EXPECT_EQ(plist_string(plist, "CFBundleName"), "Velbrook & Co");
  EXPECT_FALSE(plist_string(plist, "CFBundleIdentifier"));
}

TEST(Restart, RunProgramWaitsAndGivesTheExitStatus) {
  // With `sh -c`, the first argument after the script becomes $0, so "7" is the exit status only
  // if the arguments arrive in order and unchanged.
  auto ran = run_program("/bin/sh", {"-c", "exit \"$0\"", "7"});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, 7);
  // A program that cannot be started has to give an error, not an exit status.
  auto missing = run_program("/nonexistent/osascript", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to start /nonexistent/osascript: No such file or directory");
}

TEST(Restart, SpawnsADetachedProgramWithTheArgumentsAndNoExtraDescriptors) {
  TempDir dir;
  // The script counts space-separated fields in its stat file, where the program's name comes
  // before the session id, so a space in this name would shift the id away from field 6.
  const fs::path script = dir.path() / "app";
  const fs::path marker = dir.path() / "marker";
  // Writes its arguments, whether it leads its own session, and whether fd 57 is open.
  write_file(script,
             "#!/bin/sh\n"
             "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
             "[ \"$sid\" = \"$$\" ] && leader=yes || leader=no\n"
             "[ -e /proc/$$/fd/57 ] && fd=open || fd=closed\n"
             "printf '%s|' \"$@\" \"$leader\" \"$fd\" > \"" +
                 marker.string() +
                 ".tmp\"\n"
                 "mv \"" +
                 marker.string() + ".tmp\" \"" + marker.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  int leaked = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  // A fixed number gives the script something to look for. The copy made by dup2 has no
  // close-on-exec flag either, so the program would inherit it unless the spawn prevents that.
  ASSERT_EQ(dup2(leaked, 57), 57);

  // "two words" would show splitting at spaces, and the empty argument must survive as the nothing
  // between two bars in the expected text.
  auto pid = spawn_detached(script, {"--flag", "two words", ""});
  close(57);
  close(leaked);
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  // Polls for at most about ten seconds (1000 times 10 ms), so a program that hangs fails the test
  // instead of blocking it.
  for (int i = 0; i < 1000 && waitpid(*pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  EXPECT_EQ(read_file(marker), "--flag|two words||yes|closed|");
}

TEST(Restart, ReportsAProgramThatCannotStart) {
  TempDir dir;
  auto missing = spawn_detached(dir.path() / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "failed to start " + (dir.path() / "missing").string() + ": No such file or directory");
  write_file(dir.path() / "plain", "not a program");
  auto plain = spawn_detached(dir.path() / "plain", {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "failed to start " + (dir.path() / "plain").string() + ": Permission denied");
}

TEST(Restart, TheNewProcessWaitsForTheOldOneToEnd) {
  // The "old process": a child that ends when told.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t old = fork();
  ASSERT_GE(old, 0);
  if (old == 0) {
    char c;
    // The read below returns at end of file only when no write end is left open, so the child has
    // to close its own copy first.
    close(go[1]);
    ssize_t ignored = read(go[0], &c, 1);
    (void)ignored;
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(0);
  }
  close(go[0]);
  const std::string entry = restart_handover(old);
  // The entry has the form NAME=value. Setting the value here lets the test process play the new
  // process.
  setenv("VELBROOK_RESTART_AFTER", entry.substr(entry.find('=') + 1).c_str(), 1);
  std::thread ender([&] {
    usleep(200000);
    close(go[1]);  // the old process ends
  });
  // The old process is not reaped until the waitpid below, so its end has to be noticed while it
  // is still a zombie.
  wait_for_replaced_process();
  int status = 0;
  EXPECT_EQ(waitpid(old, &status, WNOHANG), old);  // it had ended when the wait returned
  ender.join();
  EXPECT_EQ(getenv("VELBROOK_RESTART_AFTER"), nullptr);  // not handed on

  // Not started by a restart: no wait at all. A process that never ends: the wait is bounded.
  auto t0 = std::chrono::steady_clock::now();
  wait_for_replaced_process();
  // The parent of the test process is expected to outlive the test, so only the 100 ms limit can
  // end this wait.
  setenv("VELBROOK_RESTART_AFTER", std::to_string(getppid()).c_str(), 1);
  wait_for_replaced_process(std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Restart, RemembersHowTheProcessWasStarted) {
  char prog[] = "velbrook-desktop", a[] = "--minimized", b[] = "x y";
  char* argv[] = {prog, a, b, nullptr};
  record_launch(3, argv);
  Launch l = launch();
  // The executable is that of the running process, not the made-up argv[0], which is also left out
  // of the arguments.
  EXPECT_EQ(l.executable, current_executable());
  EXPECT_EQ(l.args, (std::vector<std::string>{"--minimized", "x y"}));
}

}  // namespace
}  // namespace vl

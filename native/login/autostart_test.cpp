/*
 * Checks launch at login on two levels. The first tests compare the generated macOS plist and
 * desktop entry texts with exact strings, including their escaping, and touch no files. The
 * LoginLaunchTest cases then write, find and remove real entries inside a temporary folder, partly
 * through the autostart commands and partly by calling LoginLaunch directly. Their entry paths are
 * built by hand, so the user's own autostart folder is not involved.
 */
#include "login/autostart.h"
#include "base/paths.h"
#include "platform/login_entries.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vl {
namespace {

namespace fs = std::filesystem;

TEST(LaunchAgent, PlistText) {
  platform::LaunchSettings settings{"Velbrook Companion",
                                    "dev.velbrook.companion",
                                    "/Applications/Velbrook Companion.app/Contents/MacOS/velbrook-desktop",
                                    {}};
  // The whole text is compared, so indentation and the absence of a final line feed count too.
  // Label carries the product name, not the identifier, and the file name below follows the same
  // rule.
  EXPECT_EQ(launch_agent_plist(settings),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "  <key>Label</key>\n"
            "  <string>Velbrook Companion</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array><string>/Applications/Velbrook Companion.app/Contents/MacOS/velbrook-desktop</string></array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  </dict>\n"
            "</plist>");
  EXPECT_EQ(launch_agent_path("/Users/ann", "Velbrook Companion"),
            fs::path("/Users/ann/Library/LaunchAgents/Velbrook Companion.plist"));
}

TEST(LaunchAgent, NameAndArgumentsAreEscapedForXml) {
  // The name, the program path and the extra argument each hold a character that XML reserves. The
  // argument must also land in a <string> of its own, after the program.
  platform::LaunchSettings settings{"R&D <Companion>", "id", "/Apps/R&D.app/Contents/MacOS/app", {"--mode=a<b"}};
  const std::string plist = launch_agent_plist(settings);
  EXPECT_NE(plist.find("  <string>R&amp;D &lt;Companion&gt;</string>\n"), std::string::npos) << plist;
  EXPECT_NE(plist.find("  <array><string>/Apps/R&amp;D.app/Contents/MacOS/app</string>"
                       "<string>--mode=a&lt;b</string></array>\n"),
            std::string::npos)
      << plist;
}

TEST(DesktopEntry, ExecArgumentQuoting) {
  struct Case {
    const char* argument;
    const char* exec;
  };
  // Two layers apply in turn: quoting for the Exec argument, then escaping for a string value in
  // the file. For a"b the first gives "a\"b" and the second doubles the backslash, giving "a\\"b".
  // A single backslash therefore ends up as four. A percent sign is doubled but doesn't cause
  // quoting, while a space, & or an empty argument needs quotes and nothing more.
  const Case cases[] = {
      {"/usr/bin/velbrook-desktop", "/usr/bin/velbrook-desktop"},
      {"/opt/Velbrook Companion/velbrook-desktop", "\"/opt/Velbrook Companion/velbrook-desktop\""},
      {"/opt/100%/app", "/opt/100%%/app"},
      {"/opt/a\"b/app", "\"/opt/a\\\\\"b/app\""},  // \" inside quotes, then the backslash escaped
      {"/opt/$HOME/app", "\"/opt/\\\\$HOME/app\""},
      {"/opt/back\\slash/app", "\"/opt/back\\\\\\\\slash/app\""},  // four backslashes for one
      {"/opt/R&D/app", "\"/opt/R&D/app\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.argument), c.exec) << c.argument;
}

TEST(DesktopEntry, EntryText) {
  platform::LaunchSettings settings{
      "Velbrook Companion", "dev.velbrook.companion", "/opt/velbrook/velbrook-desktop", {}};
  // Unlike the plist, this text ends with a line feed. The identifier doesn't appear in it.
  EXPECT_EQ(xdg_autostart_entry(settings),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velbrook Companion\n"
            "Exec=/opt/velbrook/velbrook-desktop\n");
}

class LoginLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vl-autostart-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    program_ = dir_ / "bin" / "velbrook-desktop";
    fs::create_directories(program_.parent_path());
    // enable() checks only that the path exists, so the file needs no execute permission.
    std::ofstream(program_) << "#!/bin/sh\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Reply::Outcome call(CommandSurface& surface, const std::string& command) {
    struct Main final : Caller {
      const std::string& label() const override { return label_; }
      void send_channel(std::uint64_t, const json&) override {}
      std::string label_ = "main";
    };
    // This value survives if no reply comes, so an unanswered command shows up as a failure with
    // "no answer". The lambda below captures the local by reference, which works because the
    // autostart commands reply before dispatch returns; a command answering later would write to a
    // dead variable.
    Reply::Outcome outcome{false, json(), "no answer"};
    surface.dispatch(Invocation{command, json::object(), std::make_shared<Main>()},
                     Reply([&](Reply::Outcome o) { outcome = std::move(o); }));
    return outcome;
  }

  fs::path dir_;
  fs::path program_;
};

TEST_F(LoginLaunchTest, EnableDisableAndStateThroughTheCommands) {
  platform::LaunchSettings settings{"Velbrook Companion", "dev.velbrook.companion", program_, {}};
  // The folder does not exist yet, nor does its parent.
  const fs::path folder = dir_ / "config" / "autostart";
  platform::LoginEntry entry{folder / "dev.velbrook.companion.desktop", xdg_autostart_entry(settings)};
  CommandSurface surface;
  add_autostart_commands(surface, std::make_shared<const LoginLaunch>(program_, entry));

  // A missing folder must read as "not enabled" rather than as an error, and disabling in that
  // state must succeed.
  EXPECT_EQ(call(surface, "autostart.is_enabled").value, json(false));
  EXPECT_TRUE(call(surface, "autostart.disable").ok);  // nothing to remove

  ASSERT_TRUE(call(surface, "autostart.enable").ok);
  // Enabling twice must work: the second call replaces the entry the first one wrote.
  ASSERT_TRUE(call(surface, "autostart.enable").ok);
  EXPECT_EQ(call(surface, "autostart.is_enabled").value, json(true));
  // Listing the folder shows that the two writes left exactly one file, with no temporary file
  // beside it.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"dev.velbrook.companion.desktop"});
  EXPECT_EQ(read_text_file(entry.path),
            "[Desktop Entry]\nType=Application\nName=Velbrook Companion\nExec=" + program_.string() + "\n");

  ASSERT_TRUE(call(surface, "autostart.disable").ok);
  EXPECT_FALSE(fs::exists(entry.path));
  EXPECT_EQ(call(surface, "autostart.is_enabled").value, json(false));
}

TEST_F(LoginLaunchTest, ProgramPathIsCheckedBeforeAnythingIsWritten) {
  const fs::path folder = dir_ / "LaunchAgents";
  platform::LoginEntry entry{folder / "Velbrook Companion.plist", "text"};
  const fs::path missing = dir_ / "gone" / "velbrook-desktop";
  // This path leads to the existing program from the current folder, so it passes the existence
  // check and is refused only for being relative. `missing` is absolute and fails the earlier
  // check.
  const fs::path relative = fs::relative(program_, fs::current_path());
  ASSERT_TRUE(relative.is_relative());

  auto r = LoginLaunch(missing, entry).enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "app path doesn't exist: " + missing.string());
  r = LoginLaunch(relative, entry).enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "app path is not absolute: " + relative.string());
  // The folder is created only when an entry is written, so its absence proves that both calls
  // stopped before that step.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LoginLaunchTest, FailuresCarryTheSystemsText) {
  // A regular file where a folder is needed makes every path below it fail with "Not a directory".
  // The program itself exists, so enable() gets past its own checks and the error comes from
  // writing the entry.
  std::ofstream(dir_ / "blocker") << "";
  platform::LoginEntry entry{dir_ / "blocker" / "autostart" / "x.desktop", "text"};
  LoginLaunch launch(program_, entry);
  auto r = launch.enable();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "cannot create the folder " + (dir_ / "blocker" / "autostart").string() + ": Not a directory");
  // The same obstacle counts as success here, because disable() treats not_a_directory as proof
  // that no entry exists.
  EXPECT_TRUE(launch.disable());  // nothing there to remove
}

}  // namespace
}  // namespace vl
